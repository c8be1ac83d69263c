#include "game/building/placed_objects.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/core/vantor.h"
#include "game/register.h"
#include "game/persistence/save_text.h"
#include "game/persistence/scene_save.h"
#include "game/session/game_network.h"
#include "game/world/ai_controller.h"
#include "game/world/ai_rules.h"
#include "game/world/trees.h"
#include "physics/physics_world.h"

namespace vantor::game {

// ---- placed objects ----

// The level's save follows at once, so a crash right after placing does not lose the object
// (nor what a player puts into a box just placed).
void ObjectPlacing::OnStartServer() { SceneSave::PlacedObjectsChanged(world()); }

void ObjectPlacing::OnDestroy() {
    if (isServer()) SceneSave::PlacedObjectsChanged(world());
}

void ObjectPlacing::OnStartClient() {
    // The host's own client tells every client the names the server gave.
    if (isServer()) Rpc(&ObjectPlacing::RpcTellAllItemData, ItemID.get(), ItemData.get(), ItemUID.get());
}

std::string ObjectPlacing::GetUniqueID() { return NewUniqueId(); }

void ObjectPlacing::RpcTellAllItemData(const std::string& itemID, const std::string& itemData,
                                       const std::string& itemUID) {
    // Clients take them as values; the server's are the source.
    if (!isServer()) {
        ItemID = itemID;
        ItemData = itemData;
        ItemUID = itemUID;
    }
    world().SendMessage(object(), "OnPlacingReady");
}

std::vector<ObjectPlacing*> ObjectPlacing::All(World& world) {
    std::vector<ObjectPlacing*> out;
    for (ObjectPlacing* p : world.FindObjectsOfType<ObjectPlacing>())
        if (!p->destroyed() && !p->object().destroyed()) out.push_back(p);
    return out;
}

// ---- placing areas ----

bool KeyPairsMatch(const std::vector<std::string>& area, const std::vector<std::string>& keys) {
    if (keys.empty() && area.empty()) return true;
    for (const std::string& a : area)
        if (std::find(keys.begin(), keys.end(), a) != keys.end()) return true;
    return false;
}

void PlacingArea::Awake() {
    if (KeyPair.empty()) KeyPair.push_back("");
}

bool PlacingArea::KeyPairChecker(const std::vector<std::string>& keys) const { return KeyPairsMatch(KeyPair, keys); }

Vec3 PlacingArea::SnapPosition() const { return transform().position(); }
Quat PlacingArea::SnapRotation() const { return transform().rotation(); }

PlacingArea* PlacingArea::Accepting(SceneObject& hit, const std::vector<std::string>& keys) {
    PlacingArea* area = hit.GetComponentInParent<PlacingArea>();
    return area && area->isActiveAndEnabled() && area->KeyPairChecker(keys) ? area : nullptr;
}

// ---- placeholders ----

std::string ObjectSpawn::GetUniqueID() { return NewUniqueId(); }

void ObjectSpawn::Start() {
    World& w = world();
    if (!Item.empty()) {
        SceneObject& copy = w.Instantiate(Item, transform().position(), transform().rotation());
        w.SendMessage(copy, "SetItemID", ItemID);
        w.SendMessage(copy, "SetItemUID", ItemUID);
    }
    w.Destroy(object());
}

// ---- spawners ----

void ObjectsSpawner::Awake() {
    // Every peer must know what the server spawns.
    if (NetworkSession* session = NetworkSession::Get(world()))
        for (const TemplateRef& t : Obj)
            if (!t.empty()) session->RegisterSpawnable(t);
}

// From the level's start: without a spawn at the start, the first comes once timeSpawn has passed.
void ObjectsSpawner::Start() { timeTemp = 0; }

void ObjectsSpawner::Update() {
    if (!RunsServer(world())) return;
    // The first spawn waits for the first frame's physics step, so the ground is there to land on.
    if (!started_) {
        started_ = true;
        if (SpawnOnStart) {
            Spawn();
            return;
        }
    }
    if (world().clock().time() > timeTemp + timeSpawn) Spawn();
}

void ObjectsSpawner::Spawn() {
    World& w = world();
    if (!RunsServer(w)) return;
    std::erase_if(itemList, [](const Ref<SceneObject>& o) { return o.get() == nullptr || o->destroyed(); });
    ObjectsNumber = static_cast<int32_t>(itemList.size());
    if (ObjectsNumber >= ObjMax) return;  // full: the timer waits, so a gap is filled at once
    if (!Obj.empty()) {
        Random& random = w.random();
        const TemplateRef& pick = Obj[static_cast<size_t>(random.Range(0, static_cast<int>(Obj.size())))];
        const Vec3 scale = transform().localScale();
        const Vec3 point = transform().position() + Vec3(static_cast<float>(ai_rules::SpawnOffset(random, scale.x)), 0,
                                                         static_cast<float>(ai_rules::SpawnOffset(random, scale.z)));
        Vec3 at = point;
        physics::RaycastHit hit;
        if (PlaceOnGround && physics::PhysicsWorld::Get(w).Raycast(point, Vec3(0, -1, 0), hit, 1000.0f))
            at = hit.point + Offset;
        GameNetwork* net = Vantor::gameNetwork.get();
        if (SceneObject* made = net && !pick.empty() ? net->RequestSpawnObject(pick, at, QuatIdentity()) : nullptr)
            itemList.emplace_back(made);
    }
    timeTemp = w.clock().time();
}

void RegisterBuildingTypes() {
    TypeOf<ObjectPlacing>();
    TypeOf<PlacingArea>();
    TypeOf<ObjectSpawn>();
    TypeOf<ObjectsSpawner>();
    TypeOf<TreesManager>();
    TypeOf<TreeHit>();
}

}  // namespace vantor::game
