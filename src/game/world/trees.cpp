/*
 * Lets terrain trees be damaged, felled and brought back. Start backs up the full tree list and
 * builds a trunk collider for each tree, whose TreeHit passes hits on to the manager. On the
 * server a hit goes through Cuttree, which records damage, drops wood and removes the felled tree,
 * and Publish puts the removals into the synced TreesCutData. Peers receiving that text rebuild
 * their trees from the backup in UpdateRemovedTrees. The terrain's list, trunks_ and Loggers use
 * the same indices, so a removal has to be applied to all three.
 */
#include "game/world/trees.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/damage_package.h"
#include "game/core/prototypes.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "physics/collider.h"
#include "physics/physics_world.h"

namespace vantor::game {

std::string RemovedTreesText(const std::vector<int32_t>& removed) {
    std::string out;
    for (int32_t i : removed) out += FormatInt(i) + ",";
    return out;
}

std::vector<int32_t> ParseRemovedTrees(std::string_view text) {
    std::vector<int32_t> out;
    for (const std::string& part : Split(text, ',')) {
        int n = 0;
        // The comma at the end leaves an empty part, which is skipped just like a part that is not
        // a number.
        if (!part.empty() && ParseInt(part, n)) out.push_back(n);
    }
    return out;
}

std::vector<physics::TreeInstance> ApplyRemovedTrees(const std::vector<physics::TreeInstance>& full,
                                                     const std::vector<int32_t>& removed) {
    std::vector<physics::TreeInstance> trees = full;
    // Each index counts in the list left by the removals before it, so their order must be kept:
    // "1,1," on trees A, B, C, D removes B and then C, leaving A and D.
    for (int32_t i : removed)
        if (i >= 0 && static_cast<size_t>(i) < trees.size()) trees.erase(trees.begin() + i);
    return trees;
}

void TreesManager::Reflect(Reflector<TreesManager>& r) {
    r.field("TreeHP", &TreesManager::TreeHP);
    r.field("DropNum", &TreesManager::DropNum);
    r.field("DropArea", &TreesManager::DropArea);
    r.field("terrain", &TreesManager::terrain);
    r.field("BlastArea", &TreesManager::BlastArea);
    r.field("WoodDrop", &TreesManager::WoodDrop);
    r.field("ResetTime", &TreesManager::ResetTime);
    r.sync("TreesCutData", &TreesManager::TreesCutData, &TreesManager::OnTreesChanged);
    r.message("OnHit", &TreesManager::OnHit);
    r.message("UpdateRemovedTrees", &TreesManager::UpdateRemovedTrees);
}

void TreesManager::Awake() {
    NetworkComponent::Awake();
    if (NetworkSession* session = NetworkSession::Get(world()); session && !WoodDrop.empty())
        session->RegisterSpawnable(WoodDrop);
}

void TreesManager::FindTerrain() {
    if (!terrain.get()) {
        if (auto* own = object().GetComponent<physics::Terrain>()) terrain.Reset(own);
        else terrain.Reset(world().FindObjectOfType<physics::Terrain>());
    }
}

void TreesManager::Start() {
    FindTerrain();
    // The backup must be taken before removals are applied, as UpdateRemovedTrees builds from it.
    BackupTree();
    timeTemp = world().clock().time();
    // A late joiner got the felled list with the first state, without the hook.
    if (!isServer() && !TreesCutData.get().empty()) UpdateRemovedTrees(TreesCutData.get());
}

void TreesManager::BackupTree() {
    if (physics::Terrain* t = terrain.get()) treesBackup = t->GetTreeInstances();
    SyncTrunks();
}

void TreesManager::SyncTrunks() {
    World& w = world();
    for (auto& o : trunks_)
        if (SceneObject* obj = o.get()) w.Destroy(*obj);
    trunks_.clear();
    physics::Terrain* t = terrain.get();
    if (!t) return;
    for (const physics::TreeInstance& tree : t->GetTreeInstances()) {
        SceneObject& trunk = w.CreateObject("Trunk", &object());
        trunk.transform().SetPosition(t->TreeWorldPosition(tree));
        auto& c = trunk.AddComponent<physics::CapsuleCollider>();
        c.radius = 0.3f * tree.widthScale;
        c.height = 3.0f * tree.heightScale;
        // At scale 1 the capsule is 3 high with its centre at 1.5, so it stands on the tree's foot
        // instead of being half sunk.
        c.center = Vec3(0, c.height * 0.5f, 0);
        trunk.AddComponent<TreeHit>().manager.Reset(this);
        trunks_.emplace_back(&trunk);
    }
}

void TreeHit::Reflect(Reflector<TreeHit>& r) { r.message("OnHit", &TreeHit::OnHit); }

void TreeHit::OnHit(const DamagePackage& dm) {
    TreesManager* m = manager.get();
    if (!m) return;
    DamagePackage foot = dm;
    const Vec3 at = transform().position();
    // Moves the hit to the trunk's axis but keeps its height, so this tree lies at distance 0 in
    // Cuttree and a narrow BlastArea does not miss it.
    foot.Position = Vec3(at.x, dm.Position.y, at.z);
    m->OnHit(foot);
}

bool TreesManager::Authoritative() { return isServer(); }

void TreesManager::Update() {
    const double now = world().clock().time();
    // The timer runs on each peer, but only the server resets the trees; the others follow what it
    // publishes.
    if (now >= timeTemp + ResetTime) {
        if (Authoritative()) {
            ResetTrees();
            Publish(GetRemovedTrees());
        }
        timeTemp = now;
    }
}

void TreesManager::OnHit(const DamagePackage& dm) {
    // One hit per frame: a blast that reaches the ground at several points counts once.
    const uint64_t frame = world().clock().frameCount();
    if (hited && hitFrame_ == frame) return;
    if (!Authoritative()) return;
    Cuttree(dm.Position, dm.Damage);
    // hited only tells that hitFrame_ has been set once; the frame number decides whether a
    // further hit counts.
    hited = true;
    hitFrame_ = frame;
}

void TreesManager::Cuttree(const Vec3& position, int32_t damage) {
    physics::Terrain* t = terrain.get();
    if (!t) return;
    const std::vector<physics::TreeInstance>& trees = t->GetTreeInstances();
    for (size_t i = 0; i < trees.size(); ++i) {
        const Vec3 tree = t->TreeWorldPosition(trees[i]);
        // The tree is given the hit's height, so only the horizontal distance counts.
        if (glm::distance(Vec3(tree.x, position.y, tree.z), position) >= BlastArea) continue;
        const int32_t index = static_cast<int32_t>(i);
        // A tree that is damaged but still stands does not end the loop, so one hit can damage
        // several trees. The first one that falls does end it, since the indices behind it have
        // shifted by then.
        if (!LoggerApplyDamage(damage, index)) continue;
        Drop(position);
        // Damage records follow their trees: the felled one's goes, those behind it move up a
        // place, so the tree that takes place i does not inherit the felled tree's damage.
        std::erase_if(Loggers, [&](const Logger& l) { return l.index == index; });
        // When tree 5 falls, records for 2, 5 and 7 become records for 2 and 6.
        for (Logger& l : Loggers)
            if (l.index > index) --l.index;
        RemovedIndexList.push_back(index);
        SendARemovedTree(index);
        return;
    }
}

bool TreesManager::LoggerChecker(int32_t index) {
    for (const Logger& l : Loggers)
        if (l.index == index) return false;
    Loggers.push_back({index, TreeHP});
    return true;
}

// With TreeHP 100 and hits of 40, the first hit creates the record at 100, the next two leave 60
// and 20, and the fourth brings it to -20 and fells the tree.
bool TreesManager::LoggerApplyDamage(int32_t damage, int32_t index) {
    if (LoggerChecker(index)) return false;  // the first hit only marks the tree
    for (Logger& l : Loggers)
        if (l.index == index) {
            l.HP -= damage;
            return l.HP <= 0;
        }
    return false;
}

void TreesManager::Drop(const Vec3& position) {
    if (WoodDrop.empty()) return;
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    if (!net) return;
    SceneObject* proto = PrototypeOf(world(), WoodDrop);
    const Quat rotation = proto ? proto->transform().localRotation() : QuatIdentity();
    Random& random = world().random();
    for (int32_t k = 0; k < DropNum; ++k) {
        // Pieces scatter over a square that reaches DropArea to each side of the hit, and
        // DetectGround then sets their height.
        const Vec3 offset(random.Range(-DropArea, DropArea), 0, random.Range(-DropArea, DropArea));
        net->RequestSpawnObject(WoodDrop, DetectGround(position + offset), rotation);
    }
}

Vec3 TreesManager::DetectGround(const Vec3& position) {
    physics::RaycastHit hit;
    if (physics::PhysicsWorld::Get(world()).Raycast(position, Vec3(0, -1, 0), hit, 1000.0f)) return hit.point;
    return position;
}

void TreesManager::RemoveATrees(int32_t index) {
    physics::Terrain* t = terrain.get();
    if (!t || index < 0 || static_cast<size_t>(index) >= t->treeInstanceCount()) return;
    std::vector<physics::TreeInstance> trees = t->GetTreeInstances();
    trees.erase(trees.begin() + index);
    t->SetTreeInstances(std::move(trees));
    // trunks_ keeps the terrain's order, so the same place is removed here; one erase spares
    // rebuilding the other colliders.
    if (static_cast<size_t>(index) < trunks_.size()) {
        if (SceneObject* trunk = trunks_[static_cast<size_t>(index)].get()) world().Destroy(*trunk);
        trunks_.erase(trunks_.begin() + index);
    }
}

void TreesManager::SendARemovedTree(int32_t index) {
    if (!Authoritative()) return;
    RemoveATrees(index);
    Publish(GetRemovedTrees());
}

void TreesManager::Publish(const std::string& text) {
    TreesCutData = text;
    // The session's environment carries the list too where the level has one.
    if (NetworkSyncObject* session = Vantor::NetworkObject())
        if (Component* env = session->environment.get(); env && env->GetType().FindMessage("UpdateTrees"))
            CallMessage(env, "UpdateTrees", text);
}

void TreesManager::OnTreesChanged(const std::string& text) {
    TreesCutData = text;
    UpdateRemovedTrees(text);
}

// The text lists the removals since the last reset and is replayed on the untouched backup, so
// receiving the same text twice ends in the same trees.
void TreesManager::UpdateRemovedTrees(const std::string& indexremoved) {
    physics::Terrain* t = terrain.get();
    if (!t) return;
    RemovedIndexList = ParseRemovedTrees(indexremoved);
    std::vector<physics::TreeInstance> standing = ApplyRemovedTrees(treesBackup, RemovedIndexList);
    // Must be worked out before the move below takes the contents of `standing`.
    const bool same = standing.size() == t->treeInstanceCount();  // the server's own removal, applied already
    t->SetTreeInstances(std::move(standing));
    if (!same) SyncTrunks();
}

void TreesManager::ResetTrees() {
    RemovedIndexList.clear();
    Loggers.clear();
    if (physics::Terrain* t = terrain.get()) t->SetTreeInstances(treesBackup);
    SyncTrunks();
}

// Puts the full list back on the terrain; unlike ResetTrees it leaves the trunk objects alone.
void TreesManager::OnApplicationQuit() {
    RemovedIndexList.clear();
    Loggers.clear();
    if (physics::Terrain* t = terrain.get()) t->SetTreeInstances(treesBackup);
}

}  // namespace vantor::game
