/*
 * Keeps a character in step between the server and the clients: its pose, its movement and its
 * attacks. Each update either sends the pose at the sending rate or, on machines that do not
 * control the character, eases it toward the last pose received. Poses and damage share one route:
 * a command to the server, checks there, then an rpc that acts on the receivers. An accepted
 * remote pose becomes the base for judging the next, and a refused one can send the owner back to
 * that base. Awake has to run first, as it finds the components and seeds the interpolation.
 */
#include "game/characters/character_system.h"

#include <algorithm>
#include <cmath>

#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/authority.h"
#include "game/characters/authority_rules.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_services.h"
#include "game/characters/presentation.h"
#include "game/core/game_manager.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_sticker.h"
#include "net/network_identity.h"
#include "net/network_session.h"
#include "physics/character_controller.h"

namespace vantor::game {

namespace {

// Accepts lengths strictly between 0.5 and 2, compared as squares to avoid a root. The range is
// wide on purpose of tolerance only: accepted rotations are normalised before they are used.
bool ValidRotation(const Quat& q) {
    if (!IsFinite(q)) return false;
    const float len2 = glm::dot(q, q);
    return len2 > 0.25f && len2 < 4.0f;
}

// An owner's transform updates must stay within reach of the last accepted one: the top speed
// with a generous margin, over the time between them plus an allowance for latency. After a
// spawn, a respawn or leaving a seat the owner places the character freely for a short while
// (spawn points, loaded saves, seat exits).
constexpr float kSpeedMargin = 3.0f;
constexpr double kLatencyAllowance = 0.5;
// A flat allowance in metres on top of the speed reach, so even a character with a top speed of 0
// may differ by up to 1 m.
constexpr float kSlack = 1.0f;
constexpr double kFreePlacementSeconds = 3.0;
// A refused owner is sent back where the server has it, at most this often: the updates it sent
// before the first correction arrived are refused too, and need no correction of their own.
constexpr double kCorrectionInterval = 0.5;

// Normalised linear interpolation along the shorter arc.
Quat Nlerp(const Quat& from, const Quat& to, float t) {
    // A quaternion and its negative are the same rotation, so flipping the target when the dot
    // product is negative picks the shorter way round. For unit inputs the blend then keeps a
    // squared length of at least 0.5, reached halfway between perpendicular ones. The fallback to
    // the target covers inputs that are themselves close to zero.
    Quat target = glm::dot(from, to) < 0 ? -to : to;
    Quat q = from * (1.0f - t) + target * t;
    const float len2 = glm::dot(q, q);
    return len2 > 1e-12f ? q / std::sqrt(len2) : to;
}

}  // namespace

void CharacterSystem::Reflect(Reflector<CharacterSystem>& r) {
    r.field("Sprint", &CharacterSystem::Sprint);
    r.field("MoveSpeed", &CharacterSystem::MoveSpeed);
    r.field("MoveSpeedMax", &CharacterSystem::MoveSpeedMax);
    r.field("TurnSpeed", &CharacterSystem::TurnSpeed);
    r.field("PrimaryWeaponDistance", &CharacterSystem::PrimaryWeaponDistance);
    r.field("AttackType", &CharacterSystem::AttackType);
    r.field("Damage", &CharacterSystem::Damage);
    r.field("DamageLength", &CharacterSystem::DamageLength);
    r.field("Penetrate", &CharacterSystem::Penetrate);
    r.field("DamageOffset", &CharacterSystem::DamageOffset);
    r.field("DamageSound", &CharacterSystem::DamageSound);
    r.field("SoundIdle", &CharacterSystem::SoundIdle);
    r.field("SendRate", &CharacterSystem::SendRate);
    r.field("isSeeAround", &CharacterSystem::isSeeAround);
    // Change bits 512, 1024, 2048 (after those of DamageManager).
    r.sync("CharacterKey", &CharacterSystem::CharacterKey);
    // The sync entries keep this order, because the change bits noted above follow it: 1024 for
    // the position and 2048 for the rotation.
    r.sync("positionSync", &CharacterSystem::positionSync);
    r.sync("rotationSync", &CharacterSystem::rotationSync);
    // Poses go unreliably because the next one replaces a lost one. Attacks and saves are single
    // events and use the reliable channel.
    r.command("CmdUpdateTransform", &CharacterSystem::CmdUpdateTransform, Channel::Unreliable);
    r.rpc("RpcUpdateTransform", &CharacterSystem::RpcUpdateTransform, Channel::Unreliable);
    r.command("CmdAttackAnimation", &CharacterSystem::CmdAttackAnimation, Channel::Reliable);
    r.rpc("RpcAttackAnimation", &CharacterSystem::RpcAttackAnimation, Channel::Reliable);
    r.command("CmdattackTo", &CharacterSystem::CmdattackTo, Channel::Reliable);
    r.command("CmddoDamage", &CharacterSystem::CmddoDamage, Channel::Reliable);
    r.rpc("RpcdoDamage", &CharacterSystem::RpcdoDamage, Channel::Reliable);
    r.command("CmddoOverlapDamage", &CharacterSystem::CmddoOverlapDamage, Channel::Reliable);
    r.rpc("RpcdoOverlapDamage", &CharacterSystem::RpcdoOverlapDamage, Channel::Reliable);
    r.command("CmdSaveCharacterData", &CharacterSystem::CmdSaveCharacterData, Channel::Reliable);
    r.command("CmdGetSaveData", &CharacterSystem::CmdGetSaveData, Channel::Reliable);
    r.target("TargetGetData", &CharacterSystem::TargetGetData, Channel::Reliable);
    ReflectRequests(r);
    r.target("TargetCorrectPosition", &CharacterSystem::TargetCorrectPosition, Channel::Reliable);
    // DoDamage and AttackAnimation are overloaded, so the cast is needed to choose the version
    // without arguments, the one that can be called by name.
    r.message("DoDamage", static_cast<void (CharacterSystem::*)()>(&CharacterSystem::DoDamage));
    r.message("AttackAnimation", static_cast<void (CharacterSystem::*)()>(&CharacterSystem::AttackAnimation));
    r.message("PlayIdleSound", &CharacterSystem::PlayIdleSound);
    r.message("PlayDamageSound", &CharacterSystem::PlayDamageSound);
}

void CharacterSystem::PlayAttackAnimation(bool, int32_t) {}
void CharacterSystem::PlayMoveAnimation(float) {}

void CharacterSystem::Awake() {
    DamageManager::Awake();
    SetupAwake();
}

void CharacterSystem::Update() { UpdateFunction(); }

// Finds the components the other methods work with; each may be missing, and its users test for
// that. An Audiosource that is already set is kept, and the first component that implements
// CharacterRayActions becomes rayActive.
void CharacterSystem::SetupAwake() {
    SceneObject& self = object();
    Motor.Reset(self.GetComponent<CharacterMotor>());
    controller.Reset(self.GetComponent<physics::CharacterController>());
    if (!Audiosource) Audiosource.Reset(FindAudioSource(self));
    animator.Reset(GetComponentByTypeName(self, "Animator"));
    rayActive.Reset(nullptr);
    for (auto& c : self.components()) {
        if (!c->destroyed() && dynamic_cast<CharacterRayActions*>(c.get())) {
            rayActive.Reset(c.get());
            break;
        }
    }
    inventory.Reset(self.GetComponent<CharacterInventory>());
    spdMovAtkMult = 1.0f;
    const Vec3 position = transform().position();
    const Quat rotation = transform().rotation();
    // Both poses are written raw, and the interpolation fields get the same values, so a character
    // that has had no update yet rests at its spawn pose instead of sliding in from the origin.
    positionSync.raw() = position;
    rotationSync.raw() = rotation;
    positionLastTrip = positionLate = position;
    positionInterpolate = position;
    rotationInterpolate = rotation;
}

void CharacterSystem::UpdateFunction() {
    // The rate is set afresh every frame, so the drop to one update per second lasts only while
    // the character has no id and isSeeAround is off.
    currentSendingRate = SendRate;
    const GameManager* gm = Vantor::gameManager.get();
    // Ownership is worked out again each frame from the player id, so it follows a late or changed
    // id. An empty id never counts as owned, even if the manager's PlayerID is empty too.
    IsMine = gm && !ID.get().empty() && gm->PlayerID == ID.get();
    if (!isSeeAround && ID.get().empty()) currentSendingRate = 1.0f;
    // Dead or seated, the owner may reappear anywhere (spawn point, seat exit).
    if (isServer()) {
        if (HP.get() < 1 || transform().parent()) moveCheckArmed_ = false;
        FlushRefusalStreams(world());
    }
    UpdatePosition();
    DamageUpdate();
}

bool CharacterSystem::FollowsUpdates() const {
    const NetworkIdentity* id = identity();
    if (!id || !id->isSpawned()) return false;  // off the network there is nothing to follow
    const bool serverControlled = ID.get().empty();
    // The owner never follows, even before the player connection has stored its id.
    const bool own = IsMine || id->isLocalPlayer();
    // A player's character follows on every machine but its owner's, the server included. A
    // character without an id is moved by the server and follows on the clients only.
    return (!own && !serverControlled) || (!isServer() && serverControlled);
}

void CharacterSystem::UpdatePosition() {
    const double now = world().clock().time();
    Transform& tr = transform();

    if (currentSendingRate > 0) {
        const double interval = 1.0 / currentSendingRate;
        if (now > timeTmpsending + interval) {
            const bool serverControlledHere = isServer() && !isLocalPlayer() && ID.get().empty();
            if (IsAlive && (isLocalPlayer() || serverControlledHere))
                Command(&CharacterSystem::CmdUpdateTransform, tr.position(), tr.rotation());
            // The time is advanced even when nothing was sent, for instance for a dead character,
            // so the timer keeps its pace.
            timeTmpsending = now;
        }
    }

    if (FollowsUpdates()) {
        // Two updates in one frame leave no time between them: take the latest as it is.
        const float t = latencyTime > 0 ? Clamp01(static_cast<float>((now - timeLastTrip) / latencyTime)) : 1.0f;
        if (!tr.parent()) {
            positionInterpolate = positionLate + (positionSync.get() - positionLate) * t;
            const Vec3 position = tr.position();
            // Only half of the remaining distance is covered each frame, which softens jumps: from
            // 0.3 m toward 0.5 m it goes to 0.4 m. A character with a parent skips this, as its
            // parent carries it, but still turns.
            tr.SetPosition(position + 0.5f * (positionInterpolate - position));
        }
        rotationInterpolate = Nlerp(tr.rotation(), rotationSync.get(), t);
        tr.SetRotation(rotationInterpolate);
    }
    MoveAnimation();
}

void CharacterSystem::Move(const Vec3& directionVector) {
    CharacterMotor* motor = Motor.get();
    if (motor && motor->isActiveAndEnabled()) motor->inputMoveDirection = directionVector;
}

void CharacterSystem::MoveTo(const Vec3& dir) {
    const float speed = Sprint ? MoveSpeedMax : MoveSpeed;
    Move(dir * speed * spdMovAtkMult);
    MoveAnimation();
}

void CharacterSystem::MoveToPosition(const Vec3& position) {
    const float speed = Sprint ? MoveSpeedMax : MoveSpeed;
    Transform& tr = transform();
    // Cut to 1 m in all three axes before the height is dropped, so the character slows within the
    // last metre. A target 4 m across and 3 m up becomes 0.8 across and 0.6 up, and the closeness
    // is 0.8.
    const Vec3 d = ClampMagnitude(position - tr.position(), 1.0f);
    const Vec3 flat(d.x, 0, d.z);
    const Vec3 heading = SafeNormalize(flat);
    const float closeness = glm::length(flat);
    Move(heading * speed * closeness * spdMovAtkMult);
    // Straight above or below the target there is no heading to look along, so the rotation is
    // left alone.
    if (heading != Vec3(0, 0, 0)) {
        const float factor = Clamp01(world().clock().deltaTime() * TurnSpeed * closeness);
        tr.SetRotation(glm::slerp(tr.rotation(), LookRotation(flat, kUp), factor));
    }
    MoveAnimation();
}

void CharacterSystem::MoveAnimation() {
    if (const CharacterMotor* motor = Motor.get()) PlayMoveAnimation(glm::length(motor->OjectVelocity));
}

void CharacterSystem::MoveAnimation(float velocity) { PlayMoveAnimation(velocity); }

// The type is remembered, so the version without arguments repeats the last attack chosen here.
void CharacterSystem::AttackAnimation(int32_t attacktype) {
    AttackType = attacktype;
    Command(&CharacterSystem::CmdAttackAnimation, attacktype);
}

void CharacterSystem::AttackAnimation() { Command(&CharacterSystem::CmdAttackAnimation, AttackType); }

void CharacterSystem::AttackTo(const Vec3& direction, int32_t attacktype) {
    Command(&CharacterSystem::CmdattackTo, direction, attacktype);
}

void CharacterSystem::DoDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                               int32_t penetrate, const std::string& id, const std::string& team) {
    // The penetration travels as one byte. Clamping first turns 300 into 255 and -1 into 0, where
    // a bare cast would wrap them to 44 and 255.
    const auto pen = static_cast<uint8_t>(std::clamp<int32_t>(penetrate, 0, 255));
    Command(&CharacterSystem::CmddoDamage, origin, direction, damage, distance, pen, id, team);
}

