/*
 * Mirrors scene colliders and rigidbodies into a Bullet world and carries the results back. A
 * collider is either a part in a body's compound shape or a standalone Bullet object, and it
 * changes between the two as bodies come and go. Step runs PreStep, which pushes scene changes
 * into Bullet, then one simulation step, then PostStep, which writes poses back, compares overlaps
 * and contacts with those of the previous step and sends messages. The last-seen poses kept in
 * each state tell a move made by scene code from one made by the simulation.
 */
#include "physics/physics_world.h"

#include <algorithm>
#include <cmath>

#include "physics/character_controller.h"
#include "physics/physics_world_impl.h"
#include "physics/wheel_collider.h"

namespace vantor::physics {

using detail::BodyState;
using detail::ColliderState;
using detail::AnyContact;
using detail::Handle;
using detail::IsTriggerObject;

namespace {

// Converts a drag rate into Bullet's damping fraction for this step length. With drag 1 and dt
// 0.02, perStep is 1/1.02 = 0.980, its 50th power is about 0.372, and the result is about 0.628;
// Bullet's (1 - 0.628)^0.02 then gives 0.980 back. Zero or negative drag or dt means no damping.
float DampingFor(float drag, float dt) {
    if (drag <= 0 || dt <= 0) return 0;
    // Bullet scales velocity by (1 - d)^dt per step; match v *= 1 / (1 + drag * dt).
    float perStep = 1.0f / (1.0f + drag * dt);
    return std::clamp(1.0f - std::pow(perStep, 1.0f / dt), 0.0f, 1.0f);
}

void RebuildBody(btDiscreteDynamicsWorld& dyn, detail::BodyState& bs, float dt);

}  // namespace

// ---------------------------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(World& world) : world_(world), impl_(std::make_unique<Impl>()) {
    // Bodies can be added before the first Step, and their damping depends on a step length, so
    // the clock's value serves until Step stores its own.
    impl_->fixedDt = world.clock().fixedDeltaTime();
}

PhysicsWorld::~PhysicsWorld() { Shutdown(); }

// The system is created on first use, so callers need not set it up beforehand.
PhysicsWorld& PhysicsWorld::Get(World& world) {
    if (auto* p = world.GetSystem<PhysicsWorld>()) return *p;
    return world.AddSystem<PhysicsWorld>(world);
}

// Each loop ends because the Remove call takes the last entry off its list. On a second call, such
// as the destructor's after an explicit Shutdown, the lists are already empty.
void PhysicsWorld::Shutdown() {
    if (!impl_) return;
    // Detach everything still registered so components left behind do not reach back.
    while (!impl_->wheels.empty()) RemoveWheel(*impl_->wheels.back());
    // Bodies go before colliders: taking the colliders out first would rebuild a body's compound
    // once for each of its parts.
    while (!impl_->bodies.empty()) {
        Rigidbody* b = impl_->bodies.back();
        // Parts go with the body; they are removed below as plain colliders.
        RemoveBody(*b);
    }
    while (!impl_->colliders.empty()) RemoveCollider(*impl_->colliders.back());
    impl_->triggerPairs.clear();
    impl_->contactPairs.clear();
}

Vec3 PhysicsWorld::gravity() const { return FromBt(impl_->dyn.getGravity()); }
void PhysicsWorld::SetGravity(const Vec3& g) { impl_->dyn.setGravity(ToBt(g)); }
btDiscreteDynamicsWorld& PhysicsWorld::bulletWorld() const { return impl_->dyn; }
size_t PhysicsWorld::colliderCount() const { return impl_->colliders.size(); }
size_t PhysicsWorld::bodyCount() const { return impl_->bodies.size(); }

namespace detail {

// With this off, Bullet's own pass refits active objects only, so code that moves a sleeping
// object has to refit its box itself, as RefitBox does.
void RefitOnlyWhatMoves(btDiscreteDynamicsWorld& dyn) { dyn.setForceUpdateAllAabbs(false); }

// Brings an object's broadphase box up to date after its pose changed. Anything but a trigger gets
// its exact box; a trigger gets one padded by 0.5 on every side, which is left alone while the
// exact box still fits inside. A zone spanning 0 to 1 on x is stored as -0.5 to 1.5: a shift of
// 0.4 costs nothing, a shift of 0.6 reaches 1.6 and refits.
void RefitBox(btDiscreteDynamicsWorld& dyn, ColliderState& s) {
    if (s.handle.kind != Handle::Trigger || !s.object->getBroadphaseHandle()) {
        dyn.updateSingleAabb(s.object.get());
        return;
    }
    // Hit zones ride on walking characters: a padded box spares the broadphase a refit at every
    // step (every query tests the exact shape after the broadphase).
    btVector3 lo, hi;
    s.object->getCollisionShape()->getAabb(s.object->getWorldTransform(), lo, hi);
    if (s.padded && lo.x() >= s.paddedLo.x() && lo.y() >= s.paddedLo.y() && lo.z() >= s.paddedLo.z() &&
        hi.x() <= s.paddedHi.x() && hi.y() <= s.paddedHi.y() && hi.z() <= s.paddedHi.z())
        return;
    const btVector3 pad(0.5f, 0.5f, 0.5f);
    s.paddedLo = lo - pad;
    s.paddedHi = hi + pad;
    s.padded = true;
    // Goes straight to the broadphase, because updateSingleAabb would compute the box from the
    // shape and lose the padding.
    dyn.getBroadphase()->setAabb(s.object->getBroadphaseHandle(), s.paddedLo, s.paddedHi, dyn.getDispatcher());
}

// Returns true when a trigger and a controller should not be paired at all, whichever order they
// come in. That holds when both sit under the same root, so a character does not meet its own hit
// zones, or when both belong to crowd walkers. Any other combination returns false and pairs as
// usual.
bool NoTriggerPair(const Handle& a, const Handle& b) {
    const Handle* trigger = a.kind == Handle::Trigger ? &a : b.kind == Handle::Trigger ? &b : nullptr;
    const Handle* controller = a.kind == Handle::Controller ? &a : b.kind == Handle::Controller ? &b : nullptr;
    if (!trigger || !controller || !trigger->collider || !controller->collider) return false;
    const Transform& root = trigger->collider->transform().root();
    if (&root == &controller->collider->transform().root()) return true;
    // Crowd walkers pass through each other, so one's hit zones and another's capsule overlap
    // all the time and tell nobody anything.
    if (!static_cast<const CharacterController*>(controller->collider)->inCrowd) return false;
    // The component lookup is kept on the trigger's handle and repeated only when the trigger
    // turns up under another root, since this test runs for many pairs.
    if (trigger->ownerRoot != &root.object()) {
        trigger->ownerRoot = &root.object();
        trigger->ownerCapsule.Reset(root.object().GetComponent<CharacterController>());
    }
    const auto* own = static_cast<const CharacterController*>(trigger->ownerCapsule.get());
    // Both sides must be in the crowd; a crowd walker still meets triggers whose root has no
    // controller or one outside the crowd.
    return own && own->inCrowd;
}

// Tells whether a proxy stands for something solid. Objects without contact response and
// controllers in a crowd do not count; an object that carries no handle does.
bool SolidChanges::Counts(const btBroadphaseProxy* proxy) {
    auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (!co || (co->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE)) return false;
    auto* h = static_cast<const Handle*>(co->getUserPointer());
    return !(h && h->kind == Handle::Controller && h->collider &&
             static_cast<const CharacterController*>(h->collider)->inCrowd);
}

// Drops trigger pairs before the narrow phase, so no contact manifolds are made for them. PostStep
// finds trigger overlaps by another route, testing what each ghost overlaps with contactPairTest.
void NearCallbackSkippingTriggers(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                                  const btDispatcherInfo& info) {
    auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    if (IsTriggerObject(a) || IsTriggerObject(b)) return;
    btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
}

}  // namespace detail

