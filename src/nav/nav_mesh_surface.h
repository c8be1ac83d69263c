#pragma once
// Put on a level's root object: the level's navigation mesh is built from its static geometry
// (terrain, buildings, crates) once the scene has loaded, with these agent measures, and kept
// for the next load of the same scene. Agents start walking when it is ready.
#include "engine/component.h"
#include "engine/math.h"

namespace vantor::nav {

class NavMeshSurface : public Component {
    VANTOR_COMPONENT(NavMeshSurface, Component)
public:
    float agentRadius = 0.5f;
    float agentHeight = 2.0f;
    float agentClimb = 0.4f;
    float agentSlope = 45.0f;
    float cellSize = 0.25f;
    bool buildInBackground = true;  // the frames (and the network) go on while it is made

    void Awake() override;

    static void Reflect(Reflector<NavMeshSurface>& r) {
        r.field("agentRadius", &NavMeshSurface::agentRadius);
        r.field("agentHeight", &NavMeshSurface::agentHeight);
        r.field("agentClimb", &NavMeshSurface::agentClimb);
        r.field("agentSlope", &NavMeshSurface::agentSlope);
        r.field("cellSize", &NavMeshSurface::cellSize);
        r.field("buildInBackground", &NavMeshSurface::buildInBackground);
    }
};

// Put on an object that stands in the way once the level is running (a placed wall or box):
// its solid colliders are cut out of the navigation mesh while it exists.
class NavMeshObstacle : public Component {
    VANTOR_COMPONENT(NavMeshObstacle, Component)
public:
    void OnEnable() override;
    void OnDisable() override;

    static void Reflect(Reflector<NavMeshObstacle>&) {}

private:
    void Changed();
    Vec3 min_{0, 0, 0}, max_{0, 0, 0};
    bool known_ = false;
};

}  // namespace vantor::nav