void CharacterSystem::DoDamage() {
    const Transform& tr = transform();
    DoDamage(tr.position() + DamageOffset, {tr.forward()}, Damage, DamageLength, Penetrate, ID.get(), Team.get());
}

void CharacterSystem::DoOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance,
                                      float dot, const std::string& id, const std::string& team) {
    if (auto* ray = dynamic_cast<CharacterRayActions*>(rayActive.get())) {
        // The owner tests the hit locally, so the sound does not wait for the server. The damage
        // itself goes by the command below.
        if (ray->OverlapTest(origin, direction, damage, distance, dot, id, team)) PlayDamageSound();
    }
    Command(&CharacterSystem::CmddoOverlapDamage, origin, direction, damage, distance, dot, id, team);
}

void CharacterSystem::PlayDamageSound() { PlayRandomClip(Audiosource.get(), DamageSound, world().random()); }

void CharacterSystem::PlayIdleSound() { PlayRandomClip(Audiosource.get(), SoundIdle, world().random()); }

void CharacterSystem::CmdUpdateTransform(const net::PackedPosition& packedPosition,
                                         const net::PackedRotation& packedRotation) {
    const Vec3& position = packedPosition;
    const Quat& rotation = packedRotation;
    if (!IsFinite(position) || !ValidRotation(rotation)) {
        AuditRefused("CmdUpdateTransform", "not a valid pose");
        return;
    }
    // The server's own moves (its characters, the host's player) are not checked.
    const net::NetworkConnection* from = connectionToClient();
    std::string why;
    // The local test comes first, so ReachableMove, which also records the accepted pose, is not
    // run for the server's own moves.
    if (from && !from->isLocal() && !ReachableMove(position, why)) {
        AuditRefusedStream("CmdUpdateTransform", "moves beyond the top speed", why);
        // The owner is put back where everyone sees it, so its next moves start from there.
        const double now = world().clock().time();
        if (now >= nextCorrection_) {
            nextCorrection_ = now + kCorrectionInterval;
            Target(&CharacterSystem::TargetCorrectPosition, moveCheckPosition_);
        }
        return;
    }
    // The rotation is sent on normalised, so receivers get a unit length whatever the accepted
    // input had.
    Rpc(&CharacterSystem::RpcUpdateTransform, packedPosition, net::PackedRotation(glm::normalize(rotation)));
}

