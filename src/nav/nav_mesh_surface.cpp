#include "nav/nav_mesh_surface.h"

#include <algorithm>

#include "engine/world.h"
#include "engine/scene_object.h"
#include "nav/nav_mesh.h"
#include "physics/collider.h"

namespace vantor::nav {

void NavMeshSurface::Awake() {
    // Making the system is enough: it builds when the scene load completes.
    NavMeshBuildSettings& s = NavMeshSystem::Get(world()).settings();
    s.agentRadius = std::clamp(agentRadius, 0.05f, 5.0f);
    s.agentHeight = std::clamp(agentHeight, 0.1f, 10.0f);
    s.agentClimb = std::clamp(agentClimb, 0.0f, 5.0f);
    s.agentSlope = std::clamp(agentSlope, 0.0f, 89.0f);
    s.cellSize = std::clamp(cellSize, 0.05f, 2.0f);
    s.background = buildInBackground;
}

void NavMeshObstacle::Changed() {
    // The world bounds of its boxes; the old bounds too, when it moved or goes away.
    Vec3 lo(1e30f), hi(-1e30f);
    for (auto* b : object().GetComponentsInChildren<physics::BoxCollider>())
        for (int i = 0; i < 8; ++i) {
            const Vec3 h = b->size * 0.5f;
            const Vec3 p = b->transform().TransformPoint(
                b->center + Vec3(i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z));
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
    if (lo.x > hi.x) lo = hi = transform().position();
    NavMeshSystem* nav = world().GetSystem<NavMeshSystem>();
    if (!nav) return;
    nav->MarkChanged(known_ ? glm::min(lo, min_) : lo, known_ ? glm::max(hi, max_) : hi);
    min_ = lo;
    max_ = hi;
    known_ = true;
}

void NavMeshObstacle::OnEnable() { Changed(); }
void NavMeshObstacle::OnDisable() { Changed(); }

}  // namespace vantor::nav
