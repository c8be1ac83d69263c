/*
 * Implements the component base by forwarding timers, routines and enable changes to the world
 * that owns the component's object. The forwarding calls dereference object_, so they need a
 * component already attached to an object.
 */
#include "engine/component.h"

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor {

Component::Component() : token_(std::make_shared<LifeToken>()) {}
// Whoever still holds the shared token can see that the component is gone without touching its
// memory.
Component::~Component() { token_->alive = false; }

Transform& Component::transform() const { return object_->transform(); }
World& Component::world() const { return object_->world(); }

bool Component::isActiveAndEnabled() const {
    return enabled_ && object_ && object_->activeInHierarchy() && token_->alive;
}

void Component::SetEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    // Before the object is live only the flag changes; the world is told of changes made after
    // that.
    if (object_ && object_->live_) object_->world().OnComponentEnabledChanged(*this);
}

void Component::Invoke(std::string_view name, float delay) { world().AddInvoke(*this, name, delay, -1.0); }
void Component::InvokeRepeating(std::string_view name, float delay, float rate) {
    world().AddInvoke(*this, name, delay, rate);
}
void Component::CancelInvoke(std::string_view name) { world().CancelInvoke(*this, name); }
void Component::CancelInvoke() { world().CancelInvoke(*this, ""); }
bool Component::IsInvoking(std::string_view name) const { return world().IsInvoking(*this, name); }

RoutineId Component::StartRoutine(Routine routine) { return world().StartRoutine(*this, std::move(routine)); }
void Component::StopRoutine(RoutineId id) { world().StopRoutine(id); }
void Component::StopAllRoutines() { world().StopRoutines(*this); }

}  // namespace vantor