// Disarming makes the next remote update count as the first after a spawn: it is accepted as it is
// and opens a new period of free placement.
void CharacterSystem::AllowFreePlacement() { moveCheckArmed_ = false; }

void CharacterSystem::TargetCorrectPosition(const Vec3& position) {
    if (!IsFinite(position) || transform().parent()) return;
    world().log().info("the server put {} back at ({}, {}, {})", UserName.get().empty() ? object().name() : UserName.get(),
                       FormatFixed(position.x, 2), FormatFixed(position.y, 2), FormatFixed(position.z, 2));
    transform().SetPosition(position);
    // The motor's speeds are cleared as well, or it would carry the old movement on from the
    // corrected position.
    if (CharacterMotor* motor = Motor.get()) {
        motor->movement.velocity = Vec3(0, 0, 0);
        motor->movement.frameVelocity = Vec3(0, 0, 0);
        motor->Reset();
    }
    positionLastTrip = positionLate = positionInterpolate = position;
    timeTmpsending = 0;  // say where it is now at once
}

// Judges a remote owner's move against the last accepted one. Dead or seated, any place is
// accepted; the first update afterwards arms the check and starts the free period; after that the
// speed limit holds. Every accepted move becomes the new base, while a refusal returns first and
// leaves position and time as they were.
bool CharacterSystem::ReachableMove(const Vec3& position, std::string& why) {
    const double now = world().clock().time();
    if (HP.get() < 1 || transform().parent()) {
        moveCheckArmed_ = false;
    } else if (!moveCheckArmed_) {
        moveCheckArmed_ = true;
        freeMoveUntil_ = now + kFreePlacementSeconds;
    } else if (now > freeMoveUntil_) {
        // The fastest of the character's and the motor's speeds is used, so a boost or a quick
        // sidestep is not refused. Falling counts only for the vertical limit.
        float top = MoveSpeedMax, fall = 0.0f;
        if (const CharacterMotor* motor = Motor.get()) {
            top = std::max({top, motor->maxForwardSpeed * motor->boostMults, motor->maxSidewaysSpeed * motor->boostMults,
                            motor->maxBackwardsSpeed * motor->boostMults});
            fall = motor->maxFallSpeed;
        }
        const float span = static_cast<float>(now - moveCheckTime_ + kLatencyAllowance);
        const Vec3 d = position - moveCheckPosition_;
        const float across = glm::length(Vec3(d.x, 0, d.z));
        // With a top speed of 5 m/s and 0.1 s since the last accepted move, the span is 0.6 s and
        // the reach is 5 * 3 * 0.6 + 1 = 10 m.
        const float reachAcross = top * kSpeedMargin * span + kSlack;
        const float reachUpDown = std::max(top, fall) * kSpeedMargin * span + kSlack;
        // Written as a negated comparison so that a NaN, for which every comparison is false, ends
        // in a refusal.
        if (!(across <= reachAcross && std::abs(d.y) <= reachUpDown)) {
            why = "a move of " + FormatFloat(glm::length(d)) + " m in " + FormatFloat(float(now - moveCheckTime_)) +
                  " s is beyond its top speed of " + FormatFloat(top) + " m/s";
            return false;
        }
    }
    moveCheckTime_ = now;
    moveCheckPosition_ = position;
    return true;
}

