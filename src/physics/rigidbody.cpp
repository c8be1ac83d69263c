/*
 * Carries settings, velocities, pushes and pose targets from a component to its Bullet body. Body
 * and world sit in state_, shared with PhysicsWorld. Most setters store the value and mark the
 * body dirty, and Live applies such changes before handing the body out. Without a live body,
 * velocities wait in the pending fields and pushes are dropped; a registered kinematic body's pose
 * targets wait in state_ for the next step.
 */
#include "physics/rigidbody.h"

#include <cmath>

#include "engine/world.h"
#include "physics/physics_world.h"
#include "physics/physics_world_impl.h"

namespace vantor::physics {

Rigidbody::Rigidbody() : state_(std::make_unique<detail::BodyState>()) {}

Rigidbody::~Rigidbody() {
    if (state_ && state_->world) state_->world->RemoveBody(*this);
}

PhysicsWorld& Rigidbody::physicsWorld() const { return PhysicsWorld::Get(world()); }

void Rigidbody::OnEnable() { physicsWorld().AddBody(*this); }
void Rigidbody::OnDisable() {
    if (state_->world) state_->world->RemoveBody(*this);
}

namespace {
// Null while the body is out of the world or not built. The sync comes first so that a mass set
// just before a push counts in that push.
btRigidBody* Live(const Rigidbody& rb) {
    auto* s = rb.state();
    if (!s || !s->world || !s->body) return nullptr;
    s->world->SyncBody(const_cast<Rigidbody&>(rb));
    return s->body.get();
}
}  // namespace

void Rigidbody::SetMass(float m) {
    mass = m;
    if (state_->world) state_->world->MarkBodyDirty(*this);
}
void Rigidbody::SetDrag(float d) {
    drag = d;
    if (state_->world) state_->world->MarkBodyDirty(*this);
}
void Rigidbody::SetAngularDrag(float d) {
    angularDrag = d;
    if (state_->world) state_->world->MarkBodyDirty(*this);
}
void Rigidbody::SetUseGravity(bool on) {
    useGravity = on;
    if (state_->world) state_->world->MarkBodyDirty(*this);
}
void Rigidbody::SetKinematic(bool on) {
    isKinematic = on;
    if (state_->world) state_->world->MarkBodyDirty(*this);
}
void Rigidbody::SetFreezeRotation(bool on) {
    freezeRotation = on;
    if (auto* b = Live(*this)) {
        b->setAngularFactor(on ? 0.0f : 1.0f);
        // A zero angular factor stops new spin from torques and contacts but leaves the spin
        // already there, so that is cleared.
        if (on) b->setAngularVelocity(btVector3(0, 0, 0));
    }
}
void Rigidbody::SetCenterOfMass(const Vec3& local) {
    centerOfMass = local;
    if (state_->world) state_->world->MarkBodyDirty(*this);
}

Vec3 Rigidbody::worldCenterOfMass() const {
    if (auto* b = Live(*this)) return FromBt(b->getCenterOfMassPosition());
    return transform().TransformPoint(centerOfMass);
}

Vec3 Rigidbody::velocity() const {
    if (auto* b = Live(*this)) return FromBt(b->getLinearVelocity());
    return pendingVelocity_;
}
void Rigidbody::SetVelocity(const Vec3& v) {
    if (!IsFinite(v)) return;
    if (auto* b = Live(*this)) {
        b->setLinearVelocity(ToBt(v));
        // Setting a velocity does not wake a sleeping Bullet body, which would stay where it is.
        b->activate(true);
    } else {
        pendingVelocity_ = v;
    }
}
Vec3 Rigidbody::angularVelocity() const {
    if (auto* b = Live(*this)) return FromBt(b->getAngularVelocity());
    return pendingAngular_;
}
void Rigidbody::SetAngularVelocity(const Vec3& w) {
    if (!IsFinite(w)) return;
    if (auto* b = Live(*this)) {
        b->setAngularVelocity(ToBt(w));
        b->activate(true);
    } else {
        pendingAngular_ = w;
    }
}
Vec3 Rigidbody::GetPointVelocity(const Vec3& p) const {
    // Adds the spin's part, w x r: with w = (0, 2, 0) and a point 3 units along x from the centre
    // of mass it is (0, 0, -6).
    if (auto* b = Live(*this)) return FromBt(b->getVelocityInLocalPoint(ToBt(p) - b->getCenterOfMassPosition()));
    return pendingVelocity_;
}

void Rigidbody::AddForce(const Vec3& f, ForceMode mode) {
    btRigidBody* b = Live(*this);
    if (!b || isKinematic || !IsFinite(f)) return;
    b->activate(true);
    float m = std::max(mass, 1e-4f);
    // With mass 2, a 0.02 s step and f = 10, the speed gained is 0.1 for Force, 0.2 for
    // Acceleration, 5 for Impulse and 10 for VelocityChange. The first two act during the step,
    // the others at once.
    switch (mode) {
        case ForceMode::Force: b->applyCentralForce(ToBt(f)); break;
        case ForceMode::Acceleration: b->applyCentralForce(ToBt(f * m)); break;
        case ForceMode::Impulse: b->applyCentralImpulse(ToBt(f)); break;
        case ForceMode::VelocityChange: b->setLinearVelocity(b->getLinearVelocity() + ToBt(f)); break;
    }
}

void Rigidbody::AddRelativeForce(const Vec3& f, ForceMode mode) { AddForce(transform().rotation() * f, mode); }

void Rigidbody::AddTorque(const Vec3& t, ForceMode mode) {
    btRigidBody* b = Live(*this);
    // VelocityChange below writes the angular velocity directly, past the angular factor, so
    // frozen rotation has to be refused here.
    if (!b || isKinematic || !IsFinite(t) || freezeRotation) return;
    b->activate(true);
    switch (mode) {
        case ForceMode::Force: b->applyTorque(ToBt(t)); break;
        case ForceMode::Acceleration: {
            // The inertia is one number per body axis, so the torque is scaled in the body's frame
            // and turned back. Unrotated, with inertia (1, 2, 4), t = (0, 3, 0) becomes (0, 6, 0).
            btVector3 inertia = b->getLocalInertia();
            btVector3 local = b->getWorldTransform().getBasis().transpose() * ToBt(t);
            b->applyTorque(b->getWorldTransform().getBasis() * (local * inertia));
            break;
        }
        case ForceMode::Impulse: b->applyTorqueImpulse(ToBt(t)); break;
        case ForceMode::VelocityChange: b->setAngularVelocity(b->getAngularVelocity() + ToBt(t)); break;
    }
}

void Rigidbody::AddForceAtPosition(const Vec3& f, const Vec3& p, ForceMode mode) {
    btRigidBody* b = Live(*this);
    if (!b || isKinematic || !IsFinite(f) || !IsFinite(p)) return;
    b->activate(true);
    btVector3 rel = ToBt(p) - b->getCenterOfMassPosition();
    float m = std::max(mass, 1e-4f);
    switch (mode) {
        case ForceMode::Force: b->applyForce(ToBt(f), rel); break;
        case ForceMode::Acceleration: b->applyForce(ToBt(f * m), rel); break;
        case ForceMode::Impulse: b->applyImpulse(ToBt(f), rel); break;
        // An impulse rather than a set velocity, so that an off-centre push also spins the body.
        case ForceMode::VelocityChange: b->applyImpulse(ToBt(f * m), rel); break;
    }
}

void Rigidbody::AddExplosionForce(float force, const Vec3& position, float radius, float upwardsModifier,
                                  ForceMode mode) {
    if (!Live(*this) || !std::isfinite(force) || !IsFinite(position)) return;
    Vec3 com = worldCenterOfMass();
    float dist = glm::length(com - position);
    if (radius > 0 && dist > radius) return;
    // At 4 units from a blast of radius 10 the fade is 0.6, so a force of 100 pushes with 60.
    float fade = radius > 0 ? 1.0f - dist / radius : 1.0f;
    Vec3 from = position - Vec3(0, upwardsModifier, 0);
    Vec3 dir = com - from;
    float len = glm::length(dir);
    dir = len > 1e-6f ? dir / len : Vec3(0, 1, 0);
    Vec3 push = dir * (force * fade);
    // A force is one step's push: the usual way an explosion is given.
    AddForce(push, mode);
}

// Only a registered kinematic body waits for the step; otherwise the object moves at once. A
// second call before the step replaces the first target.
void Rigidbody::MovePosition(const Vec3& p) {
    if (!state_ || !IsFinite(p)) return;
    if (!isKinematic || !state_->world) {
        transform().SetPosition(p);
        return;
    }
    state_->hasTargetPos = true;
    state_->targetPos = p;
}

void Rigidbody::MoveRotation(const Quat& q) {
    if (!state_ || !IsFinite(q)) return;
    if (!isKinematic || !state_->world) {
        transform().SetRotation(q);
        return;
    }
    state_->hasTargetRot = true;
    state_->targetRot = glm::normalize(q);
}

bool Rigidbody::IsSleeping() const {
    btRigidBody* b = Live(*this);
    return b && b->getActivationState() == ISLAND_SLEEPING;
}

void Rigidbody::Sleep() {
    if (btRigidBody* b = Live(*this); b && !isKinematic) {
        // Cleared so that the body does not carry on with its old motion when woken.
        b->setLinearVelocity(btVector3(0, 0, 0));
        b->setAngularVelocity(btVector3(0, 0, 0));
        b->setActivationState(ISLAND_SLEEPING);
    }
}

void Rigidbody::WakeUp() {
    if (btRigidBody* b = Live(*this)) b->activate(true);
}

}  // namespace vantor::physics
