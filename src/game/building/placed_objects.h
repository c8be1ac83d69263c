#pragma once
// What players build with, as other folders reach it:
//
//   ObjectPlacing   on a placed object (wall, box, fire): the catalogue id it came from
//                   (`ItemID`), free text (`ItemData`) and its unique id (`ItemUID`), all three
//                   synchronised; the server names it right after the spawn (SetItemUID first).
//                   `ObjectPlacing::All(world)` lists every placed object, in scene order.
//   PlacingArea     on a surface (or a parent of its collider) that accepts placed objects.
//                   `KeyPairChecker(keys)` says whether a placing item offering `keys` may put
//                   something there; with `Snap` set the object takes the area's own pose
//                   (`SnapPose`). `PlacingArea::Accepting(obj, keys)` finds the area of a ray hit's
//                   object (the object itself or the nearest parent carrying one) that accepts
//                   `keys`, or nullptr.
//   ObjectSpawn     a placeholder that becomes a local copy of `Item` at its pose on its first frame.
//   ObjectsSpawner  keeps an area (its x by z scale) stocked with up to `ObjMax` objects, server side.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "net/network_component.h"

namespace vantor::game {

class ObjectPlacing : public NetworkComponent {
    VANTOR_COMPONENT(ObjectPlacing, NetworkComponent)
public:
    SyncVar<std::string> ItemID;
    SyncVar<std::string> ItemData;
    SyncVar<std::string> ItemUID;

    void OnStartServer() override;
    void OnStartClient() override;
    void OnDestroy() override;

    void SetItemID(const std::string& id) { ItemID = id; }
    void SetItemUID(const std::string& uid) { ItemUID = uid; }
    void SetItemData(const std::string& data) { ItemData = data; }
    static std::string GetUniqueID();
    void RpcTellAllItemData(const std::string& itemID, const std::string& itemData, const std::string& itemUID);

    // Every live placed object of the world, in the order the scene holds them.
    static std::vector<ObjectPlacing*> All(World& world);

    static void Reflect(Reflector<ObjectPlacing>& r) {
        r.sync("ItemID", &ObjectPlacing::ItemID);
        r.sync("ItemData", &ObjectPlacing::ItemData);
        r.sync("ItemUID", &ObjectPlacing::ItemUID);
        r.rpc("RpcTellAllItemData", &ObjectPlacing::RpcTellAllItemData, Channel::Reliable);
        r.message("SetItemID", &ObjectPlacing::SetItemID);
        r.message("SetItemUID", &ObjectPlacing::SetItemUID);
        r.message("SetItemData", &ObjectPlacing::SetItemData);
    }
};

class PlacingArea : public Component {
    VANTOR_COMPONENT(PlacingArea, Component)
public:
    bool Snap = false;
    std::vector<std::string> KeyPair{""};

    void Awake() override;

    bool KeyPairChecker(const std::vector<std::string>& keys) const;
    // The pose a snapped object takes: this area's own.
    Vec3 SnapPosition() const;
    Quat SnapRotation() const;

    static PlacingArea* Accepting(SceneObject& hit, const std::vector<std::string>& keys);

    static void Reflect(Reflector<PlacingArea>& r) {
        r.field("Snap", &PlacingArea::Snap);
        r.field("KeyPair", &PlacingArea::KeyPair);
    }
};

// The area rule on its own: whether an area listing `area` accepts an item offering `keys`.
bool KeyPairsMatch(const std::vector<std::string>& area, const std::vector<std::string>& keys);

class ObjectSpawn : public Component {
    VANTOR_COMPONENT(ObjectSpawn, Component)
public:
    std::string ItemID;
    std::string ItemUID;
    TemplateRef Item;
    int32_t Group = 2;

    void Start() override;
    void SetItemID(const std::string& id) { ItemID = id; }
    void SetItemUID(const std::string& uid) { ItemUID = uid; }
    void GenItemUID() { ItemUID = GetUniqueID(); }
    static std::string GetUniqueID();

    static void Reflect(Reflector<ObjectSpawn>& r) {
        r.field("ItemID", &ObjectSpawn::ItemID);
        r.field("ItemUID", &ObjectSpawn::ItemUID);
        r.field("Item", &ObjectSpawn::Item);
        r.field("Group", &ObjectSpawn::Group);
        r.message("SetItemID", &ObjectSpawn::SetItemID);
        r.message("SetItemUID", &ObjectSpawn::SetItemUID);
    }
};

class ObjectsSpawner : public NetworkComponent {
    VANTOR_COMPONENT(ObjectsSpawner, NetworkComponent)
public:
    bool SpawnOnStart = true;
    float timeSpawn = 120.0f;
    std::vector<TemplateRef> Obj;
    int32_t ObjMax = 3;
    Vec3 Offset{0, 0.1f, 0};
    bool PlaceOnGround = true;
    double timeTemp = 0;
    std::vector<Ref<SceneObject>> itemList;
    int32_t ObjectsNumber = 0;

    void Awake() override;
    void Start() override;
    void Update() override;
    void Spawn();

    static void Reflect(Reflector<ObjectsSpawner>& r) {
        r.field("SpawnOnStart", &ObjectsSpawner::SpawnOnStart);
        r.field("timeSpawn", &ObjectsSpawner::timeSpawn);
        r.field("Obj", &ObjectsSpawner::Obj);
        r.field("ObjMax", &ObjectsSpawner::ObjMax);
        r.field("Offset", &ObjectsSpawner::Offset);
        r.field("PlaceOnGround", &ObjectsSpawner::PlaceOnGround);
        r.message("Spawn", &ObjectsSpawner::Spawn);
    }

private:
    bool started_ = false;
};

}  // namespace vantor::game
