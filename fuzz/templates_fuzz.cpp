// Feeds arbitrary text to the template and scene loader, with every game component type
// registered and the repo's assets reachable (so an input may name real templates). The text
// is defined as two templates and as a scene: "fuzz/a" and "fuzz/b" (which may name each other
// or themselves) are built as prototypes and copied, and the scene is built detached.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/register.h"

using namespace vantor;

namespace {
World* g_world = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogLevel("off");
    vantor::game::RegisterGameTypes();
    WorldOptions o;
    o.name = "fuzz-templates";
    g_world = new World(std::move(o));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = *g_world;
    World::Scope scope(w);
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A line "#b" splits the input: what follows is template "fuzz/b" (else the same text).
    size_t split = text.find("\n#b\n");
    TemplateLibrary& lib = w.templates();
    lib.Define("fuzz/a", split == std::string::npos ? text : text.substr(0, split));
    lib.Define("fuzz/b", split == std::string::npos ? text : text.substr(split + 4));
    lib.DefineScene("fuzz", text);
    try {
        SceneObject& proto = lib.Prototype("fuzz/a");
        auto copies = lib.Clone(proto);
        if (copies.empty()) __builtin_trap();
    } catch (const LoadError&) {
    }
    try {
        auto objects = lib.BuildScene("fuzz");
    } catch (const LoadError&) {
    }
    return 0;
}
