/*
 * Answers ray, sphere-sweep and sphere-overlap queries against the Bullet world and maps what was
 * hit back to colliders and bodies. Rays and sweeps pass through RayEnds, which checks and caps
 * the input, and then through a callback that filters twice: whole objects by their group, then
 * the part of a body that was hit by its own layer. Overlaps take candidates from the broadphase
 * by bounding box and test each one exactly where a formula exists, otherwise with a contact test.
 * That contact test moves a probe object shared by the whole world, so an overlap query writes to
 * shared state although it is const.
 */
#include <algorithm>
#include <cmath>

#include "physics/physics_world.h"
#include "physics/physics_world_impl.h"

namespace vantor::physics {

using detail::Handle;
using detail::IsTriggerObject;
using detail::AnyContact;

namespace {

// Also stands in for an infinite distance, since Bullet needs a finite end point.
constexpr float kMaxRayLength = 1e5f;

// Keeps the nearest accepted hit. Each one lowers m_closestHitFraction, so Bullet passes over
// anything farther along the ray.
struct ClosestRay : btCollisionWorld::RayResultCallback {
    bool ignoreTriggers = false;
    btVector3 normal{0, 0, 0};
    int childIndex = -1;
    // Replaces Bullet's two-way test: just the object's group is held against the query's mask, so
    // what the object itself collides with has no say here.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (!(proxy->m_collisionFilterGroup & m_collisionFilterMask)) return false;
        if (ignoreTriggers && IsTriggerObject(static_cast<const btCollisionObject*>(proxy->m_clientObject))) return false;
        return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        // For a compound shape Bullet puts the child's index in m_triangleIndex, which is how the
        // part of a body is found later.
        int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        // A body passes the group test as a whole, so the part that was hit is checked here.
        // Returning the fraction unchanged lets the ray carry on to whatever lies behind a
        // rejected part.
        if (!detail::PartInMask(r.m_collisionObject, child, m_collisionFilterMask)) return m_closestHitFraction;
        m_closestHitFraction = r.m_hitFraction;
        m_collisionObject = r.m_collisionObject;
        // Depending on the shape, Bullet gives the normal in the object's space; it is then turned
        // by the object's rotation.
        normal = normalInWorldSpace ? r.m_hitNormalLocal : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        childIndex = child;
        return r.m_hitFraction;
    }
};

// Gathers hits along the whole ray. It never lowers m_closestHitFraction, so a near hit does not
// hide a farther one.
struct AllRay : btCollisionWorld::RayResultCallback {
    struct Hit {
        const btCollisionObject* object;
        int childIndex;
        float fraction;
        btVector3 normal;
    };
    bool ignoreTriggers = false;
    std::vector<Hit> hits;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (!(proxy->m_collisionFilterGroup & m_collisionFilterMask)) return false;
        if (ignoreTriggers && IsTriggerObject(static_cast<const btCollisionObject*>(proxy->m_clientObject))) return false;
        return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        m_collisionObject = r.m_collisionObject;
        btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        Handle::Kind kind = Handle::Static;
        if (auto* h = static_cast<const Handle*>(r.m_collisionObject->getUserPointer())) kind = h->kind;
        // Outside bodies the index would be a triangle of the shape. Using -1 there gives all
        // triangles of one object the same key, so the loop below can merge them.
        int child = (kind == Handle::Body && r.m_localShapeInfo) ? r.m_localShapeInfo->m_triangleIndex : -1;
        if (kind == Handle::Body && !detail::PartInMask(r.m_collisionObject, child, m_collisionFilterMask))
            return m_closestHitFraction;
        // One hit per collider: a mesh-like shape (terrain) reports each triangle it crosses.
        for (auto& h : hits)
            if (h.object == r.m_collisionObject && h.childIndex == child) {
                // Triangles need not arrive nearest first, so the smaller fraction replaces the
                // stored one: 0.6 followed by 0.4 leaves 0.4 and its normal.
                if (r.m_hitFraction < h.fraction) {
                    h.fraction = r.m_hitFraction;
                    h.normal = n;
                }
                return m_closestHitFraction;
            }
        hits.push_back({r.m_collisionObject, child, r.m_hitFraction, n});
        return m_closestHitFraction;  // keep going: every hit counts
    }
};

