// Every body, item and vehicle template shows a model, and the pictures and clips that templates and
// scenes name exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/ui/client_types.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/register.h"

namespace vantor::game {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as text. A file that cannot be opened gives an empty string, which then
// adds nothing to the reference count in the second test.
std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(VisibleContent, EveryBodyItemAndVehicleTemplateShowsAModel) {
    RegisterGameTypes();
    RegisterClientTypes();
    WorldOptions o;
    o.assetsDir = VANTOR_ASSETS_DIR;
    World w(std::move(o));
    World::Scope s(w);
    const fs::path root = fs::path(VANTOR_ASSETS_DIR) / "templates";
    int checked = 0;
    // The directory iterator does not descend, so items/equip has to be listed beside items.
    for (const char* folder : {"characters", "items", "items/equip", "vehicles"}) {
        for (const auto& e : fs::directory_iterator(root / folder)) {
            if (e.path().extension() != ".json") continue;
            // Template paths leave out the extension: a file axe.json in items gives "items/axe".
            std::string path = std::string(folder) + "/" + e.path().stem().string();
            SCOPED_TRACE(path);
            SceneObject& copy = w.Instantiate(TemplateRef{path}, {0, 0, 0}, QuatIdentity());
            Transform* model = copy.transform().Find("Model");
            // An assert, since the next line goes through the pointer; the trace above names the
            // template that stopped the test.
            ASSERT_NE(model, nullptr);
            EXPECT_GE(model->object().GetComponentsInChildren<MeshRenderer>().size(), 2u);
            ++checked;
        }
    }
    // Without this floor the test would pass on empty folders, having checked nothing.
    EXPECT_GE(checked, 40);
}

TEST(VisibleContent, NamedPicturesAndClipsExist) {
    const fs::path assets = VANTOR_ASSETS_DIR;
    int refs = 0;
    for (const char* folder : {"templates", "scenes"}) {
        for (const auto& e : fs::recursive_directory_iterator(assets / folder)) {
            if (e.path().extension() != ".json") continue;
            std::string text = Read(e.path());
            for (const char* kind : {"\"textures/", "\"sounds/"})
                for (size_t at = text.find(kind); at != std::string::npos; at = text.find(kind, at + 1), ++refs) {
                    // The search text includes the opening quote, so at is that quote and end the
                    // closing one. For "sounds/a.wav" found at 0, end is 13 and the name is the 12
                    // characters from 1.
                    size_t end = text.find('"', at + 1);
                    std::string name = text.substr(at + 1, end - at - 1);
                    EXPECT_TRUE(fs::exists(assets / name)) << name << " named in " << e.path();
                }
        }
    }
    // Counts mentions, not different files: a picture named twice counts twice.
    EXPECT_GE(refs, 50);
}

}  // namespace
}  // namespace vantor::game