// ---- registration ----------------------------------------------------------------------------

namespace {

// Finds the nearest Rigidbody, starting at the collider's own object. The search ends at that one
// even when it is not registered, so a collider does not attach to a body further up past a
// disabled one.
Rigidbody* RegisteredBodyAbove(Collider& c) {
    for (Transform* t = &c.transform(); t; t = t->parent()) {
        if (auto* rb = t->object().GetComponent<Rigidbody>()) {
            return (rb->state() && rb->state()->world) ? rb : nullptr;
        }
    }
    return nullptr;
}

// Creates the Bullet object for a collider that belongs to no body: a kinematic object for a
// controller, a ghost for a trigger, otherwise a massless rigid body. BuildShape must have run
// first. Bullet receives raw pointers to the shape, the object and the handle, so the
// ColliderState has to outlive the object's time in the world.
void AddStandaloneObject(btDiscreteDynamicsWorld& dyn, Collider& c, ColliderState& s) {
    Vec3 scale = c.transform().lossyScale();
    btTransform pose = detail::ColliderPose(detail::PoseOf(c.transform()), c.ShapeCenter(), scale, s.controller);
    int group = detail::LayerGroup(c.object().layer());
    // Recording the pose used here keeps the next SyncCollider from taking the creation for a
    // move.
    s.lastPos = c.transform().position();
    s.lastRot = c.transform().rotation();
    s.lastLayer = c.object().layer();
    s.handle.collider = &c;
    s.handle.body = nullptr;
    // The new broadphase proxy starts with its exact box, so a padded box left from an earlier
    // object must not be trusted by RefitBox.
    s.padded = false;
    if (dynamic_cast<CharacterController*>(&c)) {
        auto obj = std::make_unique<btCollisionObject>();
        obj->setCollisionShape(s.shape.get());
        obj->setWorldTransform(pose);
        obj->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
        obj->setActivationState(DISABLE_DEACTIVATION);
        s.handle.kind = Handle::Controller;
        s.handle.mobile = true;
        obj->setUserPointer(&s.handle);
        // The mask of -1 accepts every group; the layer is carried by the group alone, here and in
        // the other branches.
        dyn.addCollisionObject(obj.get(), group, -1);
        s.object = std::move(obj);
    } else if (s.trigger) {
        auto ghost = std::make_unique<btGhostObject>();
        ghost->setCollisionShape(s.shape.get());
        ghost->setWorldTransform(pose);
        ghost->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE);
        // Its box is kept up to date where it moves (RefitBox); Bullet's own refit of every
        // awake object at each step would only undo the padding.
        ghost->forceActivationState(ISLAND_SLEEPING);
        s.handle.kind = Handle::Trigger;
        // A trigger is mobile when a body carries it. If the body is registered later, AddBody
        // sets this flag.
        s.handle.mobile = RegisteredBodyAbove(c) != nullptr;
        ghost->setUserPointer(&s.handle);
        dyn.addCollisionObject(ghost.get(), group, -1);
        s.object = std::move(ghost);
    } else {
        // Mass 0 is how Bullet marks a body as static.
        btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, s.shape.get());
        info.m_startWorldTransform = pose;
        auto body = std::make_unique<btRigidBody>(info);
        s.handle.kind = Handle::Static;
        s.handle.mobile = false;
        // The moving flag outlives the Bullet object, so a collider known to move comes back as
        // kinematic when a changed shape forces a new object.
        if (s.moving) {
            body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            body->setActivationState(DISABLE_DEACTIVATION);
        }
        body->setUserPointer(&s.handle);
        dyn.addRigidBody(body.get(), group, -1);
        s.object = std::move(body);
    }
}

// Takes the object out of Bullet before freeing it. The shape stays in the state, ready for a
// compound or for the next standalone object.
void RemoveStandaloneObject(btDiscreteDynamicsWorld& dyn, ColliderState& s) {
    if (!s.object) return;
    if (auto* rb = btRigidBody::upcast(s.object.get())) dyn.removeRigidBody(rb);
    else dyn.removeCollisionObject(s.object.get());
    s.object.reset();
}

// Replaces the shape and records the settings it was built from, which SyncCollider later compares
// with the live ones. Callers first remove a standalone object that uses the old shape; for a body
// part they rebuild the compound right afterwards.
void BuildShape(Collider& c, ColliderState& s) {
    s.scale = c.transform().lossyScale();
    // A scale that is NaN or infinite builds the shape at scale 1, while s.scale keeps the raw
    // value.
    Vec3 shapeScale = IsFinite(s.scale) ? s.scale : Vec3(1);
    s.params = c.ShapeParams();
    s.center = c.center;
    s.controller = dynamic_cast<CharacterController*>(&c) != nullptr;
    // A controller stays a controller even when its isTrigger is set.
    s.trigger = c.isTrigger && !s.controller;
    s.shape = c.CreateShape(shapeScale);
}

}  // namespace

