// Which camera the world is drawn from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/client_types.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"

namespace vantor {
namespace {

struct Cam {
    const char* name;
    bool tagged;
    int depth;
    bool on = true;  // enabled and active
};

struct ChoiceCase {
    const char* name;
    std::vector<Cam> cameras;  // in creation order
    const char* chosen;        // nullptr: none
};

class MainCamera : public ::testing::TestWithParam<ChoiceCase> {};

// The tag counts before depth, and depth decides only among cameras of equal standing. Inactive
// objects do not compete at all.
TEST_P(MainCamera, IsTheTaggedOneWithTheLargestDepthElseAnyWithTheLargestDepth) {
    RegisterClientTypes();
    World w("cameras");
    World::Scope scope(w);
    // Cameras are created in the order listed, which matters because a tie in depth goes to the
    // one created first.
    for (const Cam& c : GetParam().cameras) {
        SceneObject& o = w.CreateObject(c.name);
        if (c.tagged) o.SetTag("MainCamera");
        o.AddComponent<Camera>().depth = c.depth;
        if (!c.on) o.SetActive(false);
    }
    Camera* main = Camera::main(w);
    // With no camera in the world the answer is a null pointer, so callers have to check it.
    if (!GetParam().chosen) {
        EXPECT_EQ(main, nullptr);
        return;
    }
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->object().name(), GetParam().chosen);
}

// In "tagged_before_untagged" the tagged camera wins with depth 0 against 5. The names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Render, MainCamera,
    ::testing::Values(
        ChoiceCase{"none", {}, nullptr},
        ChoiceCase{"tagged_before_untagged", {{"a", false, 5}, {"b", true, 0}}, "b"},
        ChoiceCase{"deeper_tagged_wins", {{"scene", true, 0}, {"eye", true, 1}}, "eye"},
        ChoiceCase{"first_on_a_tie", {{"scene", true, 1}, {"eye", true, 1}}, "scene"},
        ChoiceCase{"inactive_eye_leaves_the_scene_camera", {{"scene", true, 0}, {"eye", true, 1, false}}, "scene"},
        ChoiceCase{"untagged_by_depth", {{"a", false, 0}, {"b", false, 2}, {"c", false, 1}}, "b"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor
