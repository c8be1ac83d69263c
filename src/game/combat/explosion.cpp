/*
 * Deals blast damage once, at Start, and leaves the object in place for Duration seconds before it
 * is destroyed. Explode collects the colliders within Radius, casts a ray to each one's object to
 * see whether a blocker stops the blast, then pushes its rigidbody and sends it an OnHit package.
 * The ray buffers are reused from one target to the next.
 */
#include "game/combat/explosion.h"

#include <algorithm>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/damage_package.h"
#include "game/combat/hit_rules.h"
#include "physics/collider.h"
#include "physics/physics_world.h"
#include "physics/rigidbody.h"

namespace vantor::game {

namespace {
constexpr float kRayBeyond = 0.2f;     // the ray goes a little past the collider's centre
constexpr float kUpwardsModifier = 3.0f;
}  // namespace

void Explosion::Start() {
    const Vec3 at = transform().position();
    world().log().info("explosion at ({:.1f}, {:.1f}, {:.1f})", at.x, at.y, at.z);
    Explode();
    world().Destroy(object(), Duration);
}

void Explosion::Explode() {
    World& w = world();
    auto& physics = physics::PhysicsWorld::Get(w);
    SceneObject& self = object();
    const Vec3 centre = transform().position();
    const std::string team = IgnoreTeam ? OwnerTeam.get() : std::string();

    // Receivers may destroy what later entries name: hold them by reference.
    std::vector<Ref<physics::Collider>> found;
    for (physics::Collider* c : physics.OverlapSphere(centre, Radius)) found.emplace_back(c);

    std::vector<physics::RaycastHit> rayHits;
    std::vector<hits::RayHit> walk;
    for (auto& ref : found) {
        physics::Collider* c = ref.get();
        // An OnHit sent earlier in this loop may have destroyed this collider.
        if (!c || c->destroyed()) continue;
        SceneObject& target = c->object();
        const Vec3 at = target.transform().position();
        const float d = glm::distance(centre, at);
        // A target exactly at the centre has no direction: it gets a zero vector, which avoids a
        // division by zero, and skips the ray test below.
        const Vec3 dir = d > 1e-6f ? (at - centre) / d : Vec3(0.0f);

        if (d > 1e-6f) {
            // With the target 4 m away the ray runs 4.2 m, so a collider lying just around that
            // point is still met.
            physics.RaycastAll(centre, dir, rayHits, d + kRayBeyond);
            walk.clear();
            for (const auto& h : rayHits) {
                // The explosion's own object must not count as an obstacle.
                if (!h.collider || !h.object || h.object == &self) continue;
                const bool blocker = std::find(BlockerTag.begin(), BlockerTag.end(), h.object->tag()) != BlockerTag.end();
                // Each entry holds the distance, whether it is the target, and whether its tag is
                // listed in BlockerTag; hits::Reached decides from these alone.
                walk.push_back({glm::distance(centre, h.point), h.object == &target, blocker});
            }
            if (!hits::Reached(walk)) continue;
        }

        if (physics::Rigidbody* body = c->attachedRigidbody())
            body->AddExplosionForce(Force, centre, Radius, kUpwardsModifier);
        DamagePackage pack;
        pack.Position = at;
        pack.Direction = dir * Force;
        pack.Normal = target.transform().forward();
        // The distance runs to the object's position, not to the nearest point of its collider, so
        // a large object touched at its edge is rated by its origin.
        pack.Damage = hits::ExplosionDamage(d, Radius, Damage);
        pack.ID = OwnerID.get();
        pack.Team = team;
        pack.DamageType = 0;
        // Sent last, because the receiver may destroy the target, which must not be used after
        // this.
        w.SendMessage(target, "OnHit", pack);
    }
}

}  // namespace vantor::game