// The sweep counterpart of ClosestRay, with the same two filters. It also keeps the contact point,
// which for a swept sphere does not lie on the line its centre follows.
struct ClosestSweep : btCollisionWorld::ConvexResultCallback {
    bool ignoreTriggers = false;
    const btCollisionObject* hitObject = nullptr;
    int childIndex = -1;
    btVector3 point{0, 0, 0}, normal{0, 0, 0};
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (!(proxy->m_collisionFilterGroup & m_collisionFilterMask)) return false;
        if (ignoreTriggers && IsTriggerObject(static_cast<const btCollisionObject*>(proxy->m_clientObject))) return false;
        return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        if (!detail::PartInMask(r.m_hitCollisionObject, child, m_collisionFilterMask)) return m_closestHitFraction;
        m_closestHitFraction = r.m_hitFraction;
        hitObject = r.m_hitCollisionObject;
        // Despite the name, Bullet reports this point in world space, so unlike the normal it
        // needs no transform.
        point = r.m_hitPointLocal;
        normal = normalInWorldSpace ? r.m_hitNormalLocal : hitObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        childIndex = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        return r.m_hitFraction;
    }
};

// Squared distance from p to the segment [a, b].
float SegmentDistance2(const btVector3& p, const btVector3& a, const btVector3& b) {
    btVector3 ab = b - a;
    float len2 = ab.length2();
    // Clamping keeps the nearest point on the segment. With a = (0, -1, 0), b = (0, 1, 0) and p =
    // (3, 5, 0), t is 12 / 4 = 3, cut to 1, so b is nearest and the result is 9 + 16 = 25. A
    // segment of no length uses t = 0, which avoids dividing by zero.
    float t = len2 > 0 ? std::clamp((p - a).dot(ab) / len2, 0.0f, 1.0f) : 0.0f;
    return (p - (a + ab * t)).length2();
}

// Exact sphere test against simple shapes; -1 when the shape needs the general test.
int SphereTouches(const btCollisionShape* shape, const btTransform& xf, const btVector3& c, float r) {
    switch (shape->getShapeType()) {
        case SPHERE_SHAPE_PROXYTYPE: {
            // Comparing squares saves a root, and exact touching counts as an overlap: radii 0.5
            // and 1 meet up to a squared distance of 2.25.
            float R = static_cast<const btSphereShape*>(shape)->getRadius() + r;
            return (c - xf.getOrigin()).length2() <= R * R ? 1 : 0;
        }
        case BOX_SHAPE_PROXYTYPE: {
            // In the box's own frame its sides line up with the axes, so clamping the centre to
            // the half extents gives the nearest point of the box. A centre inside the box clamps
            // to itself, at distance 0, and counts as touching.
            btVector3 local = xf.invXform(c);
            btVector3 h = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
            btVector3 q(std::clamp(local.x(), -h.x(), h.x()), std::clamp(local.y(), -h.y(), h.y()),
                        std::clamp(local.z(), -h.z(), h.z()));
            return (local - q).length2() <= r * r ? 1 : 0;
        }
        case CAPSULE_SHAPE_PROXYTYPE: {
            auto* cap = static_cast<const btCapsuleShape*>(shape);
            btVector3 axis(0, 0, 0);
            // Half the distance between the cap centres, without the caps, so the capsule's radius
            // is added to the sphere's below.
            axis[cap->getUpAxis()] = cap->getHalfHeight();
            btVector3 local = xf.invXform(c);
            float R = cap->getRadius() + r;
            return SegmentDistance2(local, -axis, axis) <= R * R ? 1 : 0;
        }
        default:
            return -1;
    }
}

// Collects objects whose broadphase boxes meet the query box. That is only a first cut, and each
// candidate still needs a test against its real shape.
struct CollectProxies : btBroadphaseAabbCallback {
    std::vector<btCollisionObject*>* out;
    uint32_t mask;
    bool ignoreTriggers;
    bool process(const btBroadphaseProxy* proxy) override {
        if (!(static_cast<uint32_t>(proxy->m_collisionFilterGroup) & mask)) return true;
        auto* co = static_cast<btCollisionObject*>(proxy->m_clientObject);
        if (ignoreTriggers && IsTriggerObject(co)) return true;
        out->push_back(co);
        return true;
    }
};

}  // namespace

