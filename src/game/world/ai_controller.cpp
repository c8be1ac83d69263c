/*
 * Runs a character's AI from Start and then once a frame from Update, which plays idle sounds,
 * runs Step on the server for a living character when StepDue allows it, and ends with AfterFrame.
 * Step searches for or follows a target and leaves its decision in PositionTarget and
 * targetDirectiom. The direct variant hands that point to the character within Step, while the
 * navigating one walks an agent to it in AfterFrame. aiState and aiTime, a countdown in steps,
 * decide when the AI attacks or wanders.
 */
#include "game/world/ai_controller.h"

#include <algorithm>
#include <cfloat>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_system.h"
#include "game/core/vantor.h"
#include "game/world/ai_manager.h"
#include "game/world/ai_rules.h"
#include "nav/nav_mesh_agent.h"
#include "net/network_session.h"
#include "physics/character_controller.h"
#include "physics/physics_world.h"

namespace vantor::game {

bool RunsServer(World& world) {
    const NetworkSession* s = NetworkSession::Get(world);
    return s && s->isServerActive();
}

void AIController::Start() {
    character.Reset(object().GetComponent<CharacterSystem>());
    positionTemp = transform().position();
    PositionTarget = positionTemp;
    aiState = 0;
    const double now = world().clock().time();
    attackTemp = soundTime = now;
    soundTimeDuration = world().random().Range(0.0f, IdleSoundDelay);
    // Damage dealt by the AI is credited to nobody.
    if (CharacterSystem* c = character.get(); c && !c->ID.get().empty() && RunsServer(world())) c->ID = "";
    Activate();
    started_ = true;
}

void AIController::Update() {
    CharacterSystem* c = character.get();
    if (!started_ || !c) return;
    const double now = world().clock().time();
    if (now > soundTime + soundTimeDuration) {
        c->PlayIdleSound();
        soundTimeDuration = world().random().Range(0.0f, IdleSoundDelay);
        soundTime = now;
    }
    // StepDue is asked first, so the navigating variant's step timer also runs on clients and for
    // the dead.
    if (StepDue() && c->IsAlive && RunsServer(world())) Step();
    AfterFrame();
}

void AIController::Turn() {
    if (targetDirectiom == Vec3(0, 0, 0)) return;
    Transform& tr = transform();
    const float factor = TurnSpeed * static_cast<float>(world().clock().time());
    tr.SetRotation(ai_rules::TurnToward(tr.rotation(), targetDirectiom, factor));
}

// State 1 keeps the next steps from picking another point: the countdown must run out and a later
// draw must give 0 first. The point lies around the start position, not the current one, so
// repeated wandering does not carry the AI away.
void AIController::Wander(int maxTime) {
    aiState = 1;
    aiTime = world().random().Range(10, maxTime);
    PositionTarget = ai_rules::WanderPoint(world().random(), positionTemp, PatrolRange);
}

void AIController::Search() {
    AIManager* manager = Vantor::aiManager.get();
    if (!manager) return;
    const Vec3 own = transform().position();
    // Each accepted candidate lowers the bar: with DistanceMoveTo 20, one at 15 units is taken,
    // one at 8 then replaces it, and one at 12 after that is refused.
    float best = FLT_MAX;
    for (const std::string& tag : TargetTag) {
        const TargetCollector* list = manager->FindTargetTag(tag);
        if (!list) continue;
        for (const Ref<SceneObject>& ref : list->Targets) {
            SceneObject* o = ref.get();
            if (!o) continue;
            const DamageManager* dm = o->GetComponent<DamageManager>();
            if (!dm || !dm->IsAlive) continue;
            const float e = glm::distance(o->transform().position(), own);
            if (ai_rules::TakesOver(e, best, DistanceMoveTo, DistanceAttack, RushMode) && ObjectTarget.get() != o) {
                ObjectTarget.Reset(o);
                best = e;
            }
        }
    }
}

void AIController::Step() {
    CharacterSystem& c = *character;
    Random& random = world().random();
    BeforeStep();
    if (CharacterMotor* motor = c.Motor.get()) motor->IsServerControl = true;
    DistanceAttack = c.PrimaryWeaponDistance;
    const Vec3 own = transform().position();
    // Distance and direction are measured to the point left by the previous step; PositionTarget
    // is renewed further down.
    const float d = glm::distance(PositionTarget, own);
    targetDirectiom = PositionTarget - own;
    Turn();
    AfterStep();

    if (SceneObject* target = ObjectTarget.get()) {
        PositionTarget = target->transform().position();
        const DamageManager* dm = target->GetComponent<DamageManager>();
        if (aiTime > 0) {
            --aiTime;
        } else {
            aiState = random.Range(0, 4);
            aiTime = random.Range(10, 100);
        }
        // With an attack distance of 2 and DistanceMoveTo 20, a target at 1.5 units is attacked if
        // aiState is 0 or BrutalMode is set, one at 12 is followed, and one at 25 is given up
        // unless RushMode is on.
        if (d <= DistanceAttack) {
            if (aiState == 0 || BrutalMode) Attack(targetDirectiom);
        } else if (d <= DistanceMoveTo || RushMode) {
            // A rushing AI keeps what it took at any distance.
            Turn();
        } else {
            ObjectTarget.Reset(nullptr);
            if (aiState == 0) Wander(500);
        }
        if (dm && !dm->IsAlive) ObjectTarget.Reset(nullptr);
    } else {
        Search();
        // State 0 picks a new point; states 1 to 3 keep the present one until aiTime has run out
        // and the next draw.
        if (aiState == 0) Wander(200);
        if (aiTime > 0) {
            --aiTime;
        } else {
            aiState = random.Range(0, 4);
            aiTime = random.Range(10, 200);
        }
    }
    // The navigating variant is left out because its AfterFrame moves the character along the
    // agent's path.
    if (dynamic_cast<AICharacterController*>(this)) c.MoveToPosition(PositionTarget);
}

void AIController::Attack(const Vec3& direction) {
    CharacterSystem* c = character.get();
    const double now = world().clock().time();
    // With AttackDelay 0.5, an attack at time 10 blocks others up to and including 10.5. Start
    // sets attackTemp too, so the first attack also waits.
    if (!c || !(now > attackTemp + AttackDelay)) return;
    const Vec3 origin = transform().position() + c->DamageOffset;
    c->DoDamage(origin, {SafeNormalize(direction)}, c->Damage, c->DamageLength, c->Penetrate, "", c->Team.get());
    c->Command(&CharacterSystem::CmdAttackAnimation, c->AttackType);
    attackTemp = now;
}

void AIController::AIDoAttack() { Attack(targetDirectiom); }

// ---- steering the character itself ----

void AICharacterController::Activate() { jumpTemp = world().clock().time(); }

void AICharacterController::BeforeStep() {}

void AICharacterController::AfterStep() {
    CharacterMotor* motor = character->Motor.get();
    if (!motor) return;
    const Transform& tr = transform();
    // Hop over what stands right in front.
    if (!physics::PhysicsWorld::Get(world()).Raycast(tr.position(), tr.forward(), 1.0f)) return;
    const double now = world().clock().time();
    if (now >= jumpTemp + jumpTime) {
        motor->inputJump = true;
        // With JumpRate 20 the next hop waits between 0 and 1.9 seconds.
        jumpTime = static_cast<float>(world().random().Range(0, JumpRate)) * 0.1f;
        jumpTemp = now;
    } else {
        motor->inputJump = false;
    }
}

// ---- walking a navigation agent ----

void AICharacterControllerNav::Activate() {
    navAgent.Reset(object().GetComponent<nav::NavMeshAgent>());
    if (nav::NavMeshAgent* agent = navAgent.get()) {
        agent->avoidancePriority = world().random().Range(0, 100);
        agent->ApplySettings();
        // The crowd keeps the agents apart; their capsules need not.
        if (auto* ctrl = object().GetComponent<physics::CharacterController>()) ctrl->inCrowd = true;
    }
    lastPosition_ = transform().position();
}

bool AICharacterControllerNav::StepDue() {
    const double now = world().clock().time();
    if (!(now > timeTmp + 1.0 / AIUpdateRate)) return false;
    // Taking the present time instead of adding the interval means a long frame causes one step,
    // not several to catch up. At AIUpdateRate 8, steps are more than 0.125 seconds apart.
    timeTmp = now;
    return true;
}

void AICharacterControllerNav::BeforeStep() {
    if (AIManager* manager = Vantor::aiManager.get())
        character->isSeeAround = manager->IsPlayerAround(transform().position(), SyncDistance);
    else
        character->isSeeAround = false;
}

void AICharacterControllerNav::AfterFrame() {
    nav::NavMeshAgent* agent = navAgent.get();
    if (!agent) return;
    CharacterSystem& c = *character;
    const Vec3 position = transform().position();
    if (RunsServer(world())) {
        if (agent->isOnNavMesh()) {
            // A far target is followed loosely (the path is planned again once it moved by a
            // twentieth of the way), and one already reached is not asked for again.
            const float away = glm::distance(position, PositionTarget);
            // At 30 units away the target must have moved more than 1.5 units from the agent's
            // destination; within 1 unit the floor of 0.05 applies.
            const bool moved = glm::distance(agent->destination(), PositionTarget) > std::max(0.05f, away * 0.05f);
            if (moved || (!agent->hasPath() && away > agent->stoppingDistance)) agent->SetDestination(PositionTarget);
            if (agent->speed != c.MoveSpeedMax * c.spdMovAtkMult) {
                agent->speed = c.MoveSpeedMax * c.spdMovAtkMult;
                agent->ApplySettings();
            }
        }
        // The agent plans and the motor walks (with its collisions and gravity); the agent
        // continues from where the character went.
        if (CharacterMotor* motor = c.Motor.get(); motor && !agent->updatePosition) {
            // Dividing by maxForwardSpeed makes the velocity a share of full speed: 3 units a
            // second out of 6 becomes 0.5. The vertical part is dropped because gravity is the
            // motor's work, and the floor of 0.01 prevents a division by zero.
            const Vec3 v = agent->desiredVelocity();
            c.Move(Vec3(v.x, 0, v.z) / std::max(motor->maxForwardSpeed, 0.01f));
        }
        c.PlayMoveAnimation(glm::length(agent->velocity()));
    } else {
        // A joined client has no mesh: its copy walks by the replicated transform, so the
        // walk shows from how fast that moves.
        const float dt = world().clock().deltaTime();
        if (dt > 0) {
            const Vec3 step = position - lastPosition_;
            const float speed = glm::length(Vec3(step.x, 0, step.z)) / dt;
            // Closes dt × 8 of the gap each frame, which evens out jerky transform updates. From 0
            // towards 4 with dt 0.0625 the shown speed becomes 2; from dt 0.125 on it takes the
            // new speed at once.
            seenSpeed_ += (speed - seenSpeed_) * std::min(1.0f, dt * 8.0f);
        }
        c.PlayMoveAnimation(seenSpeed_);
    }
    lastPosition_ = position;
}

}  // namespace vantor::game