void CharacterSystem::RpcUpdateTransform(const net::PackedPosition& packedPosition,
                                         const net::PackedRotation& packedRotation) {
    const Vec3& position = packedPosition;
    const Quat& rotation = packedRotation;
    if (!IsFinite(position) || !ValidRotation(rotation)) return;
    const double now = world().clock().time();
    // The old target becomes the start of the next stretch before positionLastTrip is overwritten
    // further down; the motor's velocity below also needs the old value.
    positionLate = positionLastTrip;
    // The call itself reaches every client: the values are not sent again as state changes
    // (a late joiner gets them with its spawn).
    positionSync.raw() = position;
    rotationSync.raw() = glm::normalize(rotation);
    latencyTime = now - timeLastTrip;
    timeLastTrip = now;
    if (CharacterMotor* motor = Motor.get()) motor->OjectVelocity = position - positionLastTrip;
    positionLastTrip = position;
    positionInterpolate = transform().position();
    rotationInterpolate = transform().rotation();
}

void CharacterSystem::CmdAttackAnimation(int32_t attacktype) { Rpc(&CharacterSystem::RpcAttackAnimation, attacktype); }

void CharacterSystem::RpcAttackAnimation(int32_t attacktype) { PlayAttackAnimation(true, attacktype); }

void CharacterSystem::CmdattackTo(const Vec3&, int32_t attacktype) { PlayAttackAnimation(true, attacktype); }