namespace {

void FillHit(RaycastHit& out, const btCollisionObject* co, int child, const btVector3& from, const btVector3& to,
             float fraction, const btVector3& normal) {
    // The point is rebuilt from the fraction, so `from` and `to` must be the ends the ray was cast
    // with. A fraction of 0.25 on a 10 m ray gives a distance of 2.5.
    btVector3 p = from.lerp(to, fraction);
    out.collider = detail::ResolveCollider(co, child);
    out.object = out.collider ? &out.collider->object() : nullptr;
    out.rigidbody = detail::ResolveBody(co);
    out.point = FromBt(p);
    btVector3 n = normal;
    // A zero normal stays zero, since normalizing it would divide by zero.
    if (n.length2() > 0) n.normalize();
    out.normal = FromBt(n);
    out.distance = (p - from).length();
}

bool RayEnds(const Vec3& origin, const Vec3& direction, float maxDistance, btVector3& from, btVector3& to) {
    float len = glm::length(direction);
    // Written as negated comparisons so that NaN is refused too; `len <= 0` would let it through.
    // An infinite maxDistance passes and is capped on the next line.
    if (!(len > 0) || !std::isfinite(len) || !IsFinite(origin) || !(maxDistance > 0)) return false;
    float dist = std::isfinite(maxDistance) ? std::min(maxDistance, kMaxRayLength) : kMaxRayLength;
    from = ToBt(origin);
    // The direction's length does not matter: (0, 0, 2) with a maxDistance of 5 ends 5 units away,
    // not 10.
    to = ToBt(origin + direction / len * dist);
    return true;
}

}  // namespace

bool PhysicsWorld::Raycast(const Vec3& origin, const Vec3& direction, RaycastHit& hit, float maxDistance,
                           uint32_t layerMask, QueryTriggers triggers) const {
    btVector3 from, to;
    if (!RayEnds(origin, direction, maxDistance, from, to)) return false;
    ClosestRay cb;
    cb.m_collisionFilterMask = static_cast<int>(layerMask);
    cb.ignoreTriggers = triggers == QueryTriggers::Ignore;
    impl_->dyn.rayTest(from, to, cb);
    if (!cb.hasHit()) return false;
    FillHit(hit, cb.m_collisionObject, cb.childIndex, from, to, cb.m_closestHitFraction, cb.normal);
    // By now `hit` has been written even if no collider could be resolved, so callers must go by
    // the return value.
    return hit.collider != nullptr;
}

bool PhysicsWorld::Raycast(const Vec3& origin, const Vec3& direction, float maxDistance, uint32_t layerMask,
                           QueryTriggers triggers) const {
    RaycastHit hit;
    return Raycast(origin, direction, hit, maxDistance, layerMask, triggers);
}

size_t PhysicsWorld::RaycastAll(const Vec3& origin, const Vec3& direction, std::vector<RaycastHit>& out,
                                float maxDistance, uint32_t layerMask, QueryTriggers triggers) const {
    // Cleared before the input is checked, so a refused ray leaves no results of an earlier query
    // behind. The hits are then listed in the order Bullet found them, not sorted by distance.
    out.clear();
    btVector3 from, to;
    if (!RayEnds(origin, direction, maxDistance, from, to)) return 0;
    AllRay cb;
    cb.m_collisionFilterMask = static_cast<int>(layerMask);
    cb.ignoreTriggers = triggers == QueryTriggers::Ignore;
    impl_->dyn.rayTest(from, to, cb);
    out.reserve(cb.hits.size());
    for (auto& h : cb.hits) {
        RaycastHit r;
        FillHit(r, h.object, h.childIndex, from, to, h.fraction, h.normal);
        // Drops a hit on a body with several parts when the child index names none of them.
        if (r.collider) out.push_back(r);
    }
    return out.size();
}

std::vector<RaycastHit> PhysicsWorld::RaycastAll(const Vec3& origin, const Vec3& direction, float maxDistance,
                                                 uint32_t layerMask, QueryTriggers triggers) const {
    std::vector<RaycastHit> out;
    RaycastAll(origin, direction, out, maxDistance, layerMask, triggers);
    return out;
}

