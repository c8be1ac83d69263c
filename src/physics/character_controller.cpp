#include "physics/character_controller.h"

#include <algorithm>
#include <cmath>

#include "engine/world.h"
#include "physics/physics_internal.h"
#include "physics/physics_world_impl.h"
#include "physics/physics_world.h"

namespace vantor::physics {

using detail::Handle;

namespace {

SceneObject* RootOf(const btCollisionObject* co) {
    auto* h = static_cast<const Handle*>(co->getUserPointer());
    if (!h) return nullptr;
    if (h->kind == Handle::Body) return h->body->owner ? &h->body->owner->object().root() : nullptr;
    return h->collider ? &h->collider->object().root() : nullptr;
}

bool BothInCrowd(const btCollisionObject* co, const btCollisionObject* me) {
    auto* a = static_cast<const Handle*>(co->getUserPointer());
    auto* b = static_cast<const Handle*>(me->getUserPointer());
    if (!a || !b || a->kind != Handle::Controller || b->kind != Handle::Controller) return false;
    return static_cast<const CharacterController*>(a->collider)->inCrowd &&
           static_cast<const CharacterController*>(b->collider)->inCrowd;
}

bool Ignored(const btCollisionObject* co, const btCollisionObject* me, const SceneObject* root) {
    if (co == me) return true;
    if (BothInCrowd(co, me)) return true;
    if (co->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) return true;
    return RootOf(co) == root;
}

// Height fields are met by a ray under the capsule rather than by sweeps: a sweep of a capsule
// resting on one lands in Bullet's penetration solver on every move.
bool IsTerrain(const btCollisionObject* co) {
    return co->getCollisionShape()->getShapeType() == TERRAIN_SHAPE_PROXYTYPE;
}

struct TerrainRay : btCollisionWorld::ClosestRayResultCallback {
    const btCollisionObject* me;
    const SceneObject* root;
    TerrainRay(const btVector3& a, const btVector3& b, const btCollisionObject* m, const SceneObject* r)
        : ClosestRayResultCallback(a, b), me(m), root(r) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return IsTerrain(co) && !Ignored(co, me, root);
    }
};

// The nearest surface the capsule meets on its way, ignoring its own hierarchy, triggers and
// surfaces it is leaving.
struct Sweep : btCollisionWorld::ConvexResultCallback {
    const btCollisionObject* me = nullptr;
    const SceneObject* root = nullptr;
    btVector3 dir{0, 0, 0};
    const btCollisionObject* hitObject = nullptr;
    int child = -1;
    btVector3 point{0, 0, 0}, normal{0, 0, 0};
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (!(proxy->m_collisionFilterGroup & m_collisionFilterMask)) return false;
        auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return !IsTerrain(co) && !Ignored(co, me, root);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                         : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (n.dot(dir) > -1e-4f) return m_closestHitFraction;  // moving away from it
        m_closestHitFraction = r.m_hitFraction;
        hitObject = r.m_hitCollisionObject;
        point = r.m_hitPointLocal;
        normal = n;
        child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        return r.m_hitFraction;
    }
};

// Triggers are passed through by every test of a move: they stay out of the list. The tree's
// boxes reach ahead of moving objects; only what the exact box puts in the region is kept, so
// whatever is on a kept list is noted there when it moves or goes.
struct Gather : btBroadphaseAabbCallback {
    std::vector<btCollisionObject*>* out = nullptr;
    btVector3 lo{0, 0, 0}, hi{0, 0, 0};
    bool process(const btBroadphaseProxy* proxy) override {
        auto* co = static_cast<btCollisionObject*>(proxy->m_clientObject);
        if (!(co->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) &&
            TestAabbAgainstAabb2(proxy->m_aabbMin, proxy->m_aabbMax, lo, hi))
            out->push_back(co);
        return true;
    }
};