// Damage is dealt under the id and team in the call, so both must be this character's own.
// Otherwise one player's hits could be booked to another.
bool CharacterSystem::AttackerMatches(const char* call, const std::string& id, const std::string& team) const {
    if (id == ID.get() && team == Team.get()) return true;
    AuditRefused(call, "id '" + id + "' and team '" + team + "' are not the character's own");
    return false;
}

bool CharacterSystem::DamageAllowed(const char* call, int32_t damage) const {
    if (authority::AttackDamageAllowed(damage)) return true;
    AuditRefused(call, "damage " + std::to_string(damage) + " is below " + std::to_string(authority::kMinAttackDamage));
    return false;
}

void CharacterSystem::CmddoDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage,
                                  float distance, uint8_t penetrate, const std::string& id, const std::string& team) {
    if (!AttackerMatches("CmddoDamage", id, team)) return;
    // The count is tested first, so an overlong list is refused without looking at its rays.
    if (direction.size() > kMaxDamageRays || !IsFinite(origin) || !std::isfinite(distance) ||
        std::any_of(direction.begin(), direction.end(), [](const Vec3& d) { return !IsFinite(d); })) {
        AuditRefused("CmddoDamage", std::to_string(direction.size()) + " rays or values out of range");
        return;
    }
    if (!DamageAllowed("CmddoDamage", damage)) return;
    // AttackAllowed comes last, after the identity, the values and the damage have passed, and the
    // rpc goes out only if it agrees too.
    if (!AttackAllowed("CmddoDamage", origin, direction.size(), damage, distance, penetrate)) return;
    Rpc(&CharacterSystem::RpcdoDamage, origin, direction, damage, distance, penetrate, id, team);
}