// Registers a collider once; a second call returns early because s.world is set. The slot
// remembers its index in the list so that removal needs no search.
void PhysicsWorld::AddCollider(Collider& c) {
    ColliderState& s = *c.state_;
    if (s.world) return;
    s.world = this;
    s.slot = impl_->colliders.size();
    impl_->colliders.push_back(&c);
    BuildShape(c, s);
    // Triggers and controllers keep their own Bullet object even below a body; other colliders
    // become parts of the nearest registered body.
    Rigidbody* rb = (s.trigger || dynamic_cast<CharacterController*>(&c)) ? nullptr : RegisteredBodyAbove(c);
    if (rb) {
        BodyState& bs = *rb->state_;
        s.body = &bs;
        bs.parts.push_back(&c);
        RebuildBody(impl_->dyn, bs, impl_->fixedDt);
    } else {
        AddStandaloneObject(impl_->dyn, c, s);
    }
}

// Undoes AddCollider. A part leaves its body's compound, a standalone object leaves Bullet, and
// then the remembered pairs and the list entry go.
void PhysicsWorld::RemoveCollider(Collider& c) {
    ColliderState& s = *c.state_;
    if (s.world != this) return;
    if (s.body) {
        BodyState* bs = s.body;
        auto& parts = bs->parts;
        parts.erase(std::remove(parts.begin(), parts.end(), &c), parts.end());
        s.body = nullptr;
        s.childIndex = -1;
        // The compound must not keep pointing at this collider's shape.
        RebuildBody(impl_->dyn, *bs, impl_->fixedDt);
    } else {
        RemoveStandaloneObject(impl_->dyn, s);
    }
    // Forget its pairs (no exit message for a collider that went away).
    for (auto it = impl_->triggerPairs.begin(); it != impl_->triggerPairs.end();)
        it = (it->first.first == &c || it->first.second == &c) ? impl_->triggerPairs.erase(it) : std::next(it);
    for (auto it = impl_->contactPairs.begin(); it != impl_->contactPairs.end();)
        it = (it->first.first == &c || it->first.second == &c) ? impl_->contactPairs.erase(it) : std::next(it);
    // Swap-remove from the list.
    auto& list = impl_->colliders;
    // The last entry takes the freed place and learns its new slot: removing B from A, B, C, D
    // leaves A, D, C with D in slot 1. When c is itself the last entry, it is written onto itself
    // and popped.
    size_t i = s.slot;
    if (i < list.size() && list[i] == &c) {
        list[i] = list.back();
        list[i]->state_->slot = i;
        list.pop_back();
    }
    s.slot = SIZE_MAX;
    // A body rebuilt later must not keep pointing at this shape.
    s.world = nullptr;
}

void PhysicsWorld::RefreshCollider(Collider& c) {
    ColliderState& s = *c.state_;
    if (s.world != this) return;
    // NaN differs from every value including itself, so the comparison with ShapeParams in
    // SyncCollider fails until BuildShape stores fresh parameters.
    s.params[0] = std::nanf("");  // forces a rebuild at the next step
}

namespace {

// Pushes all settings of the Rigidbody into Bullet. RebuildBody calls it while the body is out of
// the world and after the new compound is in place, because the inertia is computed from that
// compound.
void ApplyBodySettings(BodyState& bs, float dt) {
    Rigidbody& rb = *bs.owner;
    btRigidBody& body = *bs.body;
    // Both flags are cleared first so that a body changing from kinematic to dynamic does not keep
    // the old one.
    int flags = body.getCollisionFlags() & ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_STATIC_OBJECT);
    if (rb.isKinematic) {
        body.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
        body.setMassProps(0, btVector3(0, 0, 0));
        body.setActivationState(DISABLE_DEACTIVATION);
    } else {
        body.setCollisionFlags(flags);
        // Bullet reads mass 0 as immovable, so a zero or negative mass is raised to a tiny one to
        // keep the body dynamic.
        float mass = std::max(rb.mass, 1e-4f);
        btVector3 inertia(0, 0, 0);
        // With no parts there is no shape to derive inertia from, so a solid sphere of radius 1
        // stands in: 0.4 times the mass on each axis, or 4 for a mass of 10.
        if (bs.compound->getNumChildShapes() > 0) bs.compound->calculateLocalInertia(mass, inertia);
        else inertia = btVector3(0.4f, 0.4f, 0.4f) * mass;
        body.setMassProps(mass, inertia);
        // Bullet's plain setActivationState does not leave DISABLE_DEACTIVATION, so it is forced;
        // otherwise a body that was once kinematic could not fall asleep.
        if (body.getActivationState() == DISABLE_DEACTIVATION) body.forceActivationState(ACTIVE_TAG);
        body.activate(true);
    }
    body.updateInertiaTensor();
    body.setDamping(DampingFor(rb.drag, dt), DampingFor(rb.angularDrag, dt));
    // A factor of 0 stops torques from adding spin but leaves existing spin running, which is why
    // the angular velocity is cleared as well.
    body.setAngularFactor(rb.freezeRotation ? 0.0f : 1.0f);
    if (rb.freezeRotation) body.setAngularVelocity(btVector3(0, 0, 0));
}

