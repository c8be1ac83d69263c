/*
 * Keeps pictures as RGBA bytes per world, passes them to an uploader and samples them on the CPU.
 * Get tries the stored textures, then the remembered failures, then the disk; Put stores pixels
 * made in code. Both call Upload, which does nothing until SetUploader has installed a callback,
 * and SetUploader then catches up on what is already stored.
 */
#include "engine/gui/texture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <stb_image.h>

#include "engine/world.h"

namespace vantor {

TextureStore& Textures(World& world) { return world.Statics<TextureStore>(); }

const Texture* TextureStore::Get(World& world, const AssetRef& ref) {
    if (ref.empty()) return nullptr;
    if (auto it = textures_.find(ref.path); it != textures_.end()) return it->second.get();
    if (failed_.count(ref.path)) return nullptr;
    namespace fs = std::filesystem;
    fs::path p = fs::path(world.assetsDir()) / ref.path;
    // ".png" is added just when the path as written does not exist and has no extension.
    if (!fs::exists(p) && p.extension().empty()) p += ".png";
    int w = 0, h = 0, n = 0;
    // The final 4 asks stb for four channels whatever the file holds; n receives the file's own
    // count.
    unsigned char* pixels = stbi_load(p.string().c_str(), &w, &h, &n, 4);
    if (!pixels || w <= 0 || h <= 0) {
        if (pixels) stbi_image_free(pixels);
        failed_[ref.path] = true;
        world.log().warn("texture {}: cannot load {}", ref.path, p.string());
        return nullptr;
    }
    auto t = std::make_unique<Texture>();
    t->path = ref.path;
    t->width = w;
    t->height = h;
    t->rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    Upload(*t);
    return (textures_[ref.path] = std::move(t)).get();
}

const Texture* TextureStore::Put(const std::string& name, int width, int height, std::vector<uint8_t> rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) return nullptr;
    auto t = std::make_unique<Texture>();
    t->path = name;
    t->width = width;
    t->height = height;
    t->rgba = std::move(rgba);
    Upload(*t);
    failed_.erase(name);
    // Replaces a texture of the same name and destroys the old one, so pointers to that one become
    // invalid. Adding other names leaves pointers valid, since the map holds unique_ptrs.
    return (textures_[name] = std::move(t)).get();
}

void TextureStore::SetUploader(std::function<uint64_t(Texture&)> uploader) {
    uploader_ = std::move(uploader);
    for (auto& [_, t] : textures_)
        if (!t->gpuId) Upload(*t);
}

void TextureStore::Upload(Texture& t) {
    if (!uploader_ || t.gpuId) return;
    t.gpuId = uploader_(t);  // the pixels stay: game code samples colour ramps
}

Color Texture::GetPixel(int x, int y) const {
    if (width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4) return Color::Clear();
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    // Flips y, as rows are stored from the top: with height 4, y 0 reads row 3.
    const uint8_t* p = &rgba[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

Color Texture::GetPixelBilinear(float u, float v) const {
    // Converting NaN or infinity to int is undefined, so such input gets the corner pixel.
    if (!std::isfinite(u) || !std::isfinite(v)) return GetPixel(0, 0);
    // Pixel centres lie at half steps. With width 4, u 0.5 gives fx 1.5, an even mix of pixels 1
    // and 2; u 0 gives -0.5, and GetPixel clamps index -1 to 0.
    float fx = u * float(width) - 0.5f, fy = v * float(height) - 0.5f;
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    float tx = fx - float(x0), ty = fy - float(y0);
    auto lerp = [](const Color& a, const Color& b, float t) {
        return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
    };
    Color bottom = lerp(GetPixel(x0, y0), GetPixel(x0 + 1, y0), tx);
    Color top = lerp(GetPixel(x0, y0 + 1), GetPixel(x0 + 1, y0 + 1), tx);
    return lerp(bottom, top, ty);
}

}  // namespace vantor
