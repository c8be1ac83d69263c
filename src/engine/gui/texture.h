#pragma once
// Pictures loaded from assets (PNG and what stb reads), per world. The window installs an
// uploader that turns pixels into a GPU texture; headless worlds only keep the sizes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/math.h"
#include "engine/reflect.h"

namespace vantor {

class World;

struct Texture {
    std::string path;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows from the top, 4 bytes a pixel
    uint64_t gpuId = 0;         // 0: not on a GPU

    // x from the left, y from the bottom; clamped to the edges.
    Color GetPixel(int x, int y) const;
    // u, v in 0..1 (v from the bottom), filtered between the four nearest pixels.
    Color GetPixelBilinear(float u, float v) const;
};

class TextureStore {
public:
    // Null (logged once) when the file is missing or not a picture.
    const Texture* Get(World& world, const AssetRef& ref);
    // A texture made in code (tests, generated pictures).
    const Texture* Put(const std::string& name, int width, int height, std::vector<uint8_t> rgba);
    void SetUploader(std::function<uint64_t(Texture&)> uploader);
    size_t size() const { return textures_.size(); }

private:
    void Upload(Texture& t);
    std::unordered_map<std::string, std::unique_ptr<Texture>> textures_;
    std::unordered_map<std::string, bool> failed_;
    std::function<uint64_t(Texture&)> uploader_;
};

TextureStore& Textures(World& world);

}  // namespace vantor