// Settings that Bullet takes on a live body; the rest (mass, kinematic, centre of mass) rebuild it.
// Returns false when a rebuild is needed.
bool ApplyLightSettings(BodyState& bs, float dt) {
    // The settings that need a rebuild are compared before anything is changed, so a false result
    // leaves the body untouched.
    Rigidbody& rb = *bs.owner;
    detail::BodySettings& s = bs.settings;
    if (rb.mass != s.mass || rb.isKinematic != s.isKinematic || rb.centerOfMass != s.centerOfMass) return false;
    btRigidBody& body = *bs.body;
    if (rb.drag != s.drag || rb.angularDrag != s.angularDrag) {
        body.setDamping(DampingFor(rb.drag, dt), DampingFor(rb.angularDrag, dt));
        s.drag = rb.drag;
        s.angularDrag = rb.angularDrag;
    }
    if (rb.freezeRotation != s.freezeRotation) {
        body.setAngularFactor(rb.freezeRotation ? 0.0f : 1.0f);
        if (rb.freezeRotation) body.setAngularVelocity(btVector3(0, 0, 0));
        s.freezeRotation = rb.freezeRotation;
    }
    if (rb.useGravity != s.useGravity) {
        // Bullet keeps a gravity value on each body, and the flag only stops the world from
        // overwriting it. Both are therefore changed together.
        if (rb.useGravity) {
            body.setFlags(body.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
            body.setGravity(bs.world->bulletWorld().getGravity());
        } else {
            body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
            body.setGravity(btVector3(0, 0, 0));
        }
        // A sleeping body would otherwise hang where it is after gravity is switched on.
        body.activate(true);
        s.useGravity = rb.useGravity;
    }
    return true;
}

// Bullet places a body's origin at its centre of mass, so the object's pose is shifted by the
// scaled and rotated offset. An unrotated object at (0, 1, 0) with scale 2 and centerOfMass (0,
// 0.5, 0) gets its frame at (0, 2, 0). PostStep subtracts the same offset on the way back. A
// broken pose yields the identity.
btTransform BodyFrame(Rigidbody& rb) {
    const Transform& t = rb.transform();
    Quat r = t.rotation();
    Vec3 p = t.position() + r * (rb.centerOfMass * t.lossyScale());
    if (!IsFinite(p) || !IsFinite(r)) return btTransform::getIdentity();
    return MakeBt(p, r);
}

}  // namespace

// Registers a body, gathers the colliders and wheels below it and makes it ready for queries
// before the first step. The BodyState survives removal, so a body that is enabled again reuses
// it.
void PhysicsWorld::AddBody(Rigidbody& rb) {
    if (!rb.state_) rb.state_ = std::make_unique<BodyState>();
    BodyState& bs = *rb.state_;
    if (bs.world) return;
    // Must be set before the adoption loop, because RegisteredBodyAbove accepts only a body whose
    // state has a world.
    bs.world = this;
    bs.owner = &rb;
    bs.slot = impl_->bodies.size();
    impl_->bodies.push_back(&rb);
    // An empty compound gives the Bullet body a shape to start with; RebuildBody swaps in one that
    // holds the parts.
    bs.compound = std::make_unique<btCompoundShape>(true);
    bs.motion = std::make_unique<btDefaultMotionState>(BodyFrame(rb));
    btRigidBody::btRigidBodyConstructionInfo info(std::max(rb.mass, 1e-4f), bs.motion.get(), bs.compound.get());
    info.m_startWorldTransform = BodyFrame(rb);
    bs.body = std::make_unique<btRigidBody>(info);
    bs.handle.kind = Handle::Body;
    bs.handle.mobile = true;
    bs.handle.body = &bs;
    bs.handle.collider = nullptr;
    bs.body->setUserPointer(&bs.handle);
    bs.lastPos = rb.transform().position();
    bs.lastRot = rb.transform().rotation();
    bs.lastScale = rb.transform().lossyScale();
    bs.lastLayer = rb.object().layer();
    // Adopt the standalone colliders of its hierarchy (down to the next body).
    for (Collider* c : rb.object().GetComponentsInChildren<Collider>(true)) {
        ColliderState& s = *c->state_;
        // Parts already held by a body, triggers and controllers are left as they are.
        if (s.world != this || s.body || s.trigger || dynamic_cast<CharacterController*>(c)) continue;
        // A nearer body between this one and the collider keeps its claim on it.
        if (RegisteredBodyAbove(*c) != &rb) continue;
        // Only the standalone object goes; its shape is reused as a child of the compound.
        RemoveStandaloneObject(impl_->dyn, s);
        s.body = &bs;
        bs.parts.push_back(c);
    }
    // Triggers below now ride on a body.
    for (Collider* c : rb.object().GetComponentsInChildren<Collider>(true))
        if (c->state_->world == this && c->state_->trigger) c->state_->handle.mobile = true;
    bs.dirty = true;
    // Restores the velocities that RemoveBody saved, so disabling and enabling a body keeps its
    // motion.
    bs.body->setLinearVelocity(ToBt(rb.pendingVelocity_));
    bs.body->setAngularVelocity(ToBt(rb.pendingAngular_));
    // Wheels registered before their body wait with a null body_; those whose nearest Rigidbody is
    // this one join it now.
    for (WheelCollider* w : impl_->wheels)
        if (!w->body_ && w->object().GetComponentInParent<Rigidbody>() == &rb) {
            w->body_ = &rb;
            bs.wheels.push_back(w);
            bs.wheelsDirty = true;
        }
    // Built (and added to Bullet) at once so queries and forces work before the first step.
    impl_->dyn.addRigidBody(bs.body.get(), detail::LayerGroup(bs.lastLayer), -1);
    // RebuildBody takes the body out and adds it again, this time with its parts, its mass and the
    // combined group of its parts' layers.
    RebuildBody(impl_->dyn, bs, impl_->fixedDt);
}

// Unregisters a body and hands its parts back as standalone colliders. The BodyState stays with
// the Rigidbody, with its Bullet objects released.
void PhysicsWorld::RemoveBody(Rigidbody& rb) {
    if (!rb.state_) return;
    BodyState& bs = *rb.state_;
    if (bs.world != this) return;
    // The velocities must be read while the Bullet body still exists; AddBody gives them back.
    rb.pendingVelocity_ = FromBt(bs.body->getLinearVelocity());
    rb.pendingAngular_ = FromBt(bs.body->getAngularVelocity());
    bs.vehicle.reset();
    // A null body_ is what AddBody looks for when it adopts wheels.
    for (WheelCollider* w : bs.wheels) w->body_ = nullptr;
    bs.wheels.clear();
    impl_->dyn.removeRigidBody(bs.body.get());
    // The parts are moved out of the state because both the pair cleanup and the return to
    // standalone objects below still need them.
    std::vector<Collider*> parts = std::move(bs.parts);
    bs.parts.clear();
    // These may go only once removeRigidBody has run, since Bullet holds raw pointers to them.
    bs.compound.reset();
    bs.body.reset();
    bs.motion.reset();
    // Contacts of the parts are forgotten without an exit message. Trigger pairs stay, because the
    // colliders themselves remain in the world.
    for (auto it = impl_->contactPairs.begin(); it != impl_->contactPairs.end();) {
        auto* a = it->first.first;
        auto* b = it->first.second;
        bool mine = std::find(parts.begin(), parts.end(), a) != parts.end() ||
                    std::find(parts.begin(), parts.end(), b) != parts.end();
        it = mine ? impl_->contactPairs.erase(it) : std::next(it);
    }
    auto& list = impl_->bodies;
    // The same swap-remove as in RemoveCollider.
    if (bs.slot < list.size() && list[bs.slot] == &rb) {
        list[bs.slot] = list.back();
        list[bs.slot]->state_->slot = bs.slot;
        list.pop_back();
    }
    bs.slot = SIZE_MAX;
    bs.world = nullptr;
    // Its colliders stay, as static geometry.
    for (Collider* c : parts) {
        ColliderState& s = *c->state_;
        s.body = nullptr;
        s.childIndex = -1;
        if (s.world == this) AddStandaloneObject(impl_->dyn, *c, s);
    }
}

