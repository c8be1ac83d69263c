#pragma once
// A height-field terrain: a collider spanning `size` from its object's position (x and z
// from 0 to size.x and size.z, heights from 0 to size.y), and the list of tree instances drawn
// on it.
#include <memory>
#include <string>
#include <vector>

#include "physics/collider.h"

namespace vantor::physics {

struct TreeInstance {
    VANTOR_RECORD(TreeInstance)
    Vec3 position{0, 0, 0};  // normalised: (0..1, height 0..1, 0..1) across the terrain
    int prototypeIndex = 0;  // into Terrain::treePrototypes
    float widthScale = 1.0f;
    float heightScale = 1.0f;
    Color color = Color::White();
    static void Reflect(Reflector<TreeInstance>& r) {
        r.field("position", &TreeInstance::position);
        r.field("prototypeIndex", &TreeInstance::prototypeIndex);
        r.field("widthScale", &TreeInstance::widthScale);
        r.field("heightScale", &TreeInstance::heightScale);
        r.field("color", &TreeInstance::color);
    }
};

class Terrain : public Collider {
    VANTOR_COMPONENT(Terrain, Collider)
public:
    Vec3 size{100, 20, 100};
    int heightmapResolution = 2;       // samples per side (at least 2)
    std::vector<float> heights;        // resolution², row by row along z, each 0..1 of size.y
    std::vector<TemplateRef> treePrototypes;
    std::vector<TreeInstance> treeInstances;

    // The whole tree list, read and replaced at once.
    const std::vector<TreeInstance>& GetTreeInstances() const { return treeInstances; }
    void SetTreeInstances(std::vector<TreeInstance> trees) { treeInstances = std::move(trees); }
    size_t treeInstanceCount() const { return treeInstances.size(); }
    // A tree's position in the world (normalised position scaled by size, plus the object's).
    Vec3 TreeWorldPosition(const TreeInstance& t) const;

    // Replaces the height map (values 0..1); the collider follows at the next step.
    void SetHeights(int resolution, std::vector<float> values);
    float GetHeight(int x, int z) const;  // 0..1
    // The terrain's height (world y) below a world point, bilinear between samples.
    float SampleHeight(const Vec3& worldPos) const;

    std::unique_ptr<btCollisionShape> CreateShape(const Vec3& scale) const override;
    std::array<float, 4> ShapeParams() const override {
        return {size.x, size.y, size.z, static_cast<float>(version_)};
    }
    // The heightfield is centred on its box.
    Vec3 ShapeCenter() const override { return center + Vec3(size.x * 0.5f, size.y * 0.5f, size.z * 0.5f); }

    void Awake() override;

    static void Reflect(Reflector<Terrain>& r) {
        r.field("size", &Terrain::size);
        r.field("heightmapResolution", &Terrain::heightmapResolution);
        r.field("heights", &Terrain::heights);
        r.field("treePrototypes", &Terrain::treePrototypes);
        r.field("treeInstances", &Terrain::treeInstances);
    }

private:
    void Normalise();
    int version_ = 0;
    std::shared_ptr<const std::vector<float>> data_;  // heights in world units, what the shape reads
};

}  // namespace vantor::physics