size_t PhysicsWorld::OverlapSphere(const Vec3& center, float radius, std::vector<Collider*>& out,
                                   uint32_t layerMask, QueryTriggers triggers) const {
    out.clear();
    // A radius of 0 is allowed and tests a single point; a negative or NaN radius finds nothing.
    if (!(radius >= 0) || !IsFinite(center)) return 0;
    Impl& im = *impl_;
    std::vector<btCollisionObject*> candidates;
    CollectProxies collect;
    collect.out = &candidates;
    collect.mask = layerMask;
    collect.ignoreTriggers = triggers == QueryTriggers::Ignore;
    btVector3 c = ToBt(center);
    btVector3 ext(radius, radius, radius);
    im.broadphase.aabbTest(c - ext, c + ext, collect);
    bool probeReady = false;
    // The fallback for shapes SphereTouches has no formula for. It lists the touched children of
    // the other object; for a standalone collider it only matters whether the list is empty.
    auto generalTest = [&](btCollisionObject* co) -> std::vector<int> {
        if (!probeReady) {
            // The probe is placed once per query, and only if some shape needs it. The lower limit
            // keeps it a real sphere when the radius is 0.
            im.probeShape.setUnscaledRadius(std::max(radius, 1e-4f));
            im.probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), c));
            probeReady = true;
        }
        AnyContact cb;
        cb.me = &im.probe;
        im.dyn.contactPairTest(&im.probe, co, cb);
        return cb.otherChildren;
    };
    for (btCollisionObject* co : candidates) {
        auto* h = static_cast<const Handle*>(co->getUserPointer());
        if (!h) continue;
        if (h->kind == Handle::Body) {
            auto* compound = static_cast<const btCompoundShape*>(co->getCollisionShape());
            const auto& parts = h->body->parts;
            std::vector<int> general;
            bool generalDone = false;
            // Compound children and parts are matched by index, so the loop stops at the end of
            // the shorter list.
            for (int i = 0; i < compound->getNumChildShapes() && static_cast<size_t>(i) < parts.size(); ++i) {
                btTransform xf = co->getWorldTransform() * compound->getChildTransform(i);
                int r = SphereTouches(compound->getChildShape(i), xf, c, radius);
                if (r < 0) {
                    // One contact test covers the whole compound, so its result is kept for the
                    // body's other parts that need it.
                    if (!generalDone) general = generalTest(co), generalDone = true;
                    r = std::find(general.begin(), general.end(), i) != general.end() ? 1 : 0;
                }
                // The candidate passed the mask as a whole body, so each part is checked by its
                // own layer. A body can add several colliders, one for each part touched.
                if (r == 1 && (detail::LayerGroup(parts[i]->object().layer()) & static_cast<int>(layerMask))) out.push_back(parts[i]);
            }
        } else {
            int r = SphereTouches(co->getCollisionShape(), co->getWorldTransform(), c, radius);
            if (r < 0) r = generalTest(co).empty() ? 0 : 1;
            if (r == 1 && h->collider) out.push_back(h->collider);
        }
    }
    return out.size();
}

std::vector<Collider*> PhysicsWorld::OverlapSphere(const Vec3& center, float radius, uint32_t layerMask,
                                                   QueryTriggers triggers) const {
    std::vector<Collider*> out;
    OverlapSphere(center, radius, out, layerMask, triggers);
    return out;
}

bool PhysicsWorld::CheckSphere(const Vec3& center, float radius, uint32_t layerMask, QueryTriggers triggers) const {
    std::vector<Collider*> out;
    // Runs the full overlap query and builds its list, so it costs as much as OverlapSphere and
    // does not stop at the first collider found.
    return OverlapSphere(center, radius, out, layerMask, triggers) > 0;
}

bool PhysicsWorld::SphereCast(const Vec3& origin, float radius, const Vec3& direction, RaycastHit& hit,
                              float maxDistance, uint32_t layerMask, QueryTriggers triggers) const {
    btVector3 from, to;
    // Unlike OverlapSphere, a radius of 0 is refused here; Raycast covers that case.
    if (!RayEnds(origin, direction, maxDistance, from, to) || !(radius > 0)) return false;
    btSphereShape sphere(radius);
    ClosestSweep cb;
    cb.m_collisionFilterMask = static_cast<int>(layerMask);
    cb.ignoreTriggers = triggers == QueryTriggers::Ignore;
    // Both ends have the same rotation, so the sphere is only moved, not turned.
    impl_->dyn.convexSweepTest(&sphere, btTransform(btQuaternion::getIdentity(), from),
                               btTransform(btQuaternion::getIdentity(), to), cb);
    if (!cb.hasHit() || !cb.hitObject) return false;
    hit.collider = detail::ResolveCollider(cb.hitObject, cb.childIndex);
    hit.object = hit.collider ? &hit.collider->object() : nullptr;
    hit.rigidbody = detail::ResolveBody(cb.hitObject);
    hit.point = FromBt(cb.point);
    btVector3 n = cb.normal;
    if (n.length2() > 0) n.normalize();
    hit.normal = FromBt(n);
    // How far the sphere's centre travels before contact, not the distance to hit.point: a
    // fraction of 0.3 over 10 m gives 3.
    hit.distance = (to - from).length() * cb.m_closestHitFraction;
    return hit.collider != nullptr;
}

}  // namespace vantor::physics