// What stands around one whole move, gathered from the broadphase once for all its sweeps,
// ground checks and the height-field ray.
struct Nearby {
    bool valid = false;
    uint64_t stamp = 0;  // the broadphase's change count it was last known good at
    btVector3 lo{0, 0, 0}, hi{0, 0, 0};
    std::vector<btCollisionObject*> objects;
    std::vector<btCollisionObject*> solids;  // of those, what sweeps meet: no terrain, nothing ignored
    bool Covers(const btVector3& a, const btVector3& b) const {
        return a.x() >= lo.x() && a.y() >= lo.y() && a.z() >= lo.z() && b.x() <= hi.x() && b.y() <= hi.y() &&
               b.z() <= hi.z();
    }
    // The objects whose broadphase boxes touch lo..hi, from the list when it covers that box.
    const std::vector<btCollisionObject*>& Around(btDiscreteDynamicsWorld& dyn, const btVector3& a, const btVector3& b,
                                                  std::vector<btCollisionObject*>& spare) const {
        if (Covers(a, b)) return objects;
        spare.clear();
        Gather gather;
        gather.out = &spare;
        gather.lo = a;
        gather.hi = b;
        dyn.getBroadphase()->aabbTest(a, b, gather);
        return spare;
    }
    // Like Around, but with only what sweeps meet when the list covers the box.
    const std::vector<btCollisionObject*>& SolidsAround(btDiscreteDynamicsWorld& dyn, const btVector3& a,
                                                        const btVector3& b, std::vector<btCollisionObject*>& spare,
                                                        bool& filtered) const {
        filtered = Covers(a, b);
        return filtered ? solids : Around(dyn, a, b, spare);
    }
};

// A ray that skips the controller's own hierarchy and triggers.
struct SurfaceRay : btCollisionWorld::ClosestRayResultCallback {
    const btCollisionObject* me;
    const SceneObject* root;
    int childIndex = -1;
    SurfaceRay(const btVector3& a, const btVector3& b, const btCollisionObject* m, const SceneObject* r)
        : ClosestRayResultCallback(a, b), me(m), root(r) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        return !Ignored(static_cast<const btCollisionObject*>(proxy->m_clientObject), me, root);
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        childIndex = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
        return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};

// Penetrations of the capsule at its current pose, for pushing it out.
struct Penetration : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* me = nullptr;
    const SceneObject* root = nullptr;
    btVector3 push{0, 0, 0};
    float deepest = 0;
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (!ContactResultCallback::needsCollision(proxy)) return false;
        auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        return !IsTerrain(co) && !Ignored(co, me, root);
    }
    std::vector<const btCollisionObject*> characters;  // other capsules already pushed from
    const btCollisionObject* coaxial = nullptr;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper* w1, int, int) override {
        float d = cp.getDistance();
        if (d >= 0) return 0;
        const btCollisionObject* other = w0->getCollisionObject() == me ? w1->getCollisionObject() : w0->getCollisionObject();
        if (auto* h = static_cast<const Handle*>(other->getUserPointer()); h && h->kind == Handle::Controller) {
            PushFromCharacter(other);
            return 0;
        }
        // m_normalWorldOnB points from the second object toward the first.
        btVector3 n = w0->getCollisionObject() == me ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
        push += n * (-d);
        deepest = std::max(deepest, -d);
        return 0;
    }
    // Upright capsules part sideways, each straight away from the other: the same answer for
    // both of them on every peer, where the solver's normal for two nearly coaxial capsules is
    // arbitrary (both would go the same way, and go on together). Coaxial ones are left to
    // whoever moves them (the character motor steps aside).
    void PushFromCharacter(const btCollisionObject* other) {
        if (std::find(characters.begin(), characters.end(), other) != characters.end()) return;
        characters.push_back(other);
        auto* a = static_cast<const btCapsuleShape*>(me->getCollisionShape());
        auto* b = static_cast<const btCapsuleShape*>(other->getCollisionShape());
        btVector3 away = me->getWorldTransform().getOrigin() - other->getWorldTransform().getOrigin();
        away.setY(0);
        const float apart = away.length();
        if (apart < 1e-3f) {
            coaxial = other;
            return;
        }
        const float depth = a->getRadius() + b->getRadius() - apart;
        if (depth <= 0) return;
        push += away / apart * depth;
        deepest = std::max(deepest, depth);
    }
};

}  // namespace

