#pragma once
// OpenGL 3.3 core drawing of a world: primitive meshes by instancing, one directional light with
// a shadow map, ambient light, fog and the sky colour, seen through the main camera; see-through
// meshes (alpha below 1) sorted after the opaque ones, see-through planes as water.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/gui/texture.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"

namespace vantor {

struct RenderStats {
    int drawCalls = 0;
    int instances = 0;
};

class GlRenderer {
public:
    GlRenderer();
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Draws the world into the current framebuffer of the given size.
    RenderStats Draw(World& world, int width, int height);
    // Makes a texture for the store's pictures (RGBA8, mipmapped, repeating).
    static uint64_t Upload(Texture& t);

private:
    struct Mesh;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantor
