#include "engine/gui/texture.h"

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
    if (!fs::exists(p) && p.extension().empty()) p += ".png";
    int w = 0, h = 0, n = 0;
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
    return (textures_[name] = std::move(t)).get();
}

void TextureStore::SetUploader(std::function<uint64_t(Texture&)> uploader) {
    uploader_ = std::move(uploader);
    for (auto& [_, t] : textures_)
        if (!t->gpuId) Upload(*t);
}

void TextureStore::Upload(Texture& t) {
    if (!uploader_ || t.gpuId) return;
    t.gpuId = uploader_(t);
    if (t.gpuId) {
        t.rgba.clear();
        t.rgba.shrink_to_fit();
    }
}

}  // namespace vantor
