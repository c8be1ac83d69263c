/*
 * Builds the item catalogue from a list of templates and spawns the objects that catalogue items
 * place. Resolve fills the entries once and writes the ids along the chain of linked prototypes,
 * from item to first-person model to placed object. One pass then gives ids to items already in
 * the world, and another tells the network which templates may be spawned. Both passes read the
 * entries, so Resolve must come first. Later lookups search the same entries, and the placing
 * calls start from an id and follow the chain to a template.
 */
#include "game/core/prototypes.h"
#include "game/items/item_manager.h"

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/item_data.h"
#include "game/session/game_network.h"

namespace vantor::game {

namespace {

// The template named by a "Item" field of a component kind on a model's prototype.
TemplateRef ModelItemTemplate(World& world, const TemplateRef& model, std::string_view kind) {
    // An empty result covers no prototype, no such component and no Item field alike.
    SceneObject* proto = PrototypeOf(world, model);
    if (!proto) return {};
    TemplateRef* t = TemplateField(GetComponentByTypeName(*proto, kind), "Item");
    return t ? *t : TemplateRef{};
}

}  // namespace

// Registered as soon as the catalogue exists: a joining client receives the items already lying
// in the level right after its scene loads, before this component's first frame.
void ItemManager::Awake() {
    Resolve();
    NameLyingItems();
    RegisterSpawnables();
}

void ItemManager::Start() {
    // Repeats both passes for what was not there at Awake: RegisterSpawnables returns early while
    // there is no game network.
    NameLyingItems();
    RegisterSpawnables();
}

void ItemManager::NameLyingItems() {
    for (ItemData* item : world().FindObjectsOfType<ItemData>(true)) {
        // An id the catalogue knows is left alone, so a second pass changes nothing for items
        // already named.
        if (item->destroyed() || GetIndexByID(item->ItemID) >= 0) continue;
        if (ItemData* entry = GetItemDataByName(item->ItemName)) {
            item->ItemID = entry->ItemID;
            continue;
        }
        // The insert succeeds once per name, so ten unknown items of one name log one warning
        // across both passes.
        if (noted_.insert(item->ItemName).second)
            world().log().warn("the world item '{}' ({}) is not in the catalogue: it cannot be picked up",
                               item->ItemName, item->object().name());
    }
}

void ItemManager::Resolve() {
    if (resolved_) return;
    resolved_ = true;
    World& w = world();
    entries_.clear();
    entries_.reserve(ItemsList.size());
    for (size_t i = 0; i < ItemsList.size(); ++i) {
        SceneObject* proto = PrototypeOf(w, ItemsList[i]);
        ItemData* item = proto ? proto->GetComponent<ItemData>() : nullptr;
        // Null entries are kept so that entries_[i] and ItemsList[i] stay the same item; leaving
        // one out would shift the indexes after it.
        entries_.emplace_back(item);
        if (!item) continue;
        const std::string id = Suffix + FormatInt(static_cast<int64_t>(i));
        // Written to the prototype, so copies made later carry the id: with the suffix KD, the
        // fourth template gives KD3.
        item->ItemID = id;
        SceneObject* fps = PrototypeOf(w, item->ItemFPS);
        if (!fps) continue;
        if (std::string* fpsId = StringField(GetComponentByTypeName(*fps, "FPSItemEquipment"), "ItemID")) *fpsId = id;
        TemplateRef* placed = TemplateField(GetComponentByTypeName(*fps, "FPSItemPlacing"), "Item");
        if (!placed || placed->empty()) continue;
        SceneObject* placedProto = PrototypeOf(w, *placed);
        Component* spawn = placedProto ? GetComponentByTypeName(*placedProto, "ObjectSpawn") : nullptr;
        if (!spawn) continue;
        if (std::string* spawnId = StringField(spawn, "ItemID")) *spawnId = id;
        TemplateRef* spawned = TemplateField(spawn, "Item");
        SceneObject* spawnedProto = spawned ? PrototypeOf(w, *spawned) : nullptr;
        if (Component* op = spawnedProto ? GetComponentByTypeName(*spawnedProto, "ObjectPlacing") : nullptr) {
            // The field is written directly only when the SetItemID message reports that it was
            // not handled.
            if (!CallMessage(op, "SetItemID", id))
                if (std::string* opId = StringField(op, "ItemID")) *opId = id;
        }
    }
}

void ItemManager::RegisterSpawnables() {
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    if (!net) return;
    World& w = world();
    auto networked = [&](const TemplateRef& t) {
        SceneObject* proto = PrototypeOf(w, t);
        return proto && GetComponentByTypeName(*proto, "NetworkIdentity");
    };
    for (size_t i = 0; i < entries_.size(); ++i) {
        ItemData* item = entries_[i].get();
        if (!item) continue;
        net->AddSpawnableTemplate(ItemsList[i]);
        if (item->ItemFPS.empty()) continue;
        TemplateRef placed = ModelItemTemplate(w, item->ItemFPS, "FPSItemPlacing");
        // Placed and thrown templates are registered only when their prototype carries a
        // NetworkIdentity; the item template above is registered without that test.
        if (!placed.empty() && networked(placed)) net->AddSpawnableTemplate(placed);
        TemplateRef thrown = ModelItemTemplate(w, item->ItemFPS, "FPSItemThrow");
        if (!thrown.empty() && networked(thrown)) net->AddSpawnableTemplate(thrown);
    }
}

const TemplateRef* ItemManager::TemplateOf(int index) const {
    // Checked against ItemsList, not entries_, so an index whose prototype lacks an ItemData still
    // gives its template, where GetItem gives null.
    return index >= 0 && index < static_cast<int>(ItemsList.size()) ? &ItemsList[static_cast<size_t>(index)] : nullptr;
}

ItemData* ItemManager::GetItem(int index) const {
    if (index < 0 || index >= size()) return nullptr;
    return entries_[static_cast<size_t>(index)].get();
}

int ItemManager::GetIndexByID(const std::string& itemid) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (ItemData* e = entries_[i].get(); e && e->ItemID == itemid) return static_cast<int>(i);
    return -1;
}

