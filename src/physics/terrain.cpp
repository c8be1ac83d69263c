/*
 * Holds a square grid of heights, gives it to Bullet as a heightfield and answers height lookups.
 * Normalise turns `heights` into data_, a clamped copy scaled by size.y, and CreateShape builds
 * the shape on that copy, so changed heights need Normalise before the shape is rebuilt. The
 * lookups on Terrain read `heights` itself, while HeightfieldBelow works from the Bullet shape
 * alone.
 */
#include "physics/terrain.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>

#include <algorithm>
#include <cmath>

#include "engine/scene_object.h"
#include "physics/physics_internal.h"
#include "physics/physics_world.h"

namespace vantor::physics {

namespace {

// Keeps the height samples alive as long as the shape that reads them.
struct HeightData {
    std::shared_ptr<const std::vector<float>> data;
};
// HeightData is the first base, so the samples are set before the heightfield takes its pointer to
// them and released after it is gone.
struct OwnedHeightfield : HeightData, btHeightfieldTerrainShape {
    OwnedHeightfield(std::shared_ptr<const std::vector<float>> d, int res, float maxHeight)
        : HeightData{std::move(d)},
          btHeightfieldTerrainShape(res, res, HeightData::data->data(), 1.0f, 0.0f, maxHeight, 1, PHY_FLOAT, false) {}
};

}  // namespace

void Terrain::Awake() { Normalise(); }

void Terrain::Normalise() {
    heightmapResolution = std::clamp(heightmapResolution, 2, 4097);
    size_t n = static_cast<size_t>(heightmapResolution) * heightmapResolution;
    heights.resize(n, 0.0f);
    auto d = std::make_shared<std::vector<float>>(n);
    // The same floor as CreateShape's maximum height, so the samples stay in the shape's range.
    // With size.y = 50, a height of 0.5 becomes 25 and 1.2 is cut to 50.
    float sy = std::max(size.y, 1e-3f);
    for (size_t i = 0; i < n; ++i) (*d)[i] = std::clamp(heights[i], 0.0f, 1.0f) * sy;
    // A new array each time, never a rewrite in place: an older shape may still be reading the
    // last one.
    data_ = std::move(d);
    ++version_;
}

void Terrain::SetHeights(int resolution, std::vector<float> values) {
    heightmapResolution = resolution;
    heights = std::move(values);
    Normalise();
    if (state_ && state_->world) state_->world->RefreshCollider(*this);
}

float Terrain::GetHeight(int x, int z) const {
    int res = heightmapResolution;
    if (x < 0 || z < 0 || x >= res || z >= res || heights.size() < static_cast<size_t>(res) * res) return 0;
    return heights[static_cast<size_t>(z) * res + x];
}

float Terrain::SampleHeight(const Vec3& worldPos) const {
    Vec3 local = worldPos - transform().position();
    int res = heightmapResolution;
    if (res < 2 || size.x <= 0 || size.z <= 0) return transform().position().y;
    float fx = std::clamp(local.x / size.x, 0.0f, 1.0f) * (res - 1);
    float fz = std::clamp(local.z / size.z, 0.0f, 1.0f) * (res - 1);
    // At the far edge with res = 5, fx is 4; taking cell 3 with tx = 1 keeps the neighbour x0 + 1
    // on the grid.
    int x0 = std::min(static_cast<int>(fx), res - 2), z0 = std::min(static_cast<int>(fz), res - 2);
    float tx = fx - x0, tz = fz - z0;
    float h = Lerp(Lerp(GetHeight(x0, z0), GetHeight(x0 + 1, z0), tx), Lerp(GetHeight(x0, z0 + 1), GetHeight(x0 + 1, z0 + 1), tx), tz);
    return transform().position().y + h * size.y;
}

Vec3 Terrain::TreeWorldPosition(const TreeInstance& t) const {
    return transform().position() + t.position * size;
}

std::unique_ptr<btCollisionShape> Terrain::CreateShape(const Vec3& /*scale*/) const {
    if (!data_ || data_->size() != static_cast<size_t>(heightmapResolution) * heightmapResolution)
        const_cast<Terrain*>(this)->Normalise();
    int res = heightmapResolution;
    auto shape = std::make_unique<OwnedHeightfield>(data_, res, std::max(size.y, 1e-3f));
    // Samples lie one unit apart until scaled: 5 of them across a size.x of 100 stand 25 apart.
    // Heights are already scaled, hence the 1.
    shape->setLocalScaling(btVector3(size.x / (res - 1), 1.0f, size.z / (res - 1)));
    return shape;
}

namespace detail {

// Finds the surface at the x and z of `at`, whose y is ignored, so the point may lie above it. The
// shape must be a heightfield, as the cast is unchecked.
bool HeightfieldBelow(const btCollisionObject& co, const btVector3& at, btVector3& point, btVector3& normal) {
    const btTransform& xf = co.getWorldTransform();
    if (!(xf.getBasis() == btMatrix3x3::getIdentity())) return false;
    const auto& hf = *static_cast<const btHeightfieldTerrainShape*>(co.getCollisionShape());
    // Vertex (0, 0) is the grid's corner and the grid is centred on the shape's origin.
    btVector3 first, next;
    hf.getVertex(0, 0, first);
    hf.getVertex(1, 1, next);
    const float sx = next.x() - first.x(), sz = next.z() - first.z();
    if (!(sx > 0) || !(sz > 0)) return false;
    // The grid runs from first.x to -first.x: -50 with a spacing of 25 gives 4 cells. Rounding
    // absorbs float error.
    const int cellsX = static_cast<int>(std::lround(-2.0f * first.x() / sx));
    const int cellsZ = static_cast<int>(std::lround(-2.0f * first.z() / sz));
    const float fx = (at.x() - xf.getOrigin().x() - first.x()) / sx;
    const float fz = (at.z() - xf.getOrigin().z() - first.z()) / sz;
    // Written as a negated test so that NaN is refused too, before the casts to int.
    if (!(fx >= 0 && fz >= 0 && fx <= cellsX && fz <= cellsZ) || cellsX < 1 || cellsZ < 1) return false;
    const int x = std::min(static_cast<int>(fx), cellsX - 1), z = std::min(static_cast<int>(fz), cellsZ - 1);
    // Each cell is cut from (x + 1, z) to (x, z + 1), as the shape cuts it.
    btVector3 a, b, c;
    if ((fx - x) + (fz - z) <= 1) {
        hf.getVertex(x, z, a);
        hf.getVertex(x, z + 1, b);
        hf.getVertex(x + 1, z, c);
    } else {
        hf.getVertex(x + 1, z, a);
        hf.getVertex(x, z + 1, b);
        hf.getVertex(x + 1, z + 1, c);
    }
    btVector3 n = (b - a).cross(c - a);
    if (n.y() < 0) n = -n;
    if (!(n.y() > 1e-6f)) return false;
    n.normalize();
    const btVector3 local(at.x() - xf.getOrigin().x(), 0, at.z() - xf.getOrigin().z());
    // The triangle's plane, n . (p - a) = 0, solved for y; this is why n.y must not be near zero.
    const float y = a.y() - (n.x() * (local.x() - a.x()) + n.z() * (local.z() - a.z())) / n.y();
    point = btVector3(at.x(), y + xf.getOrigin().y(), at.z());
    normal = n;
    return true;
}

}  // namespace detail

}  // namespace vantor::physics
