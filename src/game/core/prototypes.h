#pragma once
// Template prototypes as game code reads them: a template that cannot be loaded is a missing
// part (logged once here), not an exception between components.
#include "engine/reflect.h"
#include "engine/scene_object.h"

namespace vantor {
class World;
}

namespace vantor::game {

// The prototype of `t`; nullptr for an empty reference or one that cannot be loaded (logged).
SceneObject* PrototypeOf(World& world, const TemplateRef& t);

// The first component of kind T on the prototype's root; nullptr when none or not loadable.
template <class T>
T* PrototypeComponent(World& world, const TemplateRef& t) {
    SceneObject* proto = PrototypeOf(world, t);
    return proto ? proto->GetComponent<T>() : nullptr;
}

}  // namespace vantor::game
