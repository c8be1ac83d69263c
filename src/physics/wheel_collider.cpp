/*
 * Simulates the wheels of each body as one Bullet raycast vehicle and copies the results back into
 * the wheel components. Enabling or disabling a wheel updates the world's list and the list in its
 * body's BodyState, and marks that state dirty so the vehicle is built again. PrepareVehicles must
 * run before the physics step: it rebuilds dirty vehicles, loads the wheel settings and applies
 * the wheel impulses. ReadVehicles then fills in speed, pose and ground contact, which the
 * accessors return until the next read. The wheel lists hold plain pointers, so a wheel has to be
 * removed before it is destroyed.
 */
#include "physics/wheel_collider.h"

#include <algorithm>
#include <cmath>

#include "engine/world.h"
#include "physics/physics_world.h"
#include "physics/physics_world_impl.h"

namespace vantor::physics {

using detail::BodyState;

void WheelCollider::OnEnable() { PhysicsWorld::Get(world()).AddWheel(*this); }
void WheelCollider::OnDisable() {
    if (auto* pw = world().GetSystem<PhysicsWorld>()) pw->RemoveWheel(*this);
}

// Leaves `hit` untouched when the wheel is in the air, so the caller must check the result before
// reading it.
bool WheelCollider::GetGroundHit(WheelHit& hit) const {
    if (!grounded_) return false;
    hit = hit_;
    return true;
}

void WheelCollider::GetWorldPose(Vec3& position, Quat& rotation) const {
    if (body_) {
        position = posePos_;
        rotation = poseRot_;
    } else {
        // Without a body no suspension is simulated, so the wheel is shown at full extension: 0.3
        // below its object along the object's down direction for a suspensionDistance of 0.3.
        position = transform().position() - transform().up() * suspensionDistance;
        rotation = transform().rotation();
    }
}

void PhysicsWorld::AddWheel(WheelCollider& w) {
    // The registered_ flag makes a second call harmless; without it the wheel would be listed
    // twice and simulated as two wheels.
    if (w.registered_) return;
    w.registered_ = true;
    impl_->wheels.push_back(&w);
    Rigidbody* rb = w.object().GetComponentInParent<Rigidbody>();
    // Only a body that already has its state in this same world takes the wheel here. Otherwise
    // the wheel is just put in the world's list and body_ stays as it was.
    if (rb && rb->state_ && rb->state_->world == this) {
        w.body_ = rb;
        rb->state_->wheels.push_back(&w);
        rb->state_->wheelsDirty = true;
    }
}

void PhysicsWorld::RemoveWheel(WheelCollider& w) {
    if (!w.registered_) return;
    w.registered_ = false;
    auto& list = impl_->wheels;
    list.erase(std::remove(list.begin(), list.end(), &w), list.end());
    if (w.body_ && w.body_->state_) {
        auto& ws = w.body_->state_->wheels;
        ws.erase(std::remove(ws.begin(), ws.end(), &w), ws.end());
        w.body_->state_->wheelsDirty = true;
        // The vehicle reads this wheel; drop it now, it is rebuilt before the next step.
        w.body_->state_->vehicle.reset();
    }
    w.body_ = nullptr;
    // Clearing the flag makes GetGroundHit return false, so the old hit_ with its collider pointer
    // is no longer handed out.
    w.grounded_ = false;
    w.rpm_ = 0;
}

namespace detail {

// Casts the wheels' rays against everything solid except the car's own colliders.
struct VehicleRaycaster : btVehicleRaycaster {
    btDiscreteDynamicsWorld* dyn = nullptr;
    const btCollisionObject* chassis = nullptr;
    SceneObject* root = nullptr;
    // Bullet casts one ray per wheel in wheel order, so entry i belongs to wheel i. Both lists
    // must be cleared before each updateVehicle, or ReadVehicles would pair wheels with old hits.
    std::vector<const btCollisionObject*> hits;  // per call, in wheel order
    std::vector<int> hitChildren;

    struct Callback : btCollisionWorld::ClosestRayResultCallback {
        const VehicleRaycaster* owner;
        int child = -1;
        Callback(const btVector3& a, const btVector3& b, const VehicleRaycaster* o)
            : ClosestRayResultCallback(a, b), owner(o) {}
        // Leaves out the chassis, objects without contact response, and colliders that share the
        // chassis's root object, even when these belong to another body. Whatever remains still
        // has to pass Bullet's own filter.
        bool needsCollision(btBroadphaseProxy* proxy) const override {
            auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
            if (co == owner->chassis) return false;
            if (co->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) return false;
            if (auto* h = static_cast<const Handle*>(co->getUserPointer()); h && h->collider && owner->root &&
                                                                             &h->collider->object().root() == owner->root)
                return false;
            return ClosestRayResultCallback::needsCollision(proxy);
        }
        btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool world) override {
            // Bullet reports a hit only when it is nearer than the last one, so the value left at
            // the end belongs to the closest hit. For a compound shape this index is the child,
            // which ResolveCollider needs later; -1 means no part was given.
            child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
            return ClosestRayResultCallback::addSingleResult(r, world);
        }
    };