int ItemManager::GetIndexByName(const std::string& itemname) const {
    // Names need not be unique: the first entry with the name wins, while ids differ by index.
    for (size_t i = 0; i < entries_.size(); ++i)
        if (ItemData* e = entries_[i].get(); e && e->ItemName == itemname) return static_cast<int>(i);
    return -1;
}

int ItemManager::GetItemIndexByItemData(const ItemData* item) const {
    return item ? GetIndexByID(item->ItemID) : -1;
}

ItemData* ItemManager::CloneItemData(const ItemData* item) const {
    // Gives the catalogue's own entry, not a copy, so a change to the result changes the item for
    // all its users.
    return item ? GetItemDataByID(item->ItemID) : nullptr;
}

ItemData* ItemManager::CloneItemDataByIndex(const std::string& itemID) const { return GetItemDataByID(itemID); }

ItemData* ItemManager::GetItemDataByID(const std::string& itemid) const {
    int i = GetIndexByID(itemid);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].get();
}

ItemData* ItemManager::GetItemDataByName(const std::string& itemname) const {
    int i = GetIndexByName(itemname);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].get();
}

TemplateRef ItemManager::PlacedTemplate(const std::string& itemid) const {
    ItemData* entry = GetItemDataByID(itemid);
    if (!entry || entry->ItemFPS.empty()) return {};
    return ModelItemTemplate(world(), entry->ItemFPS, "FPSItemPlacing");
}

SceneObject* ItemManager::SpawnPlaced(const std::string& itemid, const Vec3& position, const Quat& rotation) {
    TemplateRef placed = PlacedTemplate(itemid);
    if (placed.empty()) return nullptr;
    World::Scope scope(world());
    GameNetwork* net = Vantor::gameNetwork.get();
    return net ? net->RequestSpawnObject(placed, position, rotation) : nullptr;
}

void ItemManager::PlacingObject(const std::string& itemid, const Vec3& position, const Vec3& normal) {
    // Turned before the spawn so that every client receives the final pose.
    const Vec3 n = SafeNormalize(normal);
    // A normal without length gives no direction, so the object then takes the identity rotation.
    const Quat rotation = glm::length2(n) > 0.0f ? LookRotation(n) : QuatIdentity();
    SceneObject* obj = SpawnPlaced(itemid, position, rotation);
    if (!obj) return;
    if (Component* op = GetComponentByTypeName(*obj, "ObjectPlacing")) CallMessage(op, "SetItemID", itemid);
}

void ItemManager::DirectPlacingObject(const std::string& itemid, const std::string& itemuid, const Vec3& position,
                                      const Quat& rotation) {
    SceneObject* obj = SpawnPlaced(itemid, position, rotation);
    if (!obj) return;
    if (Component* op = GetComponentByTypeName(*obj, "ObjectPlacing")) {
        // Both ids are set after the spawn, on the new instance; PlacingObject leaves the unique
        // id alone.
        CallMessage(op, "SetItemID", itemid);
        CallMessage(op, "SetItemUID", itemuid);
    }
}

}  // namespace vantor::game
