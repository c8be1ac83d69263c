#pragma once
// The level's terrain trees: felled by hits on the server, dropping wood, removed on every peer
// through the felled-trees text, and all grown back at a fixed interval.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "net/network_component.h"
#include "physics/terrain.h"

namespace vantor::game {

struct DamagePackage;

// The removed-trees text: each index followed by ",".
std::string RemovedTreesText(const std::vector<int32_t>& removed);
// Every part that parses as an integer, in order.
std::vector<int32_t> ParseRemovedTrees(std::string_view text);
// The full set with the listed places removed one after the other (out-of-range places skipped).
std::vector<physics::TreeInstance> ApplyRemovedTrees(const std::vector<physics::TreeInstance>& full,
                                                     const std::vector<int32_t>& removed);

struct Logger {
    int32_t index = 0;
    int32_t HP = 0;
};

class TreesManager : public NetworkComponent {
    VANTOR_COMPONENT(TreesManager, NetworkComponent)
public:
    int32_t TreeHP = 200;
    int32_t DropNum = 10;
    float DropArea = 3.0f;
    Ref<physics::Terrain> terrain;
    float BlastArea = 0.5f;
    TemplateRef WoodDrop;
    float ResetTime = 600.0f;
    std::vector<int32_t> RemovedIndexList;
    std::vector<Logger> Loggers;
    std::vector<physics::TreeInstance> treesBackup;
    bool hited = false;
    double timeTemp = 0;
    // The felled list as every peer follows it. The environment carries it when the level has
    // one (its "UpdateTrees" receiver); otherwise this value does.
    SyncVar<std::string> TreesCutData;

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnApplicationQuit() override;

    void OnHit(const DamagePackage& dm);
    void Cuttree(const Vec3& position, int32_t damage);
    bool LoggerChecker(int32_t index);
    bool LoggerApplyDamage(int32_t damage, int32_t index);
    void Drop(const Vec3& position);
    Vec3 DetectGround(const Vec3& position);
    void RemoveATrees(int32_t index);
    void SendARemovedTree(int32_t index);
    std::string GetRemovedTrees() const { return RemovedTreesText(RemovedIndexList); }
    void UpdateRemovedTrees(const std::string& indexremoved);
    void ResetTrees();
    void BackupTree();
    void OnTreesChanged(const std::string& text);

    static void Reflect(Reflector<TreesManager>& r);

private:
    bool Authoritative();
    void Publish(const std::string& text);
    void FindTerrain();
    // One solid trunk per standing tree, so hits and walkers meet the trees where they stand.
    void SyncTrunks();
    uint64_t hitFrame_ = 0;
    std::vector<Ref<SceneObject>> trunks_;
};

// On a trunk: its hits go to the forest, at the foot of its tree.
class TreeHit : public Component {
    VANTOR_COMPONENT(TreeHit, Component)
public:
    Ref<TreesManager> manager;
    void OnHit(const DamagePackage& dm);
    static void Reflect(Reflector<TreeHit>& r);
};

}  // namespace vantor::game
