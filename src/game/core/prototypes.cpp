/*
 * Looks up a template's prototype in the world's store; an empty reference or a thrown
 * std::exception becomes nullptr, the latter logged.
 */
#include "game/core/prototypes.h"

#include <exception>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/world.h"

namespace vantor::game {

SceneObject* PrototypeOf(World& world, const TemplateRef& t) {
    if (t.empty()) return nullptr;
    try {
        return &world.templates().Prototype(t.path);
    } catch (const std::exception& e) {
        Debug::LogError(e.what());
        return nullptr;
    }
}

}  // namespace vantor::game