// Applies changed settings at once for one body, without waiting for the next PreStep. A light
// change goes to the live body; anything else rebuilds it.
void PhysicsWorld::SyncBody(Rigidbody& rb) {
    if (!rb.state_ || rb.state_->world != this) return;
    BodyState& bs = *rb.state_;
    if (bs.dirty || !ApplyLightSettings(bs, impl_->fixedDt)) RebuildBody(impl_->dyn, bs, impl_->fixedDt);
}

// Only sets a flag, so several changes in a row cost a single rebuild at the next PreStep or
// SyncBody.
void PhysicsWorld::MarkBodyDirty(Rigidbody& rb) {
    if (rb.state_ && rb.state_->world == this) rb.state_->dirty = true;
}

void PhysicsWorld::ObjectDestroyed(SceneObject& obj) {
    // Normally each component's OnDisable has unregistered it already.
    for (auto& comp : obj.components()) {
        // RemoveCollider and RemoveBody return early for a component that is not registered here,
        // so this acts on leftovers only.
        if (auto* c = dynamic_cast<Collider*>(comp.get())) RemoveCollider(*c);
        else if (auto* b = dynamic_cast<Rigidbody*>(comp.get())) RemoveBody(*b);
        else if (auto* w = dynamic_cast<WheelCollider*>(comp.get())) RemoveWheel(*w);
    }
}

detail::BodyState::~BodyState() = default;

// ---- stepping --------------------------------------------------------------------------------

void PhysicsWorld::FixedStep(float dt) { Step(dt); }

// A dt of 0 brings poses and settings up to date without advancing time; PreStep then skips the
// velocity snapshot and the vehicles.
void PhysicsWorld::SyncTransforms() { PreStep(0); }

// Advances the world by exactly one step. Zero substeps tells Bullet to use dt as it is and not to
// divide it into its own fixed steps. The length is stored before PreStep so that rebuilds made
// later, between steps, use it too.
void PhysicsWorld::Step(float dt) {
    if (dt <= 0) return;
    impl_->fixedDt = dt;
    PreStep(dt);
    impl_->dyn.stepSimulation(dt, 0);
    ++stepCount_;
    PostStep(dt);
}