struct CharacterController::Pass {
    btDiscreteDynamicsWorld* dyn = nullptr;
    const Nearby* nearby = nullptr;
    btCollisionObject* me = nullptr;
    const btConvexShape* shape = nullptr;
    const SceneObject* root = nullptr;
    float gap = 0.01f;
    float moved = 0;  // along the whole move so far
    float lastAdvance = 0;
    float lowestSideContact = INFINITY;
    uint32_t flags = 0;
    std::vector<Touch> touches;
    bool landed = false;
    bool groundWalkable = false;
    Vec3 groundNormal{0, 0, 0};
    Vec3 groundPoint{0, 0, 0};

    struct Hit {
        bool hit = false;
        float fraction = 1;
        Vec3 point{0, 0, 0}, normal{0, 0, 0};
        Collider* collider = nullptr;
    };

    Hit Cast(const Vec3& from, const Vec3& to) {
        Hit h;
        Sweep cb;
        cb.me = me;
        cb.root = root;
        cb.dir = ToBt(to - from);
        cb.m_collisionFilterMask = -1;
        btTransform a(btQuaternion::getIdentity(), ToBt(from)), b(btQuaternion::getIdentity(), ToBt(to));
        // Moves are short: the swept box finds the candidates faster than a broadphase ray.
        btVector3 lo, hi, lo2, hi2;
        shape->getAabb(a, lo, hi);
        shape->getAabb(b, lo2, hi2);
        lo.setMin(lo2);
        hi.setMax(hi2);
        thread_local std::vector<btCollisionObject*> spare;
        bool filtered = false;
        for (btCollisionObject* co : nearby->SolidsAround(*dyn, lo, hi, spare, filtered)) {
            if (!filtered && !cb.needsCollision(co->getBroadphaseHandle())) continue;
            // The broadphase keeps padded boxes; the exact one rules out the ground slid over.
            btVector3 cmin, cmax;
            co->getCollisionShape()->getAabb(co->getWorldTransform(), cmin, cmax);
            if (!TestAabbAgainstAabb2(cmin, cmax, lo, hi)) continue;
            btCollisionWorld::objectQuerySingle(shape, a, b, co, co->getCollisionShape(), co->getWorldTransform(), cb, 0.0f);
        }
        if (!cb.hitObject) return h;
        h.hit = true;
        h.fraction = cb.m_closestHitFraction;
        h.point = FromBt(cb.point);
        btVector3 n = cb.normal;
        if (n.length2() > 0) n.normalize();
        h.normal = FromBt(n);
        h.collider = detail::ResolveCollider(cb.hitObject, cb.child);
        return h;
    }

    // Moves p by delta, stopping a gap short of the first surface. Returns the hit.
    Hit Advance(Vec3& p, const Vec3& delta, uint32_t flag) {
        float len = glm::length(delta);
        if (len < 1e-7f) return {};
        Hit h = Cast(p, p + delta);
        if (!h.hit) {
            p += delta;
            moved += len;
            lastAdvance = len;
            return h;
        }
        Vec3 dir = delta / len;
        float along = std::fabs(glm::dot(dir, h.normal));
        float back = along > 0.2f ? gap / along : gap * 5.0f;
        float go = std::max(0.0f, h.fraction * len - back);
        p += dir * go;
        moved += go;
        lastAdvance = go;
        flags |= flag;
        if (flag == CollisionSides) lowestSideContact = std::min(lowestSideContact, h.point.y);
        if (h.collider) touches.push_back({h.collider, h.point, h.normal, moved});
        return h;
    }
};

std::unique_ptr<btCollisionShape> CharacterController::CreateShape(const Vec3& scale) const {
    float across = std::max(std::fabs(scale.x), std::fabs(scale.z));
    float r = std::max(1e-3f, radius * across);
    float h = std::max(2 * r, height * std::fabs(scale.y));
    return std::make_unique<btCapsuleShape>(r, h - 2 * r);
}