    void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override {
        Callback cb(from, to, this);
        dyn->rayTest(from, to, cb);
        // A miss is recorded too, as null, to keep the list in step with the wheel indices.
        hits.push_back(cb.hasHit() ? cb.m_collisionObject : nullptr);
        hitChildren.push_back(cb.child);
        if (!cb.hasHit()) return nullptr;
        result.m_hitPointInWorld = cb.m_hitPointWorld;
        result.m_hitNormalInWorld = cb.m_hitNormalWorld;
        result.m_hitNormalInWorld.normalize();
        result.m_distFraction = cb.m_closestHitFraction;
        // The friction solver needs a rigid body on the other side; solid non-bodies are fixed.
        if (auto* rb = const_cast<btRigidBody*>(btRigidBody::upcast(cb.m_collisionObject))) return rb;
        return &btTypedConstraint::getFixedBody();
    }
};

// Defined here because VehicleRaycaster is a complete type only in this file, and destroying the
// unique_ptr to it needs the complete type.
Vehicle::~Vehicle() = default;

namespace {

// Starts from nothing each time: the old vehicle goes first, and a body without wheels ends up
// with none. If the Bullet body does not exist yet, the dirty flag is cleared all the same, but
// PrepareVehicles tries again because wheels are waiting without a vehicle.
void BuildVehicle(PhysicsWorld::Impl& im, BodyState& bs) {
    bs.vehicle.reset();
    bs.wheelsDirty = false;
    if (bs.wheels.empty() || !bs.body) return;
    auto v = std::make_unique<Vehicle>();
    v->dyn = &im.dyn;
    v->raycaster = std::make_unique<VehicleRaycaster>();
    v->raycaster->dyn = &im.dyn;
    v->raycaster->chassis = bs.body.get();
    v->raycaster->root = &bs.owner->object().root();
    v->vehicle = std::make_unique<btRaycastVehicle>(v->tuning, bs.body.get(), v->raycaster.get());
    v->vehicle->setCoordinateSystem(0, 1, 2);
    btTransform inv = bs.body->getWorldTransform().inverse();
    for (WheelCollider* w : bs.wheels) {
        // The mounting point is stored in chassis space at build time. Moving the wheel's object
        // relative to the body later has no effect until the vehicle is rebuilt.
        btVector3 cp = inv * ToBt(w->transform().position());
        btRaycastVehicle::btVehicleTuning t;
        t.m_maxSuspensionTravelCm = std::max(w->suspensionDistance, 0.01f) * 100.0f;
        t.m_maxSuspensionForce = 1e7f;
        btWheelInfo& info = v->vehicle->addWheel(cp, btVector3(0, -1, 0), btVector3(-1, 0, 0),
                                                 std::max(w->suspensionDistance, 0.01f), std::max(w->radius, 0.01f),
                                                 t, false);
        (void)info;
        // Added in the same order as Bullet's wheels, so one index serves this list, getWheelInfo
        // and the raycaster's hits.
        v->wheels.push_back(w);
    }
    // Not a Bullet action: the wheels push before the step (see PrepareVehicles).
    bs.body->setActivationState(DISABLE_DEACTIVATION);
    bs.vehicle = std::move(v);
}

}  // namespace

void PrepareVehicles(PhysicsWorld::Impl& im, float /*dt*/) {
    for (Rigidbody* rb : im.bodies) {
        BodyState& bs = *rb->state();
        if (bs.wheelsDirty || (!bs.vehicle && !bs.wheels.empty())) BuildVehicle(im, bs);
        if (!bs.vehicle) continue;
        Vehicle& v = *bs.vehicle;
        // The floor keeps the divisions below finite for a massless body. With a spring of 35000
        // and a mass of 1400 the stiffness becomes 25, which Bullet turns back into 35000 N per
        // metre.
        float mass = std::max(rb->mass, 1e-3f);
        v.raycaster->hits.clear();
        v.raycaster->hitChildren.clear();
        for (size_t i = 0; i < v.wheels.size(); ++i) {
            WheelCollider& w = *v.wheels[i];
            btWheelInfo& info = v.vehicle->getWheelInfo(static_cast<int>(i));
            float r = std::max(w.radius, 0.01f);
            // Settings are copied before every step, so changes to radius, spring or friction take
            // effect without a rebuild.
            info.m_wheelsRadius = r;
            info.m_suspensionRestLength1 = std::max(w.suspensionDistance, 0.01f);
            info.m_maxSuspensionTravelCm = info.m_suspensionRestLength1 * 100.0f;
            // Bullet multiplies spring and damper by the chassis mass.
            info.m_suspensionStiffness = w.suspensionSpring.spring / mass;
            info.m_wheelsDampingCompression = w.suspensionSpring.damper / mass;
            info.m_wheelsDampingRelaxation = w.suspensionSpring.damper / mass;
            info.m_frictionSlip = std::max(w.forwardFriction, 0.0f);
            info.m_maxSuspensionForce = 1e7f;
            info.m_rollInfluence = 0.1f;
            float steer = std::isfinite(w.steerAngle) ? glm::radians(w.steerAngle) : 0.0f;
            v.vehicle->setSteeringValue(steer, static_cast<int>(i));
            // A torque that is not finite counts as zero, since a NaN here would spread into the
            // chassis velocity. Dividing by the radius gives the force at the ground: 300 N·m on a
            // 0.5 m wheel is 600 N.
            float torque = std::isfinite(w.motorTorque) ? w.motorTorque : 0.0f;
            v.vehicle->applyEngineForce(torque / r, static_cast<int>(i));
            // Negative brake torque counts as none. As an example, 1000 N·m on a 0.5 m wheel with
            // a step of 0.02 s allows an impulse of 40 N·s.
            float brake = std::isfinite(w.brakeTorque) ? std::max(w.brakeTorque, 0.0f) : 0.0f;
            // Bullet's brake is the largest rolling impulse per step.
            v.vehicle->setBrake(brake / r * im.fixedDt, static_cast<int>(i));
        }
        // Suspension and tyre impulses go in before the step, so the step's gravity and the
        // springs meet in the same integration (a car at rest then reads zero velocity).
        v.vehicle->updateVehicle(im.fixedDt);
    }
}

void ReadVehicles(PhysicsWorld::Impl& im, float dt) {
    for (Rigidbody* rb : im.bodies) {
        BodyState& bs = *rb->state();
        if (!bs.vehicle) continue;
        Vehicle& v = *bs.vehicle;
        btRigidBody& chassis = *bs.body;
        for (size_t i = 0; i < v.wheels.size(); ++i) {
            WheelCollider& w = *v.wheels[i];
            int idx = static_cast<int>(i);
            btWheelInfo& info = v.vehicle->getWheelInfo(idx);
            // Turns radians per step into revolutions per minute: 0.2 rad in 0.02 s is 10 rad/s,
            // or about 95.5 rpm. A zero dt gives 0 instead of a division by zero.
            w.rpm_ = dt > 0 ? info.m_deltaRotation / dt * 60.0f / (2.0f * glm::pi<float>()) : 0.0f;
            w.grounded_ = info.m_raycastInfo.m_isInContact;
            // The wheel's pose from the suspension length of this step (this clears the
            // contact flag Bullet keeps, so it is read first and restored).
            v.vehicle->updateWheelTransform(idx, false);
            info.m_raycastInfo.m_isInContact = w.grounded_;
            const btTransform& wt = v.vehicle->getWheelTransformWS(idx);
            w.posePos_ = FromBt(wt.getOrigin());
            w.poseRot_ = FromBt(wt.getRotation());
            if (!w.grounded_) {
                w.hit_ = WheelHit{};
                continue;
            }
            WheelHit h;
            // The raycaster hands Bullet a shared fixed body for ground that is no rigid body, so
            // the object really hit is taken from its own list.
            const btCollisionObject* ground = i < v.raycaster->hits.size() ? v.raycaster->hits[i] : nullptr;
            int child = i < v.raycaster->hitChildren.size() ? v.raycaster->hitChildren[i] : -1;
            h.collider = ground ? ResolveCollider(ground, child) : nullptr;
            h.point = FromBt(info.m_raycastInfo.m_contactPointWS);
            h.normal = FromBt(info.m_raycastInfo.m_contactNormalWS);
            btVector3 axle = info.m_raycastInfo.m_wheelAxleWS;  // points to the left
            // Perpendicular to both axle and normal, so it lies in the ground plane. On flat
            // ground an axle of (-1, 0, 0) and a normal of (0, 1, 0) give (0, 0, -1), which the
            // negation turns into +z. The dot product below then makes sure it points the way the
            // chassis faces.
            btVector3 fwd = axle.cross(info.m_raycastInfo.m_contactNormalWS);
            if (fwd.length2() > 0) fwd.normalize();
            fwd = -fwd;
            if (fwd.dot(chassis.getWorldTransform().getBasis().getColumn(2)) < 0) fwd = -fwd;
            btVector3 side = -axle;
            h.forwardDir = FromBt(fwd);
            h.sidewaysDir = FromBt(side);
            h.force = info.m_wheelsSuspensionForce;
            // Velocity of the chassis at the contact point, including its spin; the offset is
            // measured from the centre of mass.
            btVector3 vel = chassis.getVelocityInLocalPoint(info.m_raycastInfo.m_contactPointWS - chassis.getCenterOfMassPosition());
            h.sidewaysSlip = vel.dot(side);
            // Bullet's skid value is 1 at full grip and falls as the tyre slides, so 0.25 reads as
            // a slip of 0.75.
            h.forwardSlip = 1.0f - std::clamp(static_cast<float>(info.m_skidInfo), 0.0f, 1.0f);
            w.hit_ = h;
        }
    }
}

}  // namespace detail
}  // namespace vantor::physics
