#pragma once
// Navigation meshes for a World: built from the static solid colliders of the loaded scene
// (boxes, spheres and capsules by their bounds, terrains by their height field) when a scene
// loads, kept per scene name, and the crowd that moves every enabled NavMeshAgent each frame.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/world.h"

class dtCrowd;

namespace vantor::nav {

class NavMeshAgent;

struct NavMeshBuildSettings {
    float agentRadius = 0.5f;
    float agentHeight = 2.0f;
    float agentClimb = 0.4f;   // highest ledge walked over
    float agentSlope = 45.0f;  // degrees
    float cellSize = 0.25f;    // grid cell across; grown for very large levels
    float cellHeight = 0.1f;
    int tileCells = 64;        // cells per tile side
    bool background = false;   // build a loaded scene's mesh on another thread; agents wait for it
    // Off on peers that never move agents themselves (a joined client follows the server's).
    bool buildOnSceneLoad = true;
};

struct NavMeshHit {
    Vec3 position{0, 0, 0};
    Vec3 normal{0, 1, 0};
    float distance = 0;
    bool hit = false;
};

// What the latest build made.
struct NavMeshBuildInfo {
    int tiles = 0;
    int polygons = 0;
    int triangles = 0;  // of the input geometry
    double milliseconds = 0;
};

// One built mesh (Detour data and a query object over it).
class NavMeshData;

class NavMeshSystem : public WorldSystem {
public:
    explicit NavMeshSystem(World& world);
    ~NavMeshSystem() override;
    NavMeshSystem(const NavMeshSystem&) = delete;
    NavMeshSystem& operator=(const NavMeshSystem&) = delete;

    // The world's navigation, added on first use.
    static NavMeshSystem& Get(World& world);

    NavMeshBuildSettings& settings() { return settings_; }

    // Builds from the current static geometry and uses it (cached as the active scene's mesh).
    // False when nothing walkable was found.
    bool Build();
    // Builds from triangles (xyz per vertex, three indices per triangle) and uses it.
    bool BuildFromTriangles(const std::vector<float>& verts, const std::vector<int>& tris);
    bool hasNavMesh() const { return current_ != nullptr; }
    bool building() const { return pending_ != nullptr; }
    // Waits for a build in the background; builds from the current geometry if no mesh was
    // ever built or loaded (not cached).
    void EnsureBuilt();
    // Makes again the tiles that touch the box from min to max (world units) from the current
    // static geometry: a wall placed or removed there changes where agents walk. Returns the
    // number of tiles made. Agents on the way plan again.
    int RebuildArea(const Vec3& min, const Vec3& max);
    // The same at the next frame, for changes made during this one (obstacles appear or go).
    void MarkChanged(const Vec3& min, const Vec3& max);
    // Forgets the cached mesh of a scene (the next load builds anew).
    void Invalidate(const std::string& scene);
    bool IsCached(const std::string& scene) const { return cache_.count(scene) != 0; }
    uint64_t buildCount() const { return builds_; }
    const NavMeshBuildInfo& lastBuild() const { return lastBuild_; }

    // The nearest point on the mesh within maxDistance of `position`.
    bool SamplePosition(const Vec3& position, NavMeshHit& hit, float maxDistance) const;
    // Corner points of the shortest path on the mesh; false when there is none.
    bool CalculatePath(const Vec3& from, const Vec3& to, std::vector<Vec3>& corners) const;

    // Moves the crowd by dt. Frame() steps it at most kCrowdStep apart (a big crowd costs the
    // server most of its frame otherwise); agents that move their objects carry them on by
    // their velocity between steps.
    void UpdateCrowd(float dt);
    static constexpr float kCrowdStep = 1.0f / 30.0f;
    size_t agentCount() const { return agents_.size(); }
    dtCrowd* crowd() const { return crowd_; }

    void SceneLoaded(const std::string& scene) override;
    void Frame() override;
    void Shutdown() override;

    void AddAgent(NavMeshAgent& a);
    void RemoveAgent(NavMeshAgent& a);
    // (Re)inserts the agent into the crowd at the mesh point nearest its object.
    void PlaceAgent(NavMeshAgent& a);

private:
    void Use(std::shared_ptr<NavMeshData> data);
    std::shared_ptr<NavMeshData> BuildData(const std::vector<float>& verts, const std::vector<int>& tris) const;
    struct PendingBuild;
    void Store(const std::string& scene, std::shared_ptr<NavMeshData> data, size_t inputTriangles);
    // Takes a finished background build (waiting for it when `wait`); true while one still runs.
    bool FinishPending(bool wait);

    World& world_;
    NavMeshBuildSettings settings_;
    std::unordered_map<std::string, std::shared_ptr<NavMeshData>> cache_;
    std::shared_ptr<NavMeshData> current_;
    bool builtOnce_ = false;
    mutable uint64_t builds_ = 0;
    mutable NavMeshBuildInfo lastBuild_;
    std::unique_ptr<PendingBuild> pending_;
    dtCrowd* crowd_ = nullptr;
    std::vector<NavMeshAgent*> agents_;
    float crowdDue_ = 0;  // game time since the crowd last stepped
    void CarryAgents(float dt);
    struct Changed {
        Vec3 min, max;
        uint64_t frame;
    };
    std::vector<Changed> dirty_;
};

// The nearest point on the world's navigation mesh (builds it first if none was ever built).
bool SamplePosition(World& world, const Vec3& position, NavMeshHit& hit, float maxDistance);

void RegisterNavTypes();

}  // namespace vantor::nav