namespace {

// Rebuilds the compound and all settings from the current scene state. The Bullet body itself is
// kept, and with it its velocity. It leaves the world meanwhile, because adding it again is what
// refreshes its box, group and gravity.
void RebuildBody(btDiscreteDynamicsWorld& dyn, BodyState& bs, float dt) {
    if (!bs.body) return;
    Rigidbody& rb = *bs.owner;
    dyn.removeRigidBody(bs.body.get());
    btTransform frame = BodyFrame(rb);
    // Parts have world poses but the compound wants them relative to the body: with the frame at
    // (0, 2, 0), an unrotated part at (1, 2, 0) becomes a child at (1, 0, 0).
    btTransform inv = frame.inverse();
    auto compound = std::make_unique<btCompoundShape>(true, static_cast<int>(bs.parts.size()));
    for (size_t i = 0; i < bs.parts.size(); ++i) {
        Collider& c = *bs.parts[i];
        ColliderState& s = *c.state();
        // Child i of the compound is parts[i], so the index must be renewed whenever the list
        // changes.
        s.childIndex = static_cast<int>(i);
        compound->addChildShape(inv * detail::ColliderPose(c, s.scale), s.shape.get());
    }
    // The body is pointed at the new compound first; the next line frees the old one.
    bs.body->setCollisionShape(compound.get());
    bs.compound = std::move(compound);
    bs.body->setWorldTransform(frame);
    bs.body->setInterpolationWorldTransform(frame);
    // Bullet reads a kinematic body's pose from its motion state at each step, so this must agree
    // with the transform set above or the body would jump back.
    bs.motion->setWorldTransform(frame);
    // The flag has to be right before addRigidBody, which gives the world's gravity to dynamic
    // bodies that do not carry it.
    if (rb.useGravity) bs.body->setFlags(bs.body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
    else bs.body->setFlags(bs.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    ApplyBodySettings(bs, dt);
    // Later comparisons start from these values, so the rebuild is not mistaken for a change at
    // the next PreStep.
    bs.lastPos = rb.transform().position();
    bs.lastRot = rb.transform().rotation();
    bs.lastScale = rb.transform().lossyScale();
    bs.lastLayer = rb.object().layer();
    bs.settings = {rb.mass, rb.drag, rb.angularDrag, rb.useGravity, rb.isKinematic, rb.freezeRotation, rb.centerOfMass};
    // Queries filter each part by its own layer; the body answers for all of them.
    int group = bs.parts.empty() ? detail::LayerGroup(bs.lastLayer) : 0;
    for (Collider* c : bs.parts) {
        group |= detail::LayerGroup(c->object().layer());
        c->state()->lastLayer = c->object().layer();
    }
    bs.layerGroup = group;
    dyn.addRigidBody(bs.body.get(), group, -1);
    // With the flag set Bullet leaves the body's gravity alone, so a value from before is cleared
    // by hand.
    if (!rb.useGravity) bs.body->setGravity(btVector3(0, 0, 0));
    bs.dirty = false;
    if (!bs.wheels.empty()) bs.wheelsDirty = true;  // connection points are in the body's frame
}

}  // namespace

// Brings one collider's Bullet side in line with the scene. Changed settings or scale rebuild the
// shape and may move the collider between a body and a standalone object. Otherwise a part only
// watches its layer, and a standalone object follows its pose. sdt is the step length used for
// damping if a body is rebuilt.
void PhysicsWorld::SyncCollider(Collider& collider, float sdt) {
    Impl& im = *impl_;
    Collider* c = &collider;
    ColliderState& s = *c->state_;
    if (s.world != this) return;
    // Most colliders never move: when no link of the hierarchy changed since the last look, the
    // pose and scale are as seen then and only the settings need a look.
    const Transform& t = c->transform();
    const uint64_t version = t.poseVersion();
    const bool still = version == s.poseVersion;
    // While still is true, w is left at its default and must not be used; the scale test is
    // guarded, and the pose code comes after the early return.
    const detail::WorldPose w = still ? detail::WorldPose{} : detail::PoseOf(t);
    // The trigger test ignores isTrigger on a controller exactly as BuildShape does; without that,
    // such a controller would be rebuilt at every look.
    if (c->ShapeParams() != s.params || c->center != s.center || (!still && w.scale != s.scale) ||
        (c->isTrigger && !s.controller) != s.trigger) {
        // Forgets the version so that the next call looks at the pose in full, even if no
        // transform has changed by then.
        s.poseVersion = detail::kUnseenPose;
        // Both are read before BuildShape overwrites s.trigger; the branches below need the role
        // the collider had.
        bool wasTrigger = s.trigger;
        BodyState* body = s.body;
        // The object has to leave Bullet before BuildShape replaces the shape it points to.
        if (!body) RemoveStandaloneObject(im.dyn, s);
        BuildShape(*c, s);
        if (body && s.trigger) {  // a body part turned trigger: it goes on its own
            auto& parts = body->parts;
            parts.erase(std::remove(parts.begin(), parts.end(), c), parts.end());
            s.body = nullptr;
            RebuildBody(im.dyn, *body, sdt);
            AddStandaloneObject(im.dyn, *c, s);
        } else if (body) {
            RebuildBody(im.dyn, *body, sdt);
        } else if (wasTrigger && !s.trigger && RegisteredBodyAbove(*c)) {
            // A trigger turned solid below a body joins that body, as AddCollider would have
            // decided.
            Rigidbody* rb = RegisteredBodyAbove(*c);
            s.body = rb->state_.get();
            s.body->parts.push_back(c);
            RebuildBody(im.dyn, *s.body, sdt);
        } else {
            AddStandaloneObject(im.dyn, *c, s);
        }
        return;
    }
    if (s.body) {
        s.poseVersion = version;  // its scale was checked above; the body follows the pose
        if (c->object().layer() != s.lastLayer) {
            s.lastLayer = c->object().layer();
            s.body->dirty = true;  // the body's layer set changes
        }
        return;
    }
    if (!s.object) return;
    if (s.controller && static_cast<CharacterController*>(c)->inCrowd != s.inCrowd) {
        // Joining or leaving a crowd changes what crowd walkers meet there.
        s.inCrowd = !s.inCrowd;
        // Nothing moved, but who can collide here did, so the object's current box is noted as a
        // changed region.
        if (auto* proxy = s.object->getBroadphaseHandle()) im.broadphase.Note(proxy->m_aabbMin, proxy->m_aabbMax);
    }
    int layer = c->object().layer();
    if (layer != s.lastLayer) {
        s.lastLayer = layer;
        // The group is edited on the live proxy, which avoids removing the object and adding it
        // again.
        if (auto* proxy = s.object->getBroadphaseHandle()) proxy->m_collisionFilterGroup = detail::LayerGroup(layer);
    }
    if (still) return;
    const Vec3& p = w.position;
    const Quat& q = w.rotation;
    // A link further up may have changed without altering this world pose; storing the version
    // spares the comparison next time.
    if (p == s.lastPos && q == s.lastRot) {
        s.poseVersion = version;
        return;
    }
    // The version is not stored here, so the pose is looked at again on the next call.
    if (!IsFinite(p) || !IsFinite(q)) return;  // never hand Bullet a broken pose
    s.poseVersion = version;
    s.lastPos = p;
    s.lastRot = q;
    // Placed once after creation stays static; moving again makes it kinematic.
    if (s.handle.kind == Handle::Static && !s.moving && ++s.moves > 1) {
        // The first change of pose raises moves to 1 and leaves the object static; the second
        // raises it to 2 and arrives here.
        s.moving = true;
        if (auto* body = btRigidBody::upcast(s.object.get())) {
            body->setCollisionFlags((body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                                    btCollisionObject::CF_KINEMATIC_OBJECT);
            body->setActivationState(DISABLE_DEACTIVATION);
        }
    }
    const btTransform pose = detail::ColliderPose(w, c->ShapeCenter(), s.scale, s.controller);
    // A character turning on the spot leaves its upright capsule where it was.
    if (s.controller && pose.getOrigin() == s.object->getWorldTransform().getOrigin() &&
        s.object->getWorldTransform().getBasis() == pose.getBasis())
        return;
    s.object->setWorldTransform(pose);
    detail::RefitBox(im.dyn, s);
}

// Pushes scene state into Bullet: colliders first, then bodies, then the data a real step needs.
// The order matters because a part's shape must already have its new scale when its body is
// rebuilt.
void PhysicsWorld::PreStep(float dt) {
    Impl& im = *impl_;
    // A real step trims the log each time; the size limit covers long runs of SyncTransforms with
    // no step between them.
    if (dt > 0 || im.broadphase.log.size() > 4096) im.broadphase.Trim();
    float sdt = dt > 0 ? dt : im.fixedDt;
    // Static, kinematic, trigger and controller objects follow their scene objects. A level's
    // colliders lie all over memory and most only need a look: fetch ahead (the collider eight
    // on, then what the one four on points to) so each look does not wait on memory.
    const std::vector<Collider*>& list = im.colliders;
    // The count is taken once, which relies on SyncCollider neither adding to the collider list
    // nor removing from it.
    for (size_t i = 0, n = list.size(); i < n; ++i) {
        if (i + 8 < n) {
            __builtin_prefetch(list[i + 8]);
            __builtin_prefetch(reinterpret_cast<const char*>(list[i + 8]) + 64);
        }
        if (i + 4 < n) {
            __builtin_prefetch(list[i + 4]->state_.get());
            __builtin_prefetch(&list[i + 4]->object().transform());
        }
        SyncCollider(*list[i], sdt);
    }
    // Bodies: rebuild what changed, follow or teleport to moved objects.
    for (Rigidbody* rb : im.bodies) {
        BodyState& bs = *rb->state_;
        const Transform& t = rb->transform();
        // Scale affects the parts' offsets and the centre of mass, so a change needs the full
        // rebuild.
        if (t.lossyScale() != bs.lastScale) bs.dirty = true;
        if (!bs.dirty && !ApplyLightSettings(bs, sdt)) bs.dirty = true;
        if (bs.dirty) {
            RebuildBody(im.dyn, bs, sdt);
            continue;
        }
        // A body with parts takes its group from their layers, so its own layer matters only while
        // it has none.
        if (rb->object().layer() != bs.lastLayer && bs.parts.empty()) {
            RebuildBody(im.dyn, bs, sdt);
            continue;
        }
        Vec3 p = t.position();
        Quat q = t.rotation();
        if (!IsFinite(p) || !IsFinite(q)) continue;  // never hand Bullet a broken pose
        // Compared before a target replaces p or q, so that moved means a change made on the
        // transform itself.
        bool moved = p != bs.lastPos || q != bs.lastRot;
        if (rb->isKinematic) {
            // A target may set the position, the rotation or both; the half without one keeps the
            // transform's value.
            if (bs.hasTargetPos) p = bs.targetPos;
            if (bs.hasTargetRot) q = bs.targetRot;
            if (moved || bs.hasTargetPos || bs.hasTargetRot) {
                Vec3 com = rb->centerOfMass * t.lossyScale();
                // Passing the pose through the motion state lets Bullet work out a velocity from
                // the distance covered, so a kinematic body pushes and carries what it touches.
                bs.motion->setWorldTransform(MakeBt(p + q * com, q));
                // With a target, the transform has not moved yet; PostStep places it and records
                // the pose then.
                if (!bs.hasTargetPos && !bs.hasTargetRot) {
                    bs.lastPos = p;
                    bs.lastRot = q;
                }
            }
        } else if (moved) {
            // A dynamic body moved by scene code is teleported: pose and box are set directly, and
            // its velocity is kept.
            btTransform frame = BodyFrame(*rb);
            bs.body->setWorldTransform(frame);
            bs.body->setInterpolationWorldTransform(frame);
            bs.body->activate(true);
            im.dyn.updateSingleAabb(bs.body.get());
            bs.lastPos = p;
            bs.lastRot = q;
        }
    }
    if (dt > 0) {
        for (Rigidbody* rb : im.bodies) {
            BodyState& bs = *rb->state_;
            // PostStep needs these for the relative velocity in collision messages.
            bs.preLinear = bs.body->getLinearVelocity();
            bs.preAngular = bs.body->getAngularVelocity();
        }
        detail::PrepareVehicles(im, dt);
    }
}

// Carries the results of a step back to the scene: body poses first, then trigger overlaps and
// contacts, and messages last, once all state is final.
void PhysicsWorld::PostStep(float dt) {
    Impl& im = *impl_;
    // Dynamic bodies move their objects; kinematic ones with a target land on it.
    std::vector<std::pair<int, Rigidbody*>> writes;
    writes.reserve(im.bodies.size());
    for (Rigidbody* rb : im.bodies) {
        BodyState& bs = *rb->state_;
        Transform& t = rb->transform();
        if (rb->isKinematic) {
            if (bs.hasTargetPos || bs.hasTargetRot) {
                if (bs.hasTargetPos) t.SetPosition(bs.targetPos);
                if (bs.hasTargetRot) t.SetRotation(bs.targetRot);
                bs.hasTargetPos = bs.hasTargetRot = false;
                bs.lastPos = t.position();
                bs.lastRot = t.rotation();
            }
            continue;
        }
        // A sleeping body has not moved. Leaving its transform unwritten also keeps its pose
        // version, so its colliders stay cheap to check.
        if (!bs.body->isActive()) continue;
        int depth = 0;
        for (Transform* p = t.parent(); p; p = p->parent()) ++depth;
        writes.push_back({depth, rb});
    }
    // Parents first: a body below another body sets its world pose after its parent moved.
    std::sort(writes.begin(), writes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [depth, rb] : writes) {
        BodyState& bs = *rb->state_;
        Transform& t = rb->transform();
        const btTransform& xf = bs.body->getWorldTransform();
        Quat q = FromBt(xf.getRotation());
        Vec3 com = rb->centerOfMass * t.lossyScale();
        // Reverses BodyFrame: an unrotated body at (0, 2, 0) with a scaled offset of (0, 1, 0)
        // puts its object at (0, 1, 0).
        t.SetPositionAndRotation(FromBt(xf.getOrigin()) - q * com, q);
        // Read back from the transform, because going through a parent can round the values, and
        // the difference would look like a move at the next PreStep.
        bs.lastPos = t.position();
        bs.lastRot = t.rotation();
    }

    detail::ReadVehicles(im, dt);

    // Triggers: exact overlaps of each trigger with what its ghost sees.
    std::map<Impl::Key, std::pair<Ref<Collider>, Ref<Collider>>> nowTriggers;
    for (Collider* c : im.colliders) {
        ColliderState& s = *c->state_;
        if (s.handle.kind != Handle::Trigger || !s.object) continue;
        auto* ghost = static_cast<btGhostObject*>(s.object.get());
        for (int i = 0; i < ghost->getNumOverlappingObjects(); ++i) {
            btCollisionObject* other = ghost->getOverlappingObject(i);
            auto* h = static_cast<const Handle*>(other->getUserPointer());
            // At least one side has to be mobile, and objects without a handle are ignored.
            if (!h || !(s.handle.mobile || h->mobile)) continue;
            AnyContact cb;
            cb.me = ghost;
            // The ghost's list comes from boxes, padded ones included, so the exact shapes are
            // tested here. The other side may be a compound, and each child that was hit is
            // resolved to its own collider.
            im.dyn.contactPairTest(ghost, other, cb);
            for (int child : cb.otherChildren) {
                Collider* oc = detail::ResolveCollider(other, child);
                if (!oc || oc == c) continue;
                // A key already present is left as it is, so finding a pair again adds nothing.
                nowTriggers.emplace(Impl::MakeKey(c, oc), std::make_pair(Ref<Collider>(c), Ref<Collider>(oc)));
            }
        }
    }
    // Contacts between solid colliders where a dynamic body takes part.
    std::map<Impl::Key, detail::ContactInfo> nowContacts;
    int n = im.dispatcher.getNumManifolds();
    for (int i = 0; i < n; ++i) {
        btPersistentManifold* m = im.dispatcher.getManifoldByIndexInternal(i);
        if (m->getNumContacts() == 0) continue;
        const btCollisionObject* a = m->getBody0();
        const btCollisionObject* b = m->getBody1();
        if (IsTriggerObject(a) || IsTriggerObject(b)) continue;
        // A kinematic body does not count as dynamic, so two kinematic bodies, or one against
        // static geometry, raise no messages.
        bool dynA = !a->isStaticOrKinematicObject() && detail::ResolveBody(a);
        bool dynB = !b->isStaticOrKinematicObject() && detail::ResolveBody(b);
        if (!dynA && !dynB) continue;
        for (int k = 0; k < m->getNumContacts(); ++k) {
            const btManifoldPoint& cp = m->getContactPoint(k);
            // Bullet also keeps points where the surfaces are still slightly apart. A gap of 0.02
            // is skipped here, while a penetration of -0.003 counts.
            if (cp.getDistance() > 0.01f) continue;
            Collider* ca = detail::ResolveCollider(a, cp.m_index0);
            Collider* cb = detail::ResolveCollider(b, cp.m_index1);
            if (!ca || !cb) continue;
            auto key = Impl::MakeKey(ca, cb);
            // The first point that qualifies speaks for the pair; later ones are ignored.
            if (nowContacts.count(key)) continue;
            detail::ContactInfo info;
            info.a = ca;
            info.b = cb;
            info.point = FromBt(cp.getPositionWorldOnB());
            info.normalOnB = FromBt(cp.m_normalWorldOnB);
            // Velocities from before the step: the solver has already stopped the impact.
            auto velocityAt = [](const btCollisionObject* co, const btVector3& p) {
                // Velocity at a point is the linear part plus spin crossed with the arm: a spin of
                // (0, 0, 2) at an arm of (1, 0, 0) adds (0, 2, 0). Anything that is not a body,
                // controllers included, counts as standing still.
                auto* h = static_cast<const Handle*>(co->getUserPointer());
                auto* body = btRigidBody::upcast(co);
                if (!h || h->kind != Handle::Body || !body) return Vec3(0);
                return FromBt(h->body->preLinear + h->body->preAngular.cross(p - body->getCenterOfMassPosition()));
            };
            info.relVelAminusB = velocityAt(a, cp.getPositionWorldOnA()) - velocityAt(b, cp.getPositionWorldOnB());
            nowContacts.emplace(key, std::move(info));
        }
    }

    // Work out the messages first, then deliver: receivers may change the world.
    struct TriggerEvent {
        const char* name;
        Ref<Collider> self, other;
    };
    std::vector<TriggerEvent> triggerEvents;
    // Each pair yields two events so that both sides hear about the other.
    for (auto& [key, refs] : nowTriggers) {
        bool existed = im.triggerPairs.count(key) != 0;
        const char* name = existed ? "OnTriggerStay" : "OnTriggerEnter";
        triggerEvents.push_back({name, refs.first, refs.second});
        triggerEvents.push_back({name, refs.second, refs.first});
    }
    // Pairs of removed colliders were already erased by RemoveCollider, so what is missing now has
    // really separated.
    for (auto& [key, refs] : im.triggerPairs)
        if (!nowTriggers.count(key)) {
            triggerEvents.push_back({"OnTriggerExit", refs.first, refs.second});
            triggerEvents.push_back({"OnTriggerExit", refs.second, refs.first});
        }
    struct CollisionEvent {
        const char* name;
        Ref<Collider> self;
        Collision info;
        Ref<Collider> other;
    };
    std::vector<CollisionEvent> collisionEvents;
    auto addCollision = [&](const char* name, const detail::ContactInfo& ci) {
        Collider* a = ci.a.get();
        Collider* b = ci.b.get();
        if (!a || !b) return;
        // Bullet's normal on B points toward A, so A receives it unchanged and B receives it
        // negated. If A falls at (0, -5, 0) onto a resting B, A is told (0, 5, 0) and B is told
        // (0, -5, 0).
        Collision toA{b, &b->object(), b->attachedRigidbody(), ci.point, ci.normalOnB, -ci.relVelAminusB};
        Collision toB{a, &a->object(), a->attachedRigidbody(), ci.point, -ci.normalOnB, ci.relVelAminusB};
        collisionEvents.push_back({name, ci.a, toA, ci.b});
        collisionEvents.push_back({name, ci.b, toB, ci.a});
    };
    for (auto& [key, ci] : nowContacts)
        if (!im.contactPairs.count(key)) addCollision("OnCollisionEnter", ci);
    // The map was replaced at the previous step, so an exit message carries the contact data from
    // the last step in which the two touched.
    for (auto& [key, ci] : im.contactPairs)
        if (!nowContacts.count(key)) addCollision("OnCollisionExit", ci);
    // Stored before any message goes out, so a receiver that removes a collider edits the current
    // maps while the event lists stay intact.
    im.triggerPairs = std::move(nowTriggers);
    im.contactPairs = std::move(nowContacts);

    auto deliver = [&](Collider& self, const char* name, const auto& arg) {
        SceneObject& o = self.object();
        // The body is looked up before the first message, since that message may destroy the
        // collider.
        Rigidbody* rb = self.attachedRigidbody();
        Ref<SceneObject> bodyObj(rb && &rb->object() != &o ? &rb->object() : nullptr);
        world_.SendMessage(o, name, arg);
        if (SceneObject* b = bodyObj.get()) world_.SendMessage(*b, name, arg);  // may be gone by now
    };
    for (auto& e : triggerEvents) {
        Collider* self = e.self.get();
        Collider* other = e.other.get();
        // Either side may have been destroyed by an earlier message in this loop.
        if (!self || !other) continue;
        deliver(*self, e.name, other);
    }
    for (auto& e : collisionEvents) {
        Collider* self = e.self.get();
        // e.info holds raw pointers to the other collider and its object, so the Ref is checked
        // before they are handed out.
        if (!self || !e.other) continue;
        deliver(*self, e.name, e.info);
    }
}

}  // namespace vantor::physics
