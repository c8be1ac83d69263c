/*
 * Answers each collision message with a random clip from Sounds, played through the source that
 * Awake settles on.
 */
#include "game/combat/bound_fx.h"

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/presentation.h"
#include "physics/physics_types.h"

namespace vantor::game {

void BoundFX::Reflect(Reflector<BoundFX>& r) {
    r.field("Audiosource", &BoundFX::Audiosource);
    r.field("Sounds", &BoundFX::Sounds);
    r.message("OnCollisionEnter", &BoundFX::OnCollisionEnter);
}

void BoundFX::Awake() {
    // A source set in the template is kept; only an unset one is looked up on this object.
    if (!Audiosource) Audiosource.Reset(FindAudioSource(object()));
}

void BoundFX::OnCollisionEnter(const physics::Collision&) { PlayRandomClip(Audiosource.get(), Sounds, world().random()); }

}  // namespace vantor::game