void CharacterController::OnEnable() { Collider::OnEnable(); }
void CharacterController::OnDisable() {
    Collider::OnDisable();
    flags_ = CollisionNone;
    velocity_ = Vec3(0);
}

bool CharacterController::SimpleMove(const Vec3& speed) {
    float dt = world().clock().deltaTime();
    if (dt <= 0) dt = world().clock().fixedDeltaTime();
    PhysicsWorld* pw = state_->world;
    float g = pw ? -pw->gravity().y : 9.81f;
    fallSpeed_ = isGrounded() ? g * dt : fallSpeed_ + g * dt;
    Move(Vec3(speed.x, 0, speed.z) * dt + Vec3(0, -fallSpeed_ * dt, 0));
    return isGrounded();
}

uint32_t CharacterController::Move(const Vec3& offset) {
    if (!isActiveAndEnabled() || !state_->world || !state_->object || !IsFinite(offset)) return CollisionNone;
    float dt = world().clock().deltaTime();
    if (dt <= 0) dt = world().clock().fixedDeltaTime();
    if (glm::length(offset) < minMoveDistance) {
        velocity_ = Vec3(0);
        return flags_;
    }
    PhysicsWorld& pw = *state_->world;
    pw.SyncCollider(*this, dt);  // settings changed since the last step
    if (!state_->object) return CollisionNone;
    btDiscreteDynamicsWorld& dyn = pw.bulletWorld();
    btCollisionObject* me = state_->object.get();
    auto* shape = static_cast<const btConvexShape*>(state_->shape.get());
    Transform& t = transform();
    const Vec3 startObj = t.position();
    const Vec3 toCenter = t.rotation() * (center * t.lossyScale());
    const Vec3 start = startObj + toCenter;
    const SceneObject* root = &object().root();
    const float gap = std::clamp(skinWidth * 0.125f, 0.001f, 0.02f);
    const float cosLimit = std::cos(glm::radians(std::clamp(slopeLimit, 0.0f, 90.0f)));

    // Pushed out of anything it starts inside. Its own moves never end inside anything, so this
    // is checked when it was placed from outside, and now and then for things moved into it.
    Vec3 origin = start;
    coaxial_ = nullptr;
    bool check = startObj != lastEnd_ || ++movesSinceCheck_ >= 16;
    if (check) movesSinceCheck_ = 0;
    for (int i = 0; i < 3 && check; ++i) {
        me->setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(origin)));
        Penetration pen;
        pen.me = me;
        pen.root = root;
        dyn.contactTest(me, pen);
        if (pen.coaxial) coaxial_.Reset(detail::ResolveCollider(pen.coaxial, -1));
        if (pen.deepest <= 1e-4f) break;
        origin += FromBt(pen.push) + SafeNormalize(FromBt(pen.push)) * gap;
    }

    const Vec3 horizontal(offset.x, 0, offset.z);
    const float up = std::max(offset.y, 0.0f), down = std::max(-offset.y, 0.0f);
    const bool wasGrounded = isGrounded();

    // A crowd walker keeps what it gathered (with room to spare) while no solid it can meet
    // appeared, moved or went there: other crowd walkers it passes through anyway.
    thread_local Nearby scratch;
    Nearby* around = &scratch;
    {
        const float r = static_cast<const btCapsuleShape*>(shape)->getRadius();
        const float side = glm::length(horizontal) + 0.05f;
        btVector3 lo, hi;
        shape->getAabb(btTransform(btQuaternion::getIdentity(), ToBt(origin)), lo, hi);
        lo -= btVector3(side, down + stepOffset + 4 * r + 0.1f, side);
        hi += btVector3(side, up + stepOffset + 0.1f, side);
        auto& changes = static_cast<detail::SolidChanges&>(*dyn.getBroadphase());
        Nearby* kept = nullptr;
        if (inCrowd) {
            if (!state_->moveCache) state_->moveCache = std::make_shared<Nearby>();
            kept = static_cast<Nearby*>(state_->moveCache.get());
            around = kept;
        }
        if (!kept || !kept->valid || !kept->Covers(lo, hi) || !changes.Untouched(kept->stamp, kept->lo, kept->hi)) {
            const btVector3 room = kept ? btVector3(0.5f, 0.5f, 0.5f) : btVector3(0, 0, 0);
            around->lo = lo - room;
            around->hi = hi + room;
            around->objects.clear();
            Gather gather;
            gather.out = &around->objects;
            gather.lo = around->lo;
            gather.hi = around->hi;
            dyn.getBroadphase()->aabbTest(around->lo, around->hi, gather);
            around->solids.clear();
            for (btCollisionObject* co : around->objects)
                if (!IsTerrain(co) && !Ignored(co, me, root)) around->solids.push_back(co);
            if (kept) {
                // Kept lists hold only what this walker can meet: the others may go unseen.
                auto& objs = around->objects;
                objs.erase(std::remove_if(objs.begin(), objs.end(), [&](btCollisionObject* co) {
                               return !IsTerrain(co) || Ignored(co, me, root);
                           }),
                           objs.end());
            }
        }
        around->valid = kept != nullptr;
        around->stamp = changes.stamp;
    }
    Nearby& nearby = *around;

    // Landing on the edge of a ledge gives a slanted contact; the surface there may still be flat.
    auto WalkableBelow = [&](const Vec3& contact, const Vec3& capsuleCenter) {
        Vec3 out(contact.x - capsuleCenter.x, 0, contact.z - capsuleCenter.z);
        Vec3 from = contact + SafeNormalize(out) * 0.02f + Vec3(0, 0.05f, 0);
        Vec3 to = from - Vec3(0, 0.15f, 0);
        SurfaceRay ray(ToBt(from), ToBt(to), me, root);
        dyn.rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
        return ray.hasHit() && ray.m_hitNormalWorld.normalized().y() >= cosLimit;
    };

    // Whether a slanted contact is a real slope (the surface there has that normal) rather
    // than the rounded-off rim of a ledge.
    auto SameSurfaceBelow = [&](const Vec3& contact, const Vec3& capsuleCenter, const Vec3& normal) {
        Vec3 out(contact.x - capsuleCenter.x, 0, contact.z - capsuleCenter.z);
        Vec3 from = contact + SafeNormalize(out) * 0.02f + Vec3(0, 0.05f, 0);
        Vec3 to = from - Vec3(0, 0.15f, 0);
        SurfaceRay ray(ToBt(from), ToBt(to), me, root);
        dyn.rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
        return ray.hasHit() && glm::dot(FromBt(ray.m_hitNormalWorld.normalized()), normal) > 0.99f;
    };

    // Standing on level ground that goes on under its new place (the common case of walking):
    // a ray under its lowest point tells, and saves the downward sweep.
    auto* capsuleShape = static_cast<const btCapsuleShape*>(shape);
    const float bottomOffset = capsuleShape->getHalfHeight() + capsuleShape->getRadius();
    auto stand = [&](Pass& pass, Collider* c, const Vec3& point, const Vec3& n) {
        pass.flags |= CollisionBelow;
        pass.touches.push_back({c, point, n, pass.moved});
        pass.landed = true;
        pass.groundNormal = n;
        pass.groundPoint = point;
        pass.groundWalkable = true;
    };
    auto RayOnFlatGround = [&](const Vec3& bottom, Pass& pass) {
        SurfaceRay ray(ToBt(bottom + Vec3(0, 0.05f, 0)), ToBt(bottom - Vec3(0, gap * 2, 0)), me, root);
        dyn.rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
        if (!ray.hasHit()) return false;
        btVector3 n = ray.m_hitNormalWorld.normalized();
        if (n.y() < 0.9999f) return false;  // only truly level ground: on a slope the sphere touches elsewhere
        Vec3 point = FromBt(ray.m_hitPointWorld);
        if (point.y > bottom.y + 1e-4f) return false;  // inside the skin: let the sweep sort it out
        Collider* c = detail::ResolveCollider(ray.m_collisionObject, ray.childIndex);
        if (!c) return false;
        stand(pass, c, point, FromBt(n));
        return true;
    };
    auto RestsOnFlatGround = [&](const Vec3& p, Pass& pass) {
        Vec3 bottom = p - Vec3(0, bottomOffset, 0);
        // Level boxes (floors, crates) are answered here; anything else asks Bullet.
        btVector3 lo(bottom.x - 1e-3f, bottom.y - gap * 2, bottom.z - 1e-3f);
        btVector3 hi(bottom.x + 1e-3f, bottom.y + 0.05f, bottom.z + 1e-3f);
        thread_local std::vector<btCollisionObject*> spare;
        bool filtered = false;
        const std::vector<btCollisionObject*>& near = nearby.SolidsAround(dyn, lo, hi, spare, filtered);
        Collider* best = nullptr;
        float top = -INFINITY;
        for (btCollisionObject* co : near) {
            if (!filtered && (Ignored(co, me, root) || IsTerrain(co))) continue;
            btVector3 cmin, cmax;
            const btCollisionShape* cs = co->getCollisionShape();
            cs->getAabb(co->getWorldTransform(), cmin, cmax);
            if (!TestAabbAgainstAabb2(cmin, cmax, lo, hi)) continue;
            auto* h = static_cast<const Handle*>(co->getUserPointer());
            if (cs->getShapeType() != BOX_SHAPE_PROXYTYPE || !h || h->kind == Handle::Body) return RayOnFlatGround(bottom, pass);
            const btTransform& xf = co->getWorldTransform();
            if (xf.getBasis().getColumn(1).y() < 0.9999f) return RayOnFlatGround(bottom, pass);
            btVector3 half = static_cast<const btBoxShape*>(cs)->getHalfExtentsWithMargin();
            btVector3 local = xf.invXform(ToBt(bottom));
            if (std::fabs(local.x()) > half.x() || std::fabs(local.z()) > half.z()) continue;
            float y = (xf * btVector3(local.x(), half.y(), local.z())).y();
            if (y > bottom.y + 1e-4f) return false;  // its foot is inside this box
            if (y > top) {
                top = y;
                best = h->collider;
            }
        }
        if (!best || top < bottom.y - gap * 2) return false;
        stand(pass, best, Vec3(bottom.x, top, bottom.z), kUp);
        return true;
    };

    // The capsule's lower sphere kept above the height field under it: on a plane of normal n
    // its centre rests r / n.y above the surface point straight below. Too steep to stand on,
    // the part of the move that climbed it is taken back.
    const float capsuleRadius = capsuleShape->getRadius();
    const float sphereDrop = capsuleShape->getHalfHeight();
    auto TerrainBelow = [&](const Vec3& p, Vec3& point, Vec3& normal, Collider*& hitCollider) {
        const Vec3 sphere = p - Vec3(0, sphereDrop, 0);
        TerrainRay ray(ToBt(p + Vec3(0, sphereDrop + capsuleRadius, 0)), ToBt(sphere - Vec3(0, capsuleRadius * 4, 0)), me,
                       root);
        btVector3 lo = ray.m_rayFromWorld, hi = ray.m_rayFromWorld;
        lo.setMin(ray.m_rayToWorld);
        hi.setMax(ray.m_rayToWorld);
        if (nearby.Covers(lo, hi)) {
            const btTransform from(btQuaternion::getIdentity(), ray.m_rayFromWorld);
            const btTransform to(btQuaternion::getIdentity(), ray.m_rayToWorld);
            const float span = ray.m_rayFromWorld.y() - ray.m_rayToWorld.y();
            for (btCollisionObject* co : nearby.objects) {
                if (!ray.needsCollision(co->getBroadphaseHandle())) continue;
                // The ray is straight down: the cell under it answers without walking the grid.
                btVector3 hitPoint, hitNormal;
                if (detail::HeightfieldBelow(*co, ray.m_rayFromWorld, hitPoint, hitNormal)) {
                    const float f = (ray.m_rayFromWorld.y() - hitPoint.y()) / span;
                    if (f >= 0 && f <= ray.m_closestHitFraction) {
                        ray.m_closestHitFraction = f;
                        ray.m_collisionObject = co;
                        ray.m_hitPointWorld = hitPoint;
                        ray.m_hitNormalWorld = hitNormal;
                    }
                    continue;
                }
                btCollisionWorld::rayTestSingle(from, to, co, co->getCollisionShape(), co->getWorldTransform(), ray);
            }
        } else {
            dyn.rayTest(ray.m_rayFromWorld, ray.m_rayToWorld, ray);
        }
        if (!ray.hasHit()) return false;
        btVector3 n = ray.m_hitNormalWorld;
        if (n.length2() < 1e-12f) return false;
        n.normalize();
        if (n.y() < 0.05f) return false;
        point = FromBt(ray.m_hitPointWorld);
        normal = FromBt(n);
        hitCollider = detail::ResolveCollider(ray.m_collisionObject, -1);
        return true;
    };
    auto OnTerrain = [&](Pass& pass, Vec3& p, const Vec3& before) {
        Vec3 point, n;
        Collider* c = nullptr;
        if (!TerrainBelow(p, point, n, c)) return;
        auto rest = [&] { return point.y + capsuleRadius / n.y + sphereDrop; };
        float need = rest();
        if (p.y > need + gap * 1.5f) return;  // above it (in the air, or on something else)
        const bool walkable = n.y >= cosLimit;
        if (!walkable) {
            const Vec3 uphill = SafeNormalize(Vec3(-n.x, 0, -n.z));
            const float climbed = glm::dot(Vec3(p.x - before.x, 0, p.z - before.z), uphill);
            if (climbed > 0) {
                p -= uphill * climbed;
                pass.flags |= CollisionSides;
                if (TerrainBelow(p, point, n, c)) need = rest();
            }
        }
        if (p.y < need + gap) p.y = need + gap;
        pass.flags |= CollisionBelow;
        const Vec3 contact = p - Vec3(0, sphereDrop, 0) - n * capsuleRadius;
        if (c) pass.touches.push_back({c, contact, n, pass.moved});
        pass.landed = true;
        pass.groundNormal = n;
        pass.groundPoint = contact;
        pass.groundWalkable = n.y >= cosLimit;
    };

    auto attempt = [&](float lift) {
        Pass pass;
        pass.dyn = &dyn;
        pass.nearby = &nearby;
        pass.me = me;
        pass.shape = shape;
        pass.root = root;
        pass.gap = gap;
        Vec3 p = origin;
        // Up: the wished rise plus the step lift.
        float liftDone = 0;
        if (up + lift > 0) {
            float before = p.y;
            pass.Advance(p, Vec3(0, up + lift, 0), CollisionAbove);
            liftDone = std::clamp(p.y - before - up, 0.0f, lift);
        }
        // Sideways: collide and slide.
        Vec3 remaining = horizontal;
        for (int i = 0; i < 4 && glm::length2(remaining) > 1e-8f; ++i) {
            auto h = pass.Advance(p, remaining, CollisionSides);
            if (!h.hit) break;
            Vec3 n = h.normal;
            // Too steep to walk up, or the rim of a ledge (stepping is the lift's job): a wall.
            if (n.y < cosLimit || !SameSurfaceBelow(h.point, p, n)) {
                n.y = 0;
                float l = glm::length(n);
                if (l < 1e-4f) break;
                n /= l;
            }
            // What it did not travel, turned along the surface.
            Vec3 left = remaining - SafeNormalize(remaining) * pass.lastAdvance;
            left -= n * glm::dot(left, n);
            // Never let sliding carry it further than it was asked to go.
            if (glm::dot(left, horizontal) < 0) left -= SafeNormalize(horizontal) * glm::dot(left, SafeNormalize(horizontal));
            remaining = left;
        }
        // Down: the wished fall plus the lift given back.
        float fall = down + liftDone;
        if (fall > 0 && lift == 0 && wasGrounded && RestsOnFlatGround(p, pass)) fall = 0;
        if (fall > 0) {
            auto h = pass.Advance(p, Vec3(0, -fall, 0), CollisionBelow);
            if (h.hit) {
                pass.landed = true;
                pass.groundNormal = h.normal;
                pass.groundPoint = h.point;
                pass.groundWalkable = h.normal.y >= cosLimit || WalkableBelow(h.point, p);
            }
        }
        OnTerrain(pass, p, origin);
        return std::make_pair(p, std::move(pass));
    };

    const bool tryStep = stepOffset > 0 && glm::length2(horizontal) > 1e-12f && (wasGrounded || offset.y < 0);
    // Flat first; only when something stands in the way is stepping over it tried.
    auto [end, pass] = attempt(0.0f);
    auto* capsule = static_cast<const btCapsuleShape*>(shape);
    const float foot = origin.y - capsule->getHalfHeight() - capsule->getRadius();
    // Only an obstacle met at or below step height may be stepped onto; one met higher up (a
    // wall, another character) is not worth the try.
    if (tryStep && (pass.flags & CollisionSides) && pass.lowestSideContact <= foot + stepOffset + gap * 2) {
        auto lifted = attempt(stepOffset);
        // What it stands on must not be higher above its old foot than a step.
        const Pass& lp = lifted.second;
        float rise = lp.landed ? lp.groundPoint.y - foot : lifted.first.y - origin.y;
        bool tooHigh = rise > stepOffset + up + gap * 2;
        bool badLanding = lp.landed && !lp.groundWalkable;
        Vec3 along = SafeNormalize(horizontal);
        bool further = glm::dot(lifted.first - origin, along) > glm::dot(end - origin, along) + 1e-4f;
        if (!tooHigh && !badLanding && further) {
            end = lifted.first;
            pass = std::move(lifted.second);
        }
    }

    Vec3 newObj = startObj + (end - start);
    t.SetPosition(newObj);
    me->setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(end)));
    dyn.updateSingleAabb(me);
    state_->lastPos = t.position();
    state_->lastRot = t.rotation();
    flags_ = pass.flags;
    velocity_ = (t.position() - startObj) / dt;
    lastEnd_ = t.position();

    // One callback per touched surface: the same collider with a clearly different normal counts apart.
    touches_.clear();
    for (auto& touch : pass.touches) {
        bool seen = false;
        for (auto& k : touches_)
            if (k.collider == touch.collider && glm::dot(k.normal, touch.normal) > 0.985f) seen = true;
        if (!seen) touches_.push_back(touch);
    }
    const uint32_t result = flags_;  // the callbacks below may destroy this controller
    if (!touches_.empty()) {
        Vec3 dir = SafeNormalize(offset);
        auto token = lifeToken();
        // Kept apart from touches_ (a callback may move this controller again); a move touches
        // one or two surfaces, so they sit on the stack.
        struct Pending {
            Ref<Collider> collider;
            Touch touch;
        };
        Pending few[4];
        std::vector<Pending> many;
        Pending* touches = few;
        const size_t count = touches_.size();
        if (count > 4) {
            many.resize(count);
            touches = many.data();
        }
        for (size_t i = 0; i < count; ++i) touches[i] = {Ref<Collider>(touches_[i].collider), touches_[i]};
        for (size_t i = 0; i < count; ++i) {
            if (!token->alive) break;
            Collider* c = touches[i].collider.get();
            if (!c) continue;
            const Touch& k = touches[i].touch;
            ControllerColliderHit hit{this, c, &c->object(), c->attachedRigidbody(), k.point, k.normal, dir, k.moveLength};
            if (onColliderHit) onColliderHit(hit);
            if (!token->alive) break;
            world().SendMessage(object(), "OnControllerColliderHit", hit);
        }
    }
    return result;
}

}  // namespace vantor::physics
