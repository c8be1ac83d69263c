/*
 * Finds what a character's shots, area attacks and interaction rays meet, and tells those objects
 * by sending named messages. DamageRays, Area and ShortRay do the selecting; the calls built on
 * them mainly choose the message and its arguments. A receiver may destroy objects while results
 * are still being worked through, so the loops check a target again before sending to it.
 */
#include "game/combat/fps_ray_active.h"

#include <algorithm>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/characters/damage_package.h"
#include "game/combat/ray_rules.h"
#include "physics/collider.h"
#include "physics/physics_world.h"

namespace vantor::game {

namespace {
bool HasTag(const std::vector<std::string>& tags, const std::string& tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}
}  // namespace

// Each direction is a separate ray with its own hitmax: three directions with hitmax 1 can deliver
// three hits. True means at least one hit was selected, whether or not its object handles the
// message.
bool FPSRayActive::DamageRays(const char* message, const Vec3& origin, const std::vector<Vec3>& direction,
                              int32_t damage, float size, int32_t hitmax, const std::string& id,
                              const std::string& team) {
    World& w = world();
    auto& physics = physics::PhysicsWorld::Get(w);
    SceneObject& self = object();
    SceneObject& selfRoot = self.root();
    std::vector<physics::RaycastHit> hits;
    bool delivered = false;
    for (const Vec3& dir : direction) {
        physics.RaycastAll(origin, dir, hits, size);
        std::vector<rays::Candidate> kept;
        for (size_t i = 0; i < hits.size(); ++i) {
            SceneObject* obj = hits[i].object;
            // Ignored hits are dropped before Deliveries counts them, so they neither use up
            // hitmax nor shield what lies behind.
            if (!hits[i].collider || !obj || HasTag(IgnoreTag, obj->tag()) || obj == &self) continue;
            SceneObject& root = obj->root();
            // The comparison is by root, so a shooter parented under another object also shoots
            // through the rest of that hierarchy.
            if (&root == &selfRoot || &root == &self) continue;  // never the shooter or what it carries
            kept.push_back({i, glm::distance(origin, hits[i].point), HasTag(DestroyerTag, obj->tag())});
        }
        // With hitmax 2, kept hits at 5, 8 and 9 reach the first two; a destroyer at 5 cuts off
        // the others. The values index hits, not kept.
        for (size_t i : rays::Deliveries(std::move(kept), hitmax)) {
            DamagePackage pack;
            pack.Position = hits[i].point;
            pack.Direction = dir;
            pack.Normal = hits[i].normal;
            pack.Damage = damage;
            pack.ID = id;
            pack.Team = team;
            // A receiver may destroy what later hits name; look each one up again.
            if (SceneObject* obj = hits[i].object) w.SendMessage(*obj, message, pack);
            delivered = true;
        }
    }
    return delivered;
}

bool FPSRayActive::ShootRay(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float size,
                            int32_t hitmax, const std::string& id, const std::string& team) {
    return DamageRays("OnHit", origin, direction, damage, size, hitmax, id, team);
}

bool FPSRayActive::ShootRayTest(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float size,
                                int32_t hitmax, const std::string& id, const std::string& team) {
    return DamageRays("OnHitTest", origin, direction, damage, size, hitmax, id, team);
}

// A single query up to 100 away, without tag filters or hitmax. If it meets this object itself,
// nothing is sent and nothing behind is tried.
void FPSRayActive::ShootRayOnce(const Vec3& origin, const Vec3& direction, const std::string& id,
                                const std::string& team) {
    physics::RaycastHit hit;
    if (!physics::PhysicsWorld::Get(world()).Raycast(origin, direction, hit, 100.0f)) return;
    if (!hit.object || hit.object == &object()) return;
    DamagePackage pack;
    pack.Position = hit.point;
    pack.Direction = direction;
    pack.Normal = hit.normal;
    pack.Damage = 50;
    pack.ID = id;
    pack.Team = team;
    world().SendMessage(*hit.object, "OnHit", pack);
}

// Overlap and OverlapTest share this, so a test uses the same cone as the attack. It walks
// colliders, so an object with two in the sphere can get two messages. No ray is cast, so geometry
// in between does not shield.
bool FPSRayActive::Area(bool deliver, const Vec3& origin, const Vec3& forward, int32_t damage, float size,
                        float dot, const std::string& id, const std::string& team) {
    World& w = world();
    SceneObject& self = object();
    bool any = false;
    for (physics::Collider* c : physics::PhysicsWorld::Get(w).OverlapSphere(origin, size)) {
        // An earlier OnHit in this loop may have destroyed a collider still in the list.
        if (!c || c->destroyed()) continue;
        SceneObject& obj = c->object();
        if (&obj == &self || &obj.root() == &self) continue;
        if (deliver) w.log().debug("overlap {}", obj.root().name());
        Vec3 d;
        const Vec3 position = obj.transform().position();
        // The cone is tested against the object's position, not the collider's nearest point. A
        // dot of 0.5 admits up to 60 degrees either side of forward.
        if (!rays::InCone(origin, forward, position, dot, d)) continue;
        any = true;
        if (!deliver) continue;
        DamagePackage pack;
        pack.Position = position;
        pack.Direction = forward;
        // Points from the origin to the target, unlike the surface normal a ray hit carries.
        pack.Normal = d;
        pack.Damage = damage;
        pack.ID = id;
        pack.Team = team;
        w.SendMessage(obj, "OnHit", pack);
    }
    return any;
}

bool FPSRayActive::Overlap(const Vec3& origin, const Vec3& forward, int32_t damage, float size, float dot,
                           const std::string& id, const std::string& team) {
    return Area(true, origin, forward, damage, size, dot, id, team);
}

bool FPSRayActive::OverlapTest(const Vec3& origin, const Vec3& forward, int32_t damage, float size, float dot,
                               const std::string& id, const std::string& team) {
    return Area(false, origin, forward, damage, size, dot, id, team);
}

// Targets are called in query order, and an object listed by two hits is called twice.
template <class Deliver>
void FPSRayActive::ShortRay(const Vec3& origin, const Vec3& direction, Deliver&& deliver) {
    std::vector<physics::RaycastHit> hits;
    physics::PhysicsWorld::Get(world()).RaycastAll(origin, direction, hits, kInteractReach);
    // Objects, not pointers into the hits: a receiver may remove itself.
    std::vector<Ref<SceneObject>> targets;
    for (const auto& h : hits)
        if (h.object) targets.emplace_back(h.object);
    for (auto& t : targets)
        if (SceneObject* obj = t.get()) deliver(*obj);
}

void FPSRayActive::CheckingRay(const Vec3& origin, const Vec3& direction) {
    ShortRay(origin, direction, [&](SceneObject& obj) { world().SendMessage(obj, "GetInfo"); });
}

namespace {
// Interaction receivers take the character either as a plain component (items, boxes, vehicles)
// or as a character (doors and other triggers): each hears it in the form it takes.
void SendInteraction(World& w, SceneObject& obj, std::string_view name, CharacterSystem* character) {
    // The forms are collected first, so each is sent at most once however many components take it.
    bool plain = false, typed = false;
    for (const auto& c : obj.components()) {
        const MessageInfo* m = c->destroyed() ? nullptr : c->GetType().FindMessage(name);
        if (!m) continue;
        plain = plain || m->arg == typeid(Component*);
        typed = typed || m->arg == typeid(CharacterSystem*);
    }
    Ref<SceneObject> keep(&obj);
    if (plain) w.SendMessage(obj, name, static_cast<Component*>(character));
    // The first send may have removed the object, so the reference is tested before obj is
    // touched.
    if (typed && keep.get() && !obj.destroyed()) w.SendMessage(obj, name, character);
}
}  // namespace

void FPSRayActive::ActiveRay(const Vec3& origin, const Vec3& direction) {
    // Looked up on this object alone; without a character no ray is cast.
    CharacterSystem* character = object().GetComponent<CharacterSystem>();
    if (!character) return;
    ShortRay(origin, direction, [&](SceneObject& obj) { SendInteraction(world(), obj, "Pickup", character); });
}

void FPSRayActive::ActiveLocalRay(const Vec3& origin, const Vec3& direction) {
    CharacterSystem* character = object().GetComponent<CharacterSystem>();
    if (!character) return;
    ShortRay(origin, direction, [&](SceneObject& obj) { SendInteraction(world(), obj, "PickupLocal", character); });
}

}  // namespace vantor::game
