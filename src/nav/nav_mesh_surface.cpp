#include "nav/nav_mesh_surface.h"

#include <algorithm>

#include "engine/world.h"
#include "nav/nav_mesh.h"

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

}  // namespace vantor::nav
