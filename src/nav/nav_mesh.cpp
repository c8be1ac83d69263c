/*
 * Turns static colliders and terrain into a tiled Detour mesh, answers position and path queries
 * on it, and moves agents with a Detour crowd. A build gathers triangles, sorts them into tiles,
 * runs Recast on each tile and passes the result to Use, which replaces mesh and crowd and places
 * the agents again. Frame takes up a finished background build first, then rebuilds changed tiles,
 * then moves agents. Meshes are cached by scene name and shared with the one in use. An agent's
 * crowd index is valid only for the present crowd.
 */
#include "nav/nav_mesh.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "engine/text.h"
#include "nav/nav_mesh_agent.h"
#include "nav/nav_mesh_surface.h"
#include "physics/character_controller.h"
#include "physics/collider.h"
#include "physics/rigidbody.h"
#include "physics/terrain.h"

namespace vantor::nav {

class NavMeshData {
public:
    dtNavMesh* mesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    dtQueryFilter filter;
    // How the tiles were laid out, so single tiles can be made again.
    NavMeshBuildSettings settings;
    // The grid starts at bmin and is tw by th tiles in x and z. With bmin x at -20 and tileWorld
    // 16, tile 1 covers x from -4 to 12. Tiles made later must use the same origin and sizes, or
    // their edges would not meet those of their neighbours.
    float bmin[3] = {0, 0, 0}, bmax[3] = {0, 0, 0};
    float cs = 0.25f, tileWorld = 16.0f;
    int tw = 0, th = 0;
    // The query points into the mesh, so it goes first. Both calls accept null, which covers a
    // build that stopped halfway.
    ~NavMeshData() {
        dtFreeNavMeshQuery(query);
        dtFreeNavMesh(mesh);
    }
};

// The worker thread writes info through a pointer, so this object must stay at its address until
// the result is ready, and info may be read only after that.
struct NavMeshSystem::PendingBuild {
    std::string scene;
    size_t inputTriangles = 0;
    NavMeshBuildInfo info;
    std::future<std::shared_ptr<NavMeshData>> result;
};

namespace {

// The one polygon flag in use. BuildTile sets it, and the query filter and the crowd's filter both
// require it; a polygon without it cannot be walked on.
constexpr unsigned short kWalkFlag = 1;
// Bounds both the polygons and the corners of one calculated path, whose buffers lie on the stack.
constexpr int kMaxPath = 256;

// ---- geometry from the scene ---------------------------------------------------------------

struct Geometry {
    std::vector<float> verts;
    std::vector<int> tris;
    int AddVertex(const Vec3& v) {
        verts.insert(verts.end(), {v.x, v.y, v.z});
        return static_cast<int>(verts.size() / 3 - 1);
    }
    void AddBox(const Transform& t, const Vec3& center, const Vec3& half) {
        int base = static_cast<int>(verts.size() / 3);
        for (int i = 0; i < 8; ++i) {
            // The three low bits of i pick the signs for x, y and z: corner 5 (binary 101) is +x,
            // -y, +z. The face table below depends on this numbering.
            Vec3 local(i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z);
            AddVertex(t.TransformPoint(center + local));
        }
        // Wound so that Recast's (v1 - v0) x (v2 - v0) points out of the box.
        static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (auto& f : faces) {
            tris.insert(tris.end(), {base + f[0], base + f[1], base + f[2]});
            tris.insert(tris.end(), {base + f[0], base + f[2], base + f[3]});
        }
    }
    void AddTerrain(const physics::Terrain& terrain) {
        int res = terrain.heightmapResolution;
        if (res < 2) return;
        // A map of 1025 samples has 1024 steps, so every second one is taken and n becomes 513. Up
        // to 1024 samples the step stays 1.
        int step = std::max(1, (res - 1) / 512);  // very fine height maps are sampled coarser
        int n = (res - 1) / step + 1;
        // Only the position of the terrain's transform is applied, not its rotation or scale.
        Vec3 origin = terrain.transform().position();
        int base = static_cast<int>(verts.size() / 3);
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x) {
                int sx = std::min(x * step, res - 1), sz = std::min(z * step, res - 1);
                float fx = static_cast<float>(sx) / (res - 1), fz = static_cast<float>(sz) / (res - 1);
                AddVertex(origin + Vec3(fx * terrain.size.x, terrain.GetHeight(sx, sz) * terrain.size.y, fz * terrain.size.z));
            }
        for (int z = 0; z + 1 < n; ++z)
            for (int x = 0; x + 1 < n; ++x) {
                int a = base + z * n + x, b = a + 1, c = a + n, d = c + 1;
                // The order a, c, b goes along z first and then x, which makes the normal point
                // up. The other way round Recast would see a ceiling and mark nothing walkable.
                tris.insert(tris.end(), {a, c, b});
                tris.insert(tris.end(), {b, c, d});
            }
    }
};

// Leaves out what does not block or does not stay put: triggers, inactive colliders, character
// controllers and whatever belongs to a rigidbody. Baked in, a moving body would leave a hole
// where it stood at build time.
bool IsStaticSolid(const physics::Collider& c) {
    if (c.isTrigger || !c.isActiveAndEnabled()) return false;
    if (dynamic_cast<const physics::CharacterController*>(&c)) return false;
    return c.object().GetComponentInParent<physics::Rigidbody>() == nullptr;
}

// Spheres and capsules are entered as the boxes around them, so the mesh keeps slightly more
// distance from round shapes than their surface needs.
Geometry GatherStaticGeometry(World& world) {
    Geometry g;
    for (auto* b : world.FindObjectsOfType<physics::BoxCollider>())
        if (IsStaticSolid(*b)) g.AddBox(b->transform(), b->center, b->size * 0.5f);
    for (auto* s : world.FindObjectsOfType<physics::SphereCollider>())
        if (IsStaticSolid(*s)) g.AddBox(s->transform(), s->center, Vec3(s->radius));
    for (auto* c : world.FindObjectsOfType<physics::CapsuleCollider>())
        if (IsStaticSolid(*c)) {
            Vec3 half(c->radius);
            // Half the height along the capsule's axis, but not less than the radius: radius 0.5
            // and height 2 give 1, height 0.6 still gives 0.5.
            half[std::clamp(c->direction, 0, 2)] = std::max(c->radius, c->height * 0.5f);
            g.AddBox(c->transform(), c->center, half);
        }
    for (auto* t : world.FindObjectsOfType<physics::Terrain>())
        if (IsStaticSolid(*t)) g.AddTerrain(*t);
    return g;
}

// ---- building -------------------------------------------------------------------------------

struct RecastScratch {
    rcHeightfield* solid = nullptr;
    rcCompactHeightfield* chf = nullptr;
    rcContourSet* cset = nullptr;
    rcPolyMesh* pmesh = nullptr;
    rcPolyMeshDetail* dmesh = nullptr;
    // BuildTile returns early in many places and relies on this to free whatever was allocated so
    // far; the free functions accept null.
    ~RecastScratch() {
        rcFreeHeightField(solid);
        rcFreeCompactHeightfield(chf);
        rcFreeContourSet(cset);
        rcFreePolyMesh(pmesh);
        rcFreePolyMeshDetail(dmesh);
    }
};

unsigned int NextPow2(unsigned int v) {
    // Stepping down first keeps exact powers as they are: 16 stays 16 and 17 becomes 32. The tile
    // count passed in is at least 1.
    v--;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

// Rounds down, which is exact for the powers of two it is given: 128 gives 7.
unsigned int Log2(unsigned int v) {
    unsigned int r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

// One tile's Detour data (nullptr when the tile holds nothing walkable).
unsigned char* BuildTile(rcContext& ctx, const NavMeshBuildSettings& s, float cs, const float* verts, int nverts,
                         const std::vector<int>& tris, const std::vector<int>& tileTris, const float* tbmin,
                         const float* tbmax, int tx, int ty, int& dataSize) {
    rcConfig cfg{};
    cfg.cs = cs;
    cfg.ch = s.cellHeight;
    cfg.walkableSlopeAngle = s.agentSlope;
    // Sizes become whole cells, rounded so that the agent is not let in where it does not fit:
    // height and radius up, climb down. With cells 0.2 high, a height of 1.9 becomes 10 cells and
    // a climb of 0.5 becomes 2.
    cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
    cfg.walkableClimb = static_cast<int>(std::floor(s.agentClimb / cfg.ch));
    cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
    cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
    cfg.maxSimplificationError = 1.3f;
    cfg.minRegionArea = 8 * 8;
    cfg.mergeRegionArea = 20 * 20;
    cfg.maxVertsPerPoly = 6;
    cfg.tileSize = s.tileCells;
    // The margin lets each tile see obstacles just beyond its edge, so that erosion and regions
    // agree with the neighbouring tile. With 64 cells per tile and a radius of 2 cells, the border
    // is 5 and the field 74 cells wide.
    cfg.borderSize = cfg.walkableRadius + 3;
    cfg.width = cfg.tileSize + cfg.borderSize * 2;
    cfg.height = cfg.tileSize + cfg.borderSize * 2;
    cfg.detailSampleDist = cs * 6.0f;
    cfg.detailSampleMaxError = cfg.ch * 1.0f;
    rcVcopy(cfg.bmin, tbmin);
    rcVcopy(cfg.bmax, tbmax);
    // Only x and z grow by the border; the height range stays as the caller gave it.
    cfg.bmin[0] -= cfg.borderSize * cfg.cs;
    cfg.bmin[2] -= cfg.borderSize * cfg.cs;
    cfg.bmax[0] += cfg.borderSize * cfg.cs;
    cfg.bmax[2] += cfg.borderSize * cfg.cs;

    RecastScratch r;
    r.solid = rcAllocHeightfield();
    if (!r.solid || !rcCreateHeightfield(&ctx, *r.solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        return nullptr;
    // Recast wants the triangles as consecutive index triples, so those of this tile are copied
    // together. The indices still refer to the full vertex array.
    std::vector<int> local;
    local.reserve(tileTris.size() * 3);
    for (int t : tileTris) local.insert(local.end(), {tris[t * 3], tris[t * 3 + 1], tris[t * 3 + 2]});
    int nt = static_cast<int>(tileTris.size());
    // Triangles start as not walkable and only those within the slope limit are marked. Steep ones
    // are still rasterized, so they act as obstacles.
    std::vector<unsigned char> areas(nt, 0);
    rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, verts, nverts, local.data(), nt, areas.data());
    if (!rcRasterizeTriangles(&ctx, verts, nverts, local.data(), areas.data(), nt, *r.solid, cfg.walkableClimb))
        return nullptr;
    // Each filter changes marks that the next one reads, so the order counts: low steps within the
    // climb height become walkable first, then ledges and places with too little headroom are
    // taken out.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *r.solid);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *r.solid);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *r.solid);
    r.chf = rcAllocCompactHeightfield();
    if (!r.chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *r.solid, *r.chf))
        return nullptr;
    // Shrinks the walkable area by the agent's radius, so that later queries can treat the agent
    // as a point.
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *r.chf)) return nullptr;
    if (!rcBuildDistanceField(&ctx, *r.chf)) return nullptr;
    if (!rcBuildRegions(&ctx, *r.chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) return nullptr;
    r.cset = rcAllocContourSet();
    if (!r.cset || !rcBuildContours(&ctx, *r.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *r.cset)) return nullptr;
    if (r.cset->nconts == 0) return nullptr;
    r.pmesh = rcAllocPolyMesh();
    if (!r.pmesh || !rcBuildPolyMesh(&ctx, *r.cset, cfg.maxVertsPerPoly, *r.pmesh)) return nullptr;
    r.dmesh = rcAllocPolyMeshDetail();
    if (!r.dmesh || !rcBuildPolyMeshDetail(&ctx, *r.pmesh, *r.chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *r.dmesh))
        return nullptr;
    // Vertex indices are 16 bits wide and 0xffff is reserved for "none", so a tile with that many
    // vertices cannot be stored.
    if (r.pmesh->npolys == 0 || r.pmesh->nverts >= 0xffff) return nullptr;
    // Recast leaves the flags at 0, and the filters would then pass over every polygon.
    for (int i = 0; i < r.pmesh->npolys; ++i)
        r.pmesh->flags[i] = r.pmesh->areas[i] == RC_WALKABLE_AREA ? kWalkFlag : 0;

    dtNavMeshCreateParams p{};
    p.verts = r.pmesh->verts;
    p.vertCount = r.pmesh->nverts;
    p.polys = r.pmesh->polys;
    p.polyAreas = r.pmesh->areas;
    p.polyFlags = r.pmesh->flags;
    p.polyCount = r.pmesh->npolys;
    p.nvp = r.pmesh->nvp;
    p.detailMeshes = r.dmesh->meshes;
    p.detailVerts = r.dmesh->verts;
    p.detailVertsCount = r.dmesh->nverts;
    p.detailTris = r.dmesh->tris;
    p.detailTriCount = r.dmesh->ntris;
    // Detour takes these sizes in world units, unlike the cell counts in cfg.
    p.walkableHeight = s.agentHeight;
    p.walkableRadius = s.agentRadius;
    p.walkableClimb = s.agentClimb;
    p.tileX = tx;
    p.tileY = ty;
    p.tileLayer = 0;
    // Recast has already taken the border off these bounds, so they describe the bare tile and
    // line up with its neighbours.
    rcVcopy(p.bmin, r.pmesh->bmin);
    rcVcopy(p.bmax, r.pmesh->bmax);
    p.cs = cfg.cs;
    p.ch = cfg.ch;
    p.buildBvTree = true;
    unsigned char* data = nullptr;
    // The data is allocated by Detour and belongs to the caller, who must give it to a mesh or
    // release it with dtFree.
    if (!dtCreateNavMeshData(&p, &data, &dataSize)) return nullptr;
    return data;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

NavMeshSystem::NavMeshSystem(World& world) : world_(world) {}

NavMeshSystem::~NavMeshSystem() { Shutdown(); }

// Creates the system on first use, so merely asking for it adds one to the world.
NavMeshSystem& NavMeshSystem::Get(World& world) {
    if (auto* s = world.GetSystem<NavMeshSystem>()) return *s;
    return world.AddSystem<NavMeshSystem>(world);
}

void NavMeshSystem::Shutdown() {
    // The worker still writes into the pending build, which must not go away before it is done.
    if (pending_ && pending_->result.valid()) pending_->result.wait();
    pending_.reset();
    for (NavMeshAgent* a : agents_) {
        // Agents may outlive the system. With the pointer cleared, they no longer reach into it.
        a->system_ = nullptr;
        a->crowdIndex_ = -1;
    }
    agents_.clear();
    // The crowd refers to the mesh, so it is freed before current_ lets go of that.
    if (crowd_) dtFreeCrowd(crowd_);
    crowd_ = nullptr;
    current_.reset();
    cache_.clear();
}

namespace {

// Pure work on its inputs, so it may run on another thread.
std::shared_ptr<NavMeshData> BuildNavData(const NavMeshBuildSettings& settings, const std::vector<float>& verts,
                                          const std::vector<int>& tris, NavMeshBuildInfo& info) {
    auto started = std::chrono::steady_clock::now();
    info = NavMeshBuildInfo{};
    // Filled in before any check can fail, so an unsuccessful build still reports how many
    // triangles it was given.
    info.triangles = static_cast<int>(tris.size() / 3);
    int nverts = static_cast<int>(verts.size() / 3);
    int ntris = static_cast<int>(tris.size() / 3);
    if (nverts < 3 || ntris < 1) return nullptr;
    // Everything below indexes verts without looking again, so one bad index refuses the whole
    // input.
    for (int i : tris)
        if (i < 0 || i >= nverts) return nullptr;
    float bmin[3], bmax[3];
    rcCalcBounds(verts.data(), nverts, bmin, bmax);
    // Infinite or NaN bounds would make the tile counts below meaningless.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(bmin[i]) || !std::isfinite(bmax[i])) return nullptr;
    NavMeshBuildSettings s = settings;
    s.tileCells = std::clamp(s.tileCells, 16, 256);
    // Keep the tile count bounded for very large levels.
    float cs = std::max(s.cellSize, 0.05f);
    float extent = std::max(bmax[0] - bmin[0], bmax[2] - bmin[2]);
    // Coarsens the cells until the longer side needs about 64 tiles. At 64 cells per tile and an
    // extent of 8192, cells become 2 wide and tiles 128.
    cs = std::max(cs, extent / (s.tileCells * 64.0f));
    float tileWorld = s.tileCells * cs;
    int tw = std::max(1, static_cast<int>(std::ceil((bmax[0] - bmin[0]) / tileWorld)));
    int th = std::max(1, static_cast<int>(std::ceil((bmax[2] - bmin[2]) / tileWorld)));

    // Triangles per tile (by their bounds, with the tile border).
    float border = (std::ceil(s.agentRadius / cs) + 3) * cs;
    std::vector<std::vector<int>> buckets(static_cast<size_t>(tw) * th);
    for (int t = 0; t < ntris; ++t) {
        float tmin[3], tmax[3];
        const float* v0 = &verts[tris[t * 3] * 3];
        rcVcopy(tmin, v0);
        rcVcopy(tmax, v0);
        for (int k = 1; k < 3; ++k) {
            const float* v = &verts[tris[t * 3 + k] * 3];
            rcVmin(tmin, v);
            rcVmax(tmax, v);
        }
        // A triangle goes to each tile its widened bounds touch. With tiles of 16, a border of
        // 1.25 and the grid starting at 0, one from x 10 to 15 reaches 16.25 and so lands in tiles
        // 0 and 1. Clamping keeps the far edge inside the grid.
        int x0 = std::clamp(static_cast<int>(std::floor((tmin[0] - border - bmin[0]) / tileWorld)), 0, tw - 1);
        int x1 = std::clamp(static_cast<int>(std::floor((tmax[0] + border - bmin[0]) / tileWorld)), 0, tw - 1);
        int z0 = std::clamp(static_cast<int>(std::floor((tmin[2] - border - bmin[2]) / tileWorld)), 0, th - 1);
        int z1 = std::clamp(static_cast<int>(std::floor((tmax[2] + border - bmin[2]) / tileWorld)), 0, th - 1);
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x) buckets[static_cast<size_t>(z) * tw + x].push_back(t);
    }

    auto data = std::make_shared<NavMeshData>();
    data->settings = s;
    rcVcopy(data->bmin, bmin);
    rcVcopy(data->bmax, bmax);
    data->cs = cs;
    data->tileWorld = tileWorld;
    data->tw = tw;
    data->th = th;
    data->mesh = dtAllocNavMesh();
    if (!data->mesh) return nullptr;
    dtNavMeshParams params{};
    rcVcopy(params.orig, bmin);
    params.tileWidth = tileWorld;
    params.tileHeight = tileWorld;
    // Tile and polygon numbers share 22 bits of a 32-bit reference, and Detour needs the other 10
    // to recognise stale references. A grid of 100 tiles is rounded up to 128, taking 7 bits and
    // leaving 15, or 32768 polygons per tile.
    unsigned int tileBits = std::min(Log2(NextPow2(static_cast<unsigned int>(tw * th))), 14u);
    unsigned int polyBits = 22 - tileBits;
    params.maxTiles = 1 << tileBits;
    params.maxPolys = 1 << polyBits;
    if (dtStatusFailed(data->mesh->init(&params))) return nullptr;

    rcContext ctx(false);
    int tiles = 0;
    for (int z = 0; z < th; ++z)
        for (int x = 0; x < tw; ++x) {
            const auto& bucket = buckets[static_cast<size_t>(z) * tw + x];
            if (bucket.empty()) continue;
            float tbmin[3] = {bmin[0] + x * tileWorld, bmin[1], bmin[2] + z * tileWorld};
            float tbmax[3] = {bmin[0] + (x + 1) * tileWorld, bmax[1], bmin[2] + (z + 1) * tileWorld};
            int size = 0;
            unsigned char* tile = BuildTile(ctx, s, cs, verts.data(), nverts, tris, bucket, tbmin, tbmax, x, z, size);
            if (!tile) continue;
            // On success the mesh owns the tile and frees it, as the flag says. On failure it is
            // still ours.
            if (dtStatusFailed(data->mesh->addTile(tile, size, DT_TILE_FREE_DATA, 0, nullptr))) {
                dtFree(tile);
                continue;
            }
            ++tiles;
        }
    info.tiles = tiles;
    // The const pointer selects Detour's public getTile. Slots that hold no tile have a null
    // header and are skipped.
    const dtNavMesh* built = data->mesh;
    for (int i = 0; i < built->getMaxTiles(); ++i)
        if (const dtMeshTile* tile = built->getTile(i); tile && tile->header) info.polygons += tile->header->polyCount;
    info.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (tiles == 0) return nullptr;
    data->query = dtAllocNavMeshQuery();
    // A search that runs out of its 2048 nodes ends with a partial path, which CalculatePath
    // rejects.
    if (!data->query || dtStatusFailed(data->query->init(data->mesh, 2048))) return nullptr;
    data->filter.setIncludeFlags(kWalkFlag);
    data->filter.setExcludeFlags(0);
    return data;
}

// Triangles whose bounds overlap [x0, x1] by [z0, z1] (world units).
std::vector<int> TrianglesIn(const std::vector<float>& verts, const std::vector<int>& tris, float x0, float x1,
                             float z0, float z1) {
    // Goes through all triangles on each call, and touching the edge counts as overlap. A triangle
    // whose bounds overlap while it misses the area itself does no harm, since rasterizing clips
    // it.
    std::vector<int> out;
    const int ntris = static_cast<int>(tris.size() / 3);
    for (int t = 0; t < ntris; ++t) {
        float tmin[3], tmax[3];
        rcVcopy(tmin, &verts[tris[t * 3] * 3]);
        rcVcopy(tmax, tmin);
        for (int k = 1; k < 3; ++k) {
            rcVmin(tmin, &verts[tris[t * 3 + k] * 3]);
            rcVmax(tmax, &verts[tris[t * 3 + k] * 3]);
        }
        if (tmax[0] >= x0 && tmin[0] <= x1 && tmax[2] >= z0 && tmin[2] <= z1) out.push_back(t);
    }
    return out;
}

}  // namespace

int NavMeshSystem::RebuildArea(const Vec3& min, const Vec3& max) {
    // A finished build may replace current_, so the pointer below is taken only afterwards.
    FinishPending(true);
    NavMeshData* d = current_.get();
    if (!d || !d->mesh || d->tw <= 0) return 0;
    Geometry g = GatherStaticGeometry(world_);
    const int nverts = static_cast<int>(g.verts.size() / 3);
    if (nverts < 3) return 0;
    float gmin[3], gmax[3];
    rcCalcBounds(g.verts.data(), nverts, gmin, gmax);
    const float border = (std::ceil(d->settings.agentRadius / d->cs) + 3) * d->cs;
    // Positions outside the grid fall on its edge tiles; the grid keeps the size it was built
    // with.
    auto tileOf = [&](float v, float origin, int count) {
        return std::clamp(static_cast<int>(std::floor((v - origin) / d->tileWorld)), 0, count - 1);
    };
    // The area is widened because geometry just outside a tile also shapes its walkable edge.
    const int x0 = tileOf(min.x - border, d->bmin[0], d->tw), x1 = tileOf(max.x + border, d->bmin[0], d->tw);
    const int z0 = tileOf(min.z - border, d->bmin[2], d->th), z1 = tileOf(max.z + border, d->bmin[2], d->th);
    rcContext ctx(false);
    int rebuilt = 0;
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) {
            // The height range takes in the present geometry as well. Something new above the old
            // bounds would otherwise be cut off.
            float tbmin[3] = {d->bmin[0] + x * d->tileWorld, std::min(d->bmin[1], gmin[1]), d->bmin[2] + z * d->tileWorld};
            float tbmax[3] = {tbmin[0] + d->tileWorld, std::max(d->bmax[1], gmax[1]), tbmin[2] + d->tileWorld};
            // The place must be free before addTile can fill it, and a tile whose geometry is gone
            // has to vanish too. Counting comes before the check for an empty bucket, so the
            // result includes tiles that end up without mesh.
            if (dtTileRef old = d->mesh->getTileRefAt(x, z, 0)) d->mesh->removeTile(old, nullptr, nullptr);
            const std::vector<int> bucket =
                TrianglesIn(g.verts, g.tris, tbmin[0] - border, tbmax[0] + border, tbmin[2] - border, tbmax[2] + border);
            ++rebuilt;
            if (bucket.empty()) continue;
            int size = 0;
            unsigned char* tile =
                BuildTile(ctx, d->settings, d->cs, g.verts.data(), nverts, g.tris, bucket, tbmin, tbmax, x, z, size);
            if (tile && dtStatusFailed(d->mesh->addTile(tile, size, DT_TILE_FREE_DATA, 0, nullptr))) dtFree(tile);
        }
    // The cached mesh no longer matches the scene as loaded: the next load builds anew.
    cache_.erase(world_.activeScene());
    // Walkers re-plan over the changed tiles.
    for (NavMeshAgent* a : agents_) {
        if (a->crowdIndex_ < 0 || !crowd_) continue;
        // Removing a tile makes references into it invalid. Only agents that stood on such a
        // polygon are placed again; the others keep their place in the crowd.
        if (const dtCrowdAgent* ag = crowd_->getAgent(a->crowdIndex_); ag && ag->active &&
            !d->mesh->isValidPolyRef(ag->corridor.getFirstPoly()))
            PlaceAgent(*a);
        if (a->hasTarget_) {
            const Vec3 goal = a->destination_;
            a->hasTarget_ = false;
            a->SetDestination(goal);
        }
    }
    return rebuilt;
}

// Only takes a note. Frame acts on it in a later frame and joins all notes that are due into one
// rebuild.
void NavMeshSystem::MarkChanged(const Vec3& min, const Vec3& max) {
    dirty_.push_back({min, max, world_.clock().frameCount()});
}

// Works on the calling thread and may therefore write lastBuild_ directly; a background build
// fills its own info until it is collected.
std::shared_ptr<NavMeshData> NavMeshSystem::BuildData(const std::vector<float>& verts, const std::vector<int>& tris) const {
    ++builds_;
    return BuildNavData(settings_, verts, tris, lastBuild_);
}

// Expects lastBuild_ to describe this very build. A null mesh is cached too, so a scene without
// walkable ground is not built again on each load.
void NavMeshSystem::Store(const std::string& scene, std::shared_ptr<NavMeshData> data, size_t inputTriangles) {
    cache_[scene] = data;
    if (data)
        world_.log().info("navigation mesh of {} built: {} tiles, {} polygons from {} triangles in {} ms", scene,
                          lastBuild_.tiles, lastBuild_.polygons, lastBuild_.triangles,
                          FormatFixed(lastBuild_.milliseconds, 1));
    else if (inputTriangles > 0)
        world_.log().warn("navigation mesh of {}: nothing walkable in {} triangles", scene, inputTriangles);
}

// Returns true only while the build is still running. With wait set it blocks until the result is
// there.
bool NavMeshSystem::FinishPending(bool wait) {
    if (!pending_) return false;
    if (!wait && pending_->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    // Taken out of pending_ before Use runs, so a call that comes back here from below finds
    // nothing pending.
    std::unique_ptr<PendingBuild> done = std::move(pending_);
    auto data = done->result.get();
    lastBuild_ = done->info;
    Store(done->scene, data, done->inputTriangles);
    // If another scene has become active meanwhile, the mesh goes to the cache only.
    if (done->scene == world_.activeScene()) Use(data);
    return false;
}

// Builds from the scene as it stands, even where a cached mesh exists, and replaces that entry
// also when the result is null.
bool NavMeshSystem::Build() {
    builtOnce_ = true;
    Geometry g = GatherStaticGeometry(world_);
    auto data = BuildData(g.verts, g.tris);
    cache_[world_.activeScene()] = data;
    Use(data);
    return data != nullptr;
}

// The result is used but not cached, as it was not made from the scene's own geometry.
bool NavMeshSystem::BuildFromTriangles(const std::vector<float>& verts, const std::vector<int>& tris) {
    builtOnce_ = true;
    auto data = BuildData(verts, tris);
    Use(data);
    return data != nullptr;
}

// Drops only the cache's share. A mesh in use stays until Use replaces it.
void NavMeshSystem::Invalidate(const std::string& scene) { cache_.erase(scene); }

void NavMeshSystem::EnsureBuilt() {
    FinishPending(true);
    if (builtOnce_) return;
    // Set before the attempt, so a scene that yields no mesh is not tried again on each call.
    builtOnce_ = true;
    Geometry g = GatherStaticGeometry(world_);
    Use(BuildData(g.verts, g.tris));
}

void NavMeshSystem::SceneLoaded(const std::string& scene) {
    FinishPending(true);
    if (!settings_.buildOnSceneLoad) {
        Use(nullptr);
        return;
    }
    builtOnce_ = true;
    auto it = cache_.find(scene);
    // A cached null counts as found and leaves the scene without a mesh.
    if (it != cache_.end()) {
        Use(it->second);
        return;
    }
    Geometry g = GatherStaticGeometry(world_);
    if (settings_.background) {
        // The frames go on (network included) while the mesh is made; agents wait for it.
        Use(nullptr);
        ++builds_;
        auto job = std::make_unique<PendingBuild>();
        job->scene = scene;
        // Has to be read before the geometry is moved into the worker.
        job->inputTriangles = g.tris.size() / 3;
        NavMeshBuildInfo* info = &job->info;
        // The worker gets its own settings and geometry and touches no member of the system. The
        // info pointer stays valid when job moves into pending_, because only the owning pointer
        // moves.
        job->result = std::async(std::launch::async, [settings = settings_, g = std::move(g), info] {
            return BuildNavData(settings, g.verts, g.tris, *info);
        });
        pending_ = std::move(job);
        return;
    }
    auto data = BuildData(g.verts, g.tris);
    Store(scene, data, g.tris.size() / 3);
    Use(data);
}

void NavMeshSystem::Use(std::shared_ptr<NavMeshData> data) {
    // The indices belong to the crowd about to be freed. Left in place, they would make PlaceAgent
    // remove strangers from the new one.
    for (NavMeshAgent* a : agents_) a->crowdIndex_ = -1;
    if (crowd_) dtFreeCrowd(crowd_);
    crowd_ = nullptr;
    current_ = std::move(data);
    if (!current_) return;
    crowd_ = dtAllocCrowd();
    // Room for 1024 agents of radius up to 2, the limit PlaceAgent clamps to. If this fails the
    // mesh stays, so queries still work while agents stand still.
    if (!crowd_ || !crowd_->init(1024, 2.0f, current_->mesh)) {
        if (crowd_) dtFreeCrowd(crowd_);
        crowd_ = nullptr;
        return;
    }
    dtObstacleAvoidanceParams oa;
    // Detour hands out its parameters read-only, so they are copied, changed and set again. Slot 0
    // is the one PlaceAgent selects, as with filter 0 below.
    std::memcpy(&oa, crowd_->getObstacleAvoidanceParams(0), sizeof(oa));
    oa.velBias = 0.5f;
    oa.adaptiveDivs = 5;
    oa.adaptiveRings = 2;
    oa.adaptiveDepth = 1;
    crowd_->setObstacleAvoidanceParams(0, &oa);
    if (dtQueryFilter* f = crowd_->getEditableFilter(0)) {
        f->setIncludeFlags(kWalkFlag);
        f->setExcludeFlags(0);
    }
    for (NavMeshAgent* a : agents_) PlaceAgent(*a);
}

bool NavMeshSystem::SamplePosition(const Vec3& position, NavMeshHit& hit, float maxDistance) const {
    hit = NavMeshHit{};
    // Written as a negation so that a NaN distance is refused along with zero and negative ones.
    if (!current_ || !IsFinite(position) || !(maxDistance > 0)) return false;
    float ext[3] = {maxDistance, maxDistance, maxDistance};
    float pos[3] = {position.x, position.y, position.z};
    dtPolyRef ref = 0;
    float nearest[3];
    // Detour reports success even when the box holds no polygon; the reference is 0 then.
    if (dtStatusFailed(current_->query->findNearestPoly(pos, ext, &current_->filter, &ref, nearest)) || !ref) return false;
    Vec3 p(nearest[0], nearest[1], nearest[2]);
    float d = glm::length(p - position);
    // The search covers a box, not a sphere. With a distance of 2, a point 1.8 away in both x and
    // z lies inside the box but 2.55 away.
    if (d > maxDistance) return false;
    hit.position = p;
    hit.distance = d;
    hit.hit = true;
    return true;
}

bool NavMeshSystem::CalculatePath(const Vec3& from, const Vec3& to, std::vector<Vec3>& corners) const {
    corners.clear();
    if (!current_) return false;
    float ext[3] = {2, 4, 2};
    float a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
    dtPolyRef ra = 0, rb = 0;
    float pa[3], pb[3];
    auto* q = current_->query;
    if (dtStatusFailed(q->findNearestPoly(a, ext, &current_->filter, &ra, pa)) || !ra) return false;
    if (dtStatusFailed(q->findNearestPoly(b, ext, &current_->filter, &rb, pb)) || !rb) return false;
    dtPolyRef path[kMaxPath];
    int n = 0;
    dtStatus st = q->findPath(ra, rb, pa, pb, &current_->filter, path, &n, kMaxPath);
    // For an unreachable goal, or a route of more than kMaxPath polygons, Detour returns a path
    // that stops short. Its last polygon is not the goal's, and such a path counts as none.
    if (dtStatusFailed(st) || n == 0 || path[n - 1] != rb) return false;
    float straight[kMaxPath * 3];
    int ns = 0;
    if (dtStatusFailed(q->findStraightPath(pa, pb, path, n, straight, nullptr, nullptr, &ns, kMaxPath))) return false;
    // The corners include both ends, as moved onto the mesh.
    for (int i = 0; i < ns; ++i) corners.emplace_back(straight[i * 3], straight[i * 3 + 1], straight[i * 3 + 2]);
    return true;
}

void NavMeshSystem::AddAgent(NavMeshAgent& a) {
    if (a.system_ == this) return;
    a.system_ = this;
    // Listed even when there is no crowd yet; Use places it as soon as a mesh arrives.
    agents_.push_back(&a);
    // No build here: during a scene load the rest of the level may not exist yet.
    PlaceAgent(a);
}

void NavMeshSystem::RemoveAgent(NavMeshAgent& a) {
    if (a.system_ != this) return;
    if (crowd_ && a.crowdIndex_ >= 0) crowd_->removeAgent(a.crowdIndex_);
    a.crowdIndex_ = -1;
    a.system_ = nullptr;
    agents_.erase(std::remove(agents_.begin(), agents_.end(), &a), agents_.end());
}

// Puts the agent on the nearest point of the mesh and into the crowd, leaving any earlier place
// first. With no mesh in reach it stays listed with index -1 and is skipped by the updates.
void NavMeshSystem::PlaceAgent(NavMeshAgent& a) {
    if (!crowd_) return;
    if (a.crowdIndex_ >= 0) {
        crowd_->removeAgent(a.crowdIndex_);
        a.crowdIndex_ = -1;
    }
    // The crowd works with the point on the ground, and the object sits baseOffset above it.
    Vec3 pos = a.transform().position() - Vec3(0, a.baseOffset, 0);
    NavMeshHit hit;
    if (!SamplePosition(pos, hit, std::max(2.0f, a.height))) return;
    dtCrowdAgentParams p{};
    p.radius = std::clamp(a.radius, 0.05f, 2.0f);
    p.height = std::max(a.height, 0.1f);
    p.maxAcceleration = std::max(a.acceleration, 0.0f);
    p.maxSpeed = std::max(a.speed, 0.0f);
    p.collisionQueryRange = p.radius * 12.0f;
    p.pathOptimizationRange = p.radius * 30.0f;
    p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                    DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
    p.obstacleAvoidanceType = 0;
    p.queryFilterType = 0;
    // Priority 0 gives a weight of 0.5 and 99 gives 3.0; values outside that range are clamped.
    p.separationWeight = 0.5f + 2.5f * std::clamp(a.avoidancePriority, 0, 99) / 99.0f;
    p.userData = &a;
    float at[3] = {hit.position.x, hit.position.y, hit.position.z};
    a.crowdIndex_ = crowd_->addAgent(at, &p);
    // Remembered so that UpdateCrowd notices when a setting changes and applies it.
    a.lastSpeed_ = a.speed;
    a.lastAccel_ = a.acceleration;
    a.lastRadius_ = a.radius;
    a.lastHeight_ = a.height;
    a.lastPriority_ = a.avoidancePriority;
    if (a.crowdIndex_ < 0) return;
    a.position_ = hit.position;
    if (a.updatePosition) a.transform().SetPosition(hit.position + Vec3(0, a.baseOffset, 0));
    // Read back from the transform rather than taken from the sum, so that rounding there is not
    // mistaken for a move by someone else.
    a.lastWritten_ = a.transform().position();
    // A new place in the crowd has no goal, so the old one is requested again. A stopped agent
    // keeps its goal without requesting it.
    if (a.hasTarget_ && !a.stopped_) {
        Vec3 d = a.destination_;
        a.hasTarget_ = false;
        a.SetDestination(d);
    }
}

void NavMeshSystem::Frame() {
    FinishPending(false);
    // Changes of an earlier frame: the objects they name are in place (or gone) by now.
    if (!dirty_.empty() && current_ && !pending_) {
        const uint64_t frame = world_.clock().frameCount();
        Vec3 lo(1e30f), hi(-1e30f);
        bool any = false;
        for (auto it = dirty_.begin(); it != dirty_.end();) {
            // Changes noted in this very frame wait for the next one.
            if (it->frame >= frame) {
                ++it;
                continue;
            }
            // The box starts inside out, so the first change sets it. All changes due are joined
            // into one box, and the tiles between them are rebuilt as well.
            lo = glm::min(lo, it->min);
            hi = glm::max(hi, it->max);
            any = true;
            it = dirty_.erase(it);
        }
        if (any) RebuildArea(lo, hi);
    }
    float dt = world_.clock().deltaTime();
    // With time standing still nothing moves, but builds and rebuilds above still go on.
    if (!(dt > 0)) return;
    crowdDue_ += dt;
    // The small tolerance keeps a rounding error from putting off a step by a whole frame.
    if (crowdDue_ + 1e-4f < kCrowdStep) {
        CarryAgents(dt);
        return;
    }
    // The step takes all the time gathered, not just kCrowdStep, so no time is lost.
    const float step = crowdDue_;
    crowdDue_ = 0;
    UpdateCrowd(step);
}

// Fills the frames between crowd steps by moving agents straight on at their last velocity. The
// crowd does not learn of it: its next step works from its own position and overwrites this one.
// lastWritten_ must follow, or the move would look like one from outside.
void NavMeshSystem::CarryAgents(float dt) {
    for (NavMeshAgent* a : agents_) {
        if (a->crowdIndex_ < 0 || !a->updatePosition || a->velocity_ == Vec3(0)) continue;
        a->position_ += a->velocity_ * dt;
        Transform& t = a->transform();
        t.SetPosition(a->position_ + Vec3(0, a->baseOffset, 0));
        a->lastWritten_ = t.position();
    }
}

void NavMeshSystem::UpdateCrowd(float dt) {
    if (agents_.empty() || !(dt > 0)) return;
    // A world that builds no mesh of its own (a joined client: its agents follow the server's)
    // gets one only when an agent asks for a path or a place on it.
    if (!builtOnce_ && !settings_.buildOnSceneLoad) return;
    EnsureBuilt();
    if (!crowd_) return;
    for (NavMeshAgent* a : agents_) {
        if (a->crowdIndex_ < 0) continue;
        // Something else moved the object: start from there.
        if (a->updatePosition && glm::length2(a->transform().position() - a->lastWritten_) > 1e-6f) {
            PlaceAgent(*a);
        } else if (!a->updatePosition) {
            // The object moves itself (by the agent's velocity): the agent goes where it went.
            Vec3 at = a->transform().position() - Vec3(0, a->baseOffset, 0);
            dtCrowdAgent* ag = crowd_->getEditableAgent(a->crowdIndex_);
            Vec3 npos(ag->npos[0], ag->npos[1], ag->npos[2]);
            // More than one unit away, the agent is placed anew on the mesh. Nearer, only x and z
            // follow the object and the height stays the crowd's own.
            if (glm::length2(at - npos) > 1.0f) PlaceAgent(*a);
            else dtVset(ag->npos, at.x, npos.y, at.z);
        }
        // The index is checked again because PlaceAgent may just have failed.
        if (a->crowdIndex_ >= 0 && (a->speed != a->lastSpeed_ || a->acceleration != a->lastAccel_ ||
                                    a->radius != a->lastRadius_ || a->height != a->lastHeight_ ||
                                    a->avoidancePriority != a->lastPriority_))
            a->ApplySettings();
    }
    // After a long stall the crowd advances by a quarter of a second at most.
    crowd_->update(std::min(dt, 0.25f), nullptr);
    for (NavMeshAgent* a : agents_) {
        if (a->crowdIndex_ < 0) continue;
        dtCrowdAgent* ag = crowd_->getEditableAgent(a->crowdIndex_);
        if (!ag || !ag->active) continue;
        Vec3 pos(ag->npos[0], ag->npos[1], ag->npos[2]);
        Vec3 vel(ag->vel[0], ag->vel[1], ag->vel[2]);
        if (a->hasTarget_ && !a->stopped_ && ag->targetState == DT_CROWDAGENT_TARGET_VALID) {
            float left = a->remainingDistance();
            // The floor of 0.05 lets an agent with a stopping distance of 0 arrive at all.
            if (left <= std::max(a->stoppingDistance, 0.05f)) {
                crowd_->resetMoveTarget(a->crowdIndex_);
                // Dropping the goal alone would let the agent coast on, so its velocities are
                // cleared too.
                dtVset(ag->vel, 0, 0, 0);
                dtVset(ag->dvel, 0, 0, 0);
                dtVset(ag->nvel, 0, 0, 0);
                vel = Vec3(0);
                a->hasTarget_ = false;
            }
        } else if (a->hasTarget_ && ag->targetState == DT_CROWDAGENT_TARGET_FAILED) {
            a->hasTarget_ = false;
        }
        a->position_ = pos;
        a->velocity_ = vel;
        // Without a goal this is zero, even if neighbours still push the agent aside.
        a->desiredVelocity_ = a->hasTarget_ ? Vec3(ag->nvel[0], ag->nvel[1], ag->nvel[2]) : Vec3(0);
        Transform& t = a->transform();
        if (a->updatePosition) {
            t.SetPosition(pos + Vec3(0, a->baseOffset, 0));
            a->lastWritten_ = t.position();
        }
        // Only the level part sets the heading, so slopes do not tilt the object. Below a speed of
        // 0.01 the direction means little, and a zero vector could not be normalized.
        Vec3 flat(vel.x, 0, vel.z);
        if (a->updateRotation && glm::length2(flat) > 1e-4f) {
            Quat want = LookRotation(glm::normalize(flat), kUp);
            t.SetRotation(RotateTowards(t.rotation(), want, std::max(a->angularSpeed, 0.0f) * dt));
        }
    }
}

// Unlike the member of the same name, this builds the mesh first when none was built, so the first
// call can take long.
bool SamplePosition(World& world, const Vec3& position, NavMeshHit& hit, float maxDistance) {
    NavMeshSystem& nav = NavMeshSystem::Get(world);
    nav.EnsureBuilt();
    return nav.SamplePosition(position, hit, maxDistance);
}

void RegisterNavTypes() {
    TypeOf<NavMeshAgent>();
    TypeOf<NavMeshSurface>();
    TypeOf<NavMeshObstacle>();
}

}  // namespace vantor::nav