void CharacterSystem::RpcdoDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage,
                                  float distance, uint8_t penetrate, const std::string& id, const std::string& team) {
    if (direction.size() > kMaxDamageRays) return;
    doDamage(origin, direction, damage, distance, penetrate, id, team);
}

void CharacterSystem::CmddoOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance,
                                         float dot, const std::string& id, const std::string& team) {
    if (!AttackerMatches("CmddoOverlapDamage", id, team)) return;
    if (!IsFinite(origin) || !IsFinite(direction) || !std::isfinite(distance) || !std::isfinite(dot)) {
        AuditRefused("CmddoOverlapDamage", "values out of range");
        return;
    }
    if (!DamageAllowed("CmddoOverlapDamage", damage)) return;
    // An overlap has no list of rays and no penetration, so it is judged as an attack with one ray
    // and a penetration of 1.
    if (!AttackAllowed("CmddoOverlapDamage", origin, 1, damage, distance, 1)) return;
    Rpc(&CharacterSystem::RpcdoOverlapDamage, origin, direction, damage, distance, dot, id, team);
}

void CharacterSystem::RpcdoOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance,
                                         float dot, const std::string& id, const std::string& team) {
    doOverlapDamage(origin, direction, damage, distance, dot, id, team);
}

// Runs wherever the rpc arrives. Without a ray component nothing is hit, but the equipment still
// acts.
void CharacterSystem::doDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                               uint8_t penetrate, const std::string& id, const std::string& team) {
    if (auto* ray = dynamic_cast<CharacterRayActions*>(rayActive.get())) {
        if (ray->ShootRay(origin, direction, damage, distance, penetrate, id, team)) PlayDamageSound();
    }
    // The equipment's action is played on copies of the character that are not the local player's
    // own.
    if (CharacterInventory* inv = inventory.get(); inv && !IsMine) inv->EquipmentOnAction();
}

// The cone counterpart of doDamage: Overlap replaces the rays, and the sound and equipment steps
// are the same.
void CharacterSystem::doOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance,
                                      float dot, const std::string& id, const std::string& team) {
    if (auto* ray = dynamic_cast<CharacterRayActions*>(rayActive.get())) {
        if (ray->Overlap(origin, direction, damage, distance, dot, id, team)) PlayDamageSound();
    }
    if (CharacterInventory* inv = inventory.get(); inv && !IsMine) inv->EquipmentOnAction();
}

}  // namespace vantor::game
