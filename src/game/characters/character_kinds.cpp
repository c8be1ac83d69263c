/*
 * Gives humanoids, players and animals their animator states and their answers to an attack, a
 * fall and a death. Update runs the shared character step, and the play overrides call the base
 * first, then set animator parameters if an animator exists. A death also passes through the base,
 * then removes saved data, updates scores and drops belongings through a component found by type
 * name. Score keeper, animator and drop component may each be absent, and that step is then
 * skipped.
 */
#include "game/characters/character_kinds.h"

#include "engine/animation/animator.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_motor.h"
#include "game/characters/score_reports.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/session/network_sync_object.h"
#include "physics/character_controller.h"

namespace vantor::game {

// Returns null without a sync object or when its score manager is of another type; only the second
// case is noted as missing. Callers must test the result.
ScoreReports* FindScoreKeeper(World&) {
    NetworkSyncObject* sync = Vantor::NetworkObject();
    if (!sync) return nullptr;
    auto* keeper = dynamic_cast<ScoreReports*>(sync->scoreManager.get());
    if (!keeper) NoteMissing("ScoreManager");
    return keeper;
}

// The server test comes before the type lookup, so a client leaves without noting a missing kind.
void DropBelongings(CharacterSystem& c, const char* kind, bool serverOnly) {
    if (serverOnly && !c.isServer()) return;
    if (!FindTypeNoted(kind)) return;
    if (Component* droper = GetComponentByTypeName(c.object(), kind)) CallMessage(droper, "DropItem");
}

// ---- player and human ----

Animator* HumanoidCharacter::Anim() { return dynamic_cast<Animator*>(animator.get()); }

void HumanoidCharacter::Start() {
    if (Animator* a = Anim()) a->SetInteger("Shoot_Type", AttackType);
}

void HumanoidCharacter::Update() {
    Animator* a = Anim();
    // Without an animator the frame ends here, so neither the character step nor the fall check
    // runs.
    if (!a) return;
    a->SetInteger("UpperState", 1);
    UpdateFunction();
    AfterCharacterStep();
}

void HumanoidCharacter::PlayMoveAnimation(float magnitude) {
    CharacterSystem::PlayMoveAnimation(magnitude);
    // Strictly above the threshold: 0.4 still counts as standing, 0.41 as moving.
    if (Animator* a = Anim()) a->SetInteger("LowerState", magnitude > 0.4f ? 1 : 0);
}

void HumanoidCharacter::PlayAttackAnimation(bool attacking, int32_t attacktype) {
    CharacterSystem::PlayAttackAnimation(attacking, attacktype);
    Animator* a = Anim();
    if (!a) return;
    if (attacking) a->SetTrigger("Shoot");
    a->SetInteger("Shoot_Type", attacktype);
}

// In UpdatePlayerScore the second argument counts kills and the third deaths: (0, 1) goes to the
// victim, (1, 0) to the last attacker.
void HumanoidCharacter::ReportDeath() {
    if (!ID.get().empty()) RemoveCharacterData();
    if (ScoreReports* score = FindScoreKeeper(world())) {
        score->UpdatePlayerScore(ID.get(), 0, 1);
        // Starvation names the victim as its own attacker: no kill for that.
        if (LastHitByID.get() != ID.get()) score->UpdatePlayerScore(LastHitByID.get(), 1, 0);
    }
    // Not limited to the server here, unlike the ItemDropAfterDead drops.
    DropBelongings(*this, "CharacterItemDroper", false);
}

void HumanoidCharacter::OnThisThingDead() {
    CharacterSystem::OnThisThingDead();
    ReportDeath();
}

void PlayerCharacter::Start() {
    HumanoidCharacter::Start();
    // A dead player's character stays, hidden, until it respawns.
    DestroyOnDead = false;
}

void PlayerCharacter::AfterCharacterStep() {
    const CharacterMotor* motor = Motor.get();
    const physics::CharacterController* collider = motor ? controller.get() : nullptr;
    if (!collider || !IsAlive) return;
    const Vec3 v = collider->velocity();
    // The limit is exclusive: a vertical speed of -20 is survived, -20.5 is not. Both names stay
    // empty because nobody caused the fall.
    if (DeadlyFall(v.y)) ApplyDamage(10000, v, "", "");
}

void HumanoidCharacter::OnKilled(const std::string& killer, const std::string& me, const std::string& killtype) {
    CharacterSystem::OnKilled(killer, me, killtype);
    // The call's own names: the synchronised ones may reach a client after the call.
    if (killer == me || killer.empty() || me.empty()) return;
    if (ScoreReports* score = FindScoreKeeper(world())) score->AddKillText(killer, me, killtype);
}

// The shared death steps, score included, run before the server drops the human's extra items.
void HumanCharacter::OnThisThingDead() {
    HumanoidCharacter::OnThisThingDead();
    DropBelongings(*this, "ItemDropAfterDead", true);
}

void HumanCharacter::OnRespawn() {
    HumanoidCharacter::OnRespawn();
    if (CharacterInventory* inv = inventory.get()) inv->SetupStarterItem();
}

// ---- animal ----

void AnimalCharacter::Reflect(Reflector<AnimalCharacter>& r) {
    r.field("DamageDirection", &AnimalCharacter::DamageDirection);
    r.field("Force", &AnimalCharacter::Force);
    r.field("StandAttackDuration", &AnimalCharacter::StandAttackDuration);
    // Messages are looked up by these strings, so a rename must be matched by whoever sends them.
    // Leap and AfterAttack have empty bodies.
    r.message("DoAttack", &AnimalCharacter::DoAttack);
    r.message("Leap", &AnimalCharacter::Leap);
    r.message("AfterAttack", &AnimalCharacter::AfterAttack);
}

Animator* AnimalCharacter::Anim() { return dynamic_cast<Animator*>(animator.get()); }

void AnimalCharacter::Update() {
    UpdateFunction();
    // Ends the hold begun by PlayAttackAnimation: an attack at 12.0 with the default 0.5 keeps the
    // multiplier at 0 until the clock passes 12.5. Outside a hold this writes 1 every frame,
    // overriding other values.
    if (world().clock().time() > timeTmp + StandAttackDuration) spdMovAtkMult = 1.0f;
}

void AnimalCharacter::PlayMoveAnimation(float magnitude) {
    CharacterSystem::PlayMoveAnimation(magnitude);
    if (Animator* a = Anim()) a->SetInteger("StateAnimation", magnitude > 0.4f ? 1 : 0);
}

void AnimalCharacter::PlayAttackAnimation(bool attacking, int32_t attacktype) {
    CharacterSystem::PlayAttackAnimation(attacking, attacktype);
    if (!attacking) return;
    if (Animator* a = Anim()) a->SetTrigger("Attacking");
    spdMovAtkMult = 0.0f;
    // A further attack during the hold restarts it from the current time.
    timeTmp = static_cast<float>(world().clock().time());
}

void AnimalCharacter::OnThisThingDead() {
    CharacterSystem::OnThisThingDead();
    if (!ID.get().empty()) RemoveCharacterData();
    if (ScoreReports* score = FindScoreKeeper(world())) {
        score->AddDead(1, ID.get());
        // An animal that is its own last attacker earns no score, as with humanoids.
        if (LastHitByID.get() != ID.get()) score->AddScore(1, LastHitByID.get());
    }
    DropBelongings(*this, "ItemDropAfterDead", true);
}

void AnimalCharacter::DoAttack() {
    // DamageOffset is added in world axes and does not turn with the animal, while the force
    // follows its forward direction.
    const Transform& tr = transform();
    DoOverlapDamage(tr.position() + DamageOffset, tr.forward() * Force, Damage, DamageLength, DamageDirection, "",
                    Team.get());
}

}  // namespace vantor::game
