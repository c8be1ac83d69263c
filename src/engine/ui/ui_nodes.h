#pragma once
// The retained UI in draw order, with each rectangle placed (internal to engine/ui).
#include <vector>

#include "engine/ui/ui.h"

namespace vantor::ui_detail {

struct Node {
    SceneObject* object = nullptr;
    UiRect::Frame frame;
    Rect screen;  // bottom-left pixels
    Rect clip;    // the masks above it (bottom-left pixels); the whole plane when none
    int order = 0;  // the sorting order of its outermost canvas
};

// Every active object with a rectangle under an enabled canvas; later entries are in front.
std::vector<Node> Collect(World& world);

}  // namespace vantor::ui_detail
