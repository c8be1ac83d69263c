/*
 * Keeps the item slots of a character or box and the models that show what is equipped. Adding
 * funnels into AddUnits and removing by number into TakeUnits, while the equip calls go from a
 * catalogue entry to a sticker or the hands view and spawn a model there. Slots are shared
 * records, so the list and the held weapon can refer to the same one. Stickers remember a
 * catalogue index, with -1 for none, which is how removing a slot finds the model to take down.
 * Text forms carry the slots and the stickers as comma lists.
 */
#include "game/core/prototypes.h"
#include "game/items/character_inventory.h"

#include <algorithm>
#include <climits>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/item_data.h"
#include "game/items/item_equipment.h"
#include "game/items/item_manager.h"
#include "game/items/item_sticker.h"

namespace vantor::game {

namespace {

// The sum is formed in 64 bits and then clamped, because signed 32-bit overflow is undefined:
// 2147483647 + 1 stays 2147483647 instead of turning negative.
int32_t SaturatingAdd(int32_t a, int32_t b) {
    int64_t s = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
}

// Compares by item id, not by pointer, so separate ItemData objects with one id count as the same
// item. An empty slot or a null entry matches nothing.
bool SameId(const ItemCollector& slot, const ItemData* entry) {
    return slot.Item && entry && slot.Item->ItemID == entry->ItemID;
}

}  // namespace

// Most changing calls run this first, before their checks, so a refused call counts as well. A
// rise in either counter therefore means that a change was tried, not that the slots differ.
void CharacterInventory::Touch() {
    UpdateCount = SaturatingAdd(UpdateCount.get(), 1);
    ++changes_;  // the synchronised counter may be set back by the server; this one is not
}

// The manager is read while a scope for this object's world is open. The result can be null, and
// callers test it before use.
ItemManager* CharacterInventory::catalogue() const {
    World::Scope scope(world());
    return Vantor::itemManager.get();
}

void CharacterInventory::Awake() {
    character = GetComponentByTypeName(object(), "CharacterSystem");
    itemStickers.clear();
    for (ItemSticker* s : object().GetComponentsInChildren<ItemSticker>(true)) {
        // -1 marks a sticker that shows nothing. Catalogue indexes are compared with this field
        // later, so a leftover value could match an item that was never attached.
        s->ItemIndex = -1;
        itemStickers.emplace_back(s);
    }
    // A view that is already set wins. Otherwise it is looked up through the PlayerView's camera
    // by type and field names.
    if (!FPSItemView) {
        if (Component* view = GetComponentByTypeName(object(), "PlayerView")) {
            SceneObject* itemView = ObjectRefField(ComponentRefField(view, "FPScamera"), "FPSItemView");
            if (itemView) FPSItemView = itemView->GetComponent<ItemSticker>();
        }
    }
}

void CharacterInventory::Update() {
    // Erasing a slot shifts those behind it, so positions are written afresh on every update,
    // before the changes are published. Between a removal and the next update InventoryIndex can
    // be out of date.
    for (size_t i = 0; i < Items.size(); ++i) Items[i]->InventoryIndex = static_cast<int32_t>(i);
    PublishChanges();
}

void CharacterInventory::LateUpdate() { FreeHandsChecker(); }

// Counts only slots that hold an item, which is the number compared with LimitedSlot; Items.size()
// is what kMaxSlots bounds.
int CharacterInventory::OccupiedSlots() const {
    int n = 0;
    for (const auto& s : Items)
        if (s->Item) ++n;
    return n;
}

// Turns a plain pointer into the owning one by comparing addresses. A null pointer or a record of
// another inventory gives nullptr, so this also serves as the test for ownership.
CollectorPtr CharacterInventory::SharedSlot(const ItemCollector* c) const {
    for (const auto& s : Items)
        if (s.get() == c) return s;
    return nullptr;
}

// ---- adding ----

bool CharacterInventory::AddUnits(const ItemData* item, Identity identity, int32_t index, int32_t num, int32_t numtag,
                                  int32_t shortcut, bool testLimit) {
    // The shared path of the adding calls: resolve the catalogue entry, top up an existing stack,
    // test the slot limit, then create slots. The identity decides whether the item or the index
    // names the entry; the other argument is ignored.
    Touch();
    ItemManager* cat = catalogue();
    if (!cat || num < 1) return false;
    if (identity == Identity::ById && !item) return false;
    ItemData* entry = identity == Identity::ByIndex ? cat->GetItem(index) : cat->CloneItemData(item);
    if (!entry) return false;

    // Stacks are tried before the limit, so a full inventory still accepts more of a stacking item
    // it holds: with 30 of 30 slots used, 5 units plus 3 become 8. The slot keeps its own tag and
    // shortcut, and those passed in are dropped.
    for (auto& slot : Items) {
        bool same = identity == Identity::ByIndex ? slot->Index == index : SameId(*slot, entry);
        if (same && slot->Item && slot->Item->Stack) {
            slot->Num = SaturatingAdd(slot->Num, num);
            return true;
        }
    }
    if (testLimit && Limited && OccupiedSlots() >= LimitedSlot) return false;

    const int32_t catIndex = identity == Identity::ByIndex ? index : cat->GetIndexByID(entry->ItemID);
    auto make = [&](int32_t units) {
        auto c = std::make_shared<ItemCollector>();
        // Slots made by one call share the same entry pointer but have separate records, so their
        // counts, tags and shortcuts can change independently.
        c->Item = entry;
        c->Index = catIndex;
        c->Num = units;
        c->NumTag = numtag;
        c->Shortcut = shortcut;
        return c;
    };
    if (entry->Stack) {
        if (Items.size() >= kMaxSlots) return false;
        Items.push_back(make(num));
        return true;
    }
    // Every unit of a non-stacking item is a slot of its own; the limit was tested once above.
    if (static_cast<size_t>(num) > kMaxSlots - std::min(Items.size(), kMaxSlots)) {
        Debug::LogWarning("Inventory refused " + FormatInt(num) + " slots of " + entry->ItemName);
        return false;
    }
    for (int32_t i = 0; i < num; ++i) Items.push_back(make(1));
    return true;
}

bool CharacterInventory::AddItemByItemData(const ItemData* item, int32_t num, int32_t numtag, int32_t shortcut) {
    return AddUnits(item, Identity::ById, 0, num, numtag, shortcut, true);
}

bool CharacterInventory::AddItemByItemDataNoLimit(const ItemData* item, int32_t num, int32_t numtag,
                                                  int32_t shortcut) {
    return AddUnits(item, Identity::ById, 0, num, numtag, shortcut, false);
}

bool CharacterInventory::AddItemByIndex(int32_t index, int32_t num, int32_t numtag) {
    return AddUnits(nullptr, Identity::ByIndex, index, num, numtag, -1, true);
}

bool CharacterInventory::AddItemByCollector(const ItemCollector* item) {
    if (!item) {
        // AddUnits is not reached here, so the attempt is counted by hand; a collector without an
        // item goes on and is refused there.
        Touch();
        return false;
    }
    return AddUnits(item->Item.get(), Identity::ById, 0, item->Num, item->NumTag, item->Shortcut, true);
}

bool CharacterInventory::AddItemByCollector(const ItemCollector* item, int32_t num, int32_t shortcut) {
    if (!item) {
        Touch();
        return false;
    }
    return AddUnits(item->Item.get(), Identity::ById, 0, num, item->NumTag, shortcut, true);
}

bool CharacterInventory::AddItemByCollector(const ItemCollector* item, int32_t num) {
    if (!item) {
        Touch();
        return false;
    }
    return AddUnits(item->Item.get(), Identity::ById, 0, num, item->NumTag, item->Shortcut, true);
}

// A dry run in the order AddUnits uses, matching stack first and slot limit second, that changes
// neither the slots nor the counters.
bool CharacterInventory::AddItemTest(const ItemCollector* item, int32_t num) const {
    ItemManager* cat = catalogue();
    if (!cat || !item || !item->Item || num < 1) return false;
    ItemData* entry = cat->CloneItemData(item->Item.get());
    if (!entry) return false;
    for (const auto& slot : Items)
        if (SameId(*slot, entry) && entry->Stack) return true;
    return !(Limited && OccupiedSlots() >= LimitedSlot);
}

// Unlike the collector form, this one asks no catalogue entry for Stack but trusts the flag on the
// data passed in.
bool CharacterInventory::AddItemTest(const ItemData* itemdata, int32_t num) const {
    ItemManager* cat = catalogue();
    if (!cat || !itemdata || num < 1) return false;
    for (const auto& slot : Items)
        if (SameId(*slot, itemdata) && itemdata->Stack) return true;
    return !(Limited && OccupiedSlots() >= LimitedSlot);
}

// ---- removing ----

bool CharacterInventory::TakeUnits(ItemCollector* slot, size_t position, int32_t num, bool logEmpty, bool heldOnly) {
    // Takes units from one slot and drops the slot at zero. The caller must pass the position at
    // which that very slot stands, since the record is fetched again through it. An already empty
    // slot gives false and stays in the list.
    if (slot->Num <= 0) {
        World::Scope scope(world());
        if (logEmpty) Debug::Log((slot->Item ? slot->Item->ItemName : std::string()) + " Is no more");
        return false;
    }
    // Asking for more than the slot holds empties it and still succeeds: 3 units minus 5 gives 0,
    // never -2.
    if (slot->Num < num) slot->Num = 0;
    else slot->Num -= num;
    if (slot->Num <= 0) {
        CollectorPtr keep = Items[position];  // the record outlives its removal from the list
        // The sticker is found by catalogue index, which other slots of the same item share. With
        // heldOnly the model comes down only if this record is the one in the hands, so using up a
        // spare does not strip the equipped one.
        if (!heldOnly || keep == collectorAttachedTemp) RemoveEquipItemByIndex(keep->Index);
        auto it = std::find(Items.begin(), Items.end(), keep);
        if (it != Items.end()) Items.erase(it);
    }
    return true;
}

// Only the first slot with that id is touched; a shortfall is not taken from later slots.
bool CharacterInventory::RemoveItem(const ItemData* itemdata, int32_t num) {
    Touch();
    if (!catalogue() || num < 1 || !itemdata) return false;
    for (size_t i = 0; i < Items.size(); ++i)
        if (SameId(*Items[i], itemdata)) return TakeUnits(Items[i].get(), i, num, true, false);
    return false;
}

bool CharacterInventory::RemoveItemByIndex(int32_t index, int32_t num) {
    Touch();
    ItemManager* cat = catalogue();
    if (!cat || num < 1 || !cat->GetItem(index)) return false;
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i]->Index == index) return TakeUnits(Items[i].get(), i, num, false, false);
    return false;
}

// Matches the record by address, so of several slots with the same item exactly the given one
// shrinks.
bool CharacterInventory::RemoveItemByCollector(const ItemCollector* itemcollector, int32_t num) {
    Touch();
    if (!catalogue() || num < 1 || !itemcollector || !itemcollector->Item) return false;
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].get() == itemcollector) return TakeUnits(Items[i].get(), i, num, true, true);
    return false;
}

// Here the index is a position in Items, not a catalogue index as in RemoveItemByIndex, hence the
// range check.
bool CharacterInventory::RemoveItemByCollectorIndex(int32_t index, int32_t num) {
    Touch();
    if (!catalogue() || num < 1) return false;
    if (index < 0 || static_cast<size_t>(index) >= Items.size()) return false;
    auto i = static_cast<size_t>(index);
    return TakeUnits(Items[i].get(), i, num, true, false);
}

void CharacterInventory::RemoveAllItem() {
    Touch();
    if (catalogue()) {
        // Copy: unequipping never changes the list, but keeps this loop independent of it.
        std::vector<CollectorPtr> slots = Items;
        for (auto& s : slots) {
            // Records are shared, so whoever still holds one, such as collectorAttachedTemp, sees
            // zero units after the list has let it go.
            s->Num = 0;
            RemoveEquipItemByIndex(s->Index);
        }
    }
    Items.clear();
}

// ---- counting ----

int32_t CharacterInventory::GetItemNum(const ItemData* itemdata) const {
    // Reports the first matching slot and does not add slots up: an item lying in three slots of
    // one unit gives 1.
    if (!catalogue() || !itemdata) return 0;
    for (const auto& s : Items)
        if (SameId(*s, itemdata)) return s->Num;
    return 0;
}

int32_t CharacterInventory::GetItemNumByIndex(int32_t index) const {
    ItemManager* cat = catalogue();
    if (!cat || !cat->GetItem(index)) return 0;
    for (const auto& s : Items)
        if (s->Index == index) return s->Num;
    return 0;
}

// A single slot must cover the whole number: two slots of 3 units do not satisfy a request for 5.
bool CharacterInventory::CheckItem(const ItemData* itemdata, int32_t num) const {
    if (num < 1 || !itemdata) return false;
    for (const auto& s : Items)
        if (SameId(*s, itemdata) && s->Num >= num) return true;
    return false;
}

bool CharacterInventory::CheckItemByIndex(int32_t index, int32_t num) const {
    if (num < 1) return false;
    for (const auto& s : Items)
        if (s->Index == index && s->Num >= num) return true;
    return false;
}

// ---- shortcuts and slot moves ----

ItemCollector* CharacterInventory::GetItemByShortCutIndex(int32_t index) const {
    if (!catalogue()) return nullptr;
    for (const auto& s : Items)
        if (s->Shortcut == index) return s.get();
    return nullptr;
}

// Despite its name this assigns the key to the slot and clears it from the others, so that one key
// leads to one slot. Passing -1 just takes the slot's key away.
void CharacterInventory::DeleteShortcut(ItemCollector* itemCollector, int32_t shortcut) {
    if (!itemCollector) return;
    itemCollector->Shortcut = shortcut;
    for (auto& s : Items)
        if (s.get() != itemCollector && s->Shortcut == shortcut) s->Shortcut = -1;
}

void CharacterInventory::SwarpShortcut(ItemCollector* item1, ItemCollector* item2) {
    Touch();
    // Both values are read before either is written. A missing side counts as -1, so swapping a
    // slot on key 2 with null leaves that slot without a key.
    const int32_t s1 = item1 ? item1->Shortcut : -1;
    const int32_t s2 = item2 ? item2->Shortcut : -1;
    if (item1) item1->Shortcut = s2;
    if (item2) item2->Shortcut = s1;
}

void CharacterInventory::CopyShortcut(ItemCollector* item, const ItemCollector* source) {
    if (item && source) item->Shortcut = source->Shortcut;
}

// InventoryIndex is left out because it belongs to the position in the list, not to the contents.
void CharacterInventory::CopyCollector(ItemCollector* item, const ItemCollector* source) {
    if (!item || !source) return;
    item->Active = source->Active;
    item->Index = source->Index;
    item->Item = source->Item;
    item->Num = source->Num;
    item->NumTag = source->NumTag;
    item->Shortcut = source->Shortcut;
}

// The contents change places while the records stay where they are, so a pointer held to either
// record shows the other item afterwards.
void CharacterInventory::SwarpCollector(ItemCollector* item1, ItemCollector* item2) {
    Touch();
    if (!item1 || !item2) return;
    ItemCollector temp;
    CopyCollector(&temp, item1);
    CopyCollector(item1, item2);
    CopyCollector(item2, &temp);
}

// Overwrites an existing position and never extends the list. The shortcut is cleared, as the key
// belonged to the item that lay there before.
void CharacterInventory::putCollector(const std::string& itemid, int32_t invid, int32_t num, int32_t numtag) {
    Touch();
    ItemManager* cat = catalogue();
    if (!cat || invid < 0 || static_cast<size_t>(invid) >= Items.size()) return;
    ItemData* entry = cat->CloneItemDataByIndex(itemid);
    if (!entry) return;  // a slot in the list always holds an item
    ItemCollector& slot = *Items[static_cast<size_t>(invid)];
    slot.Item = entry;
    slot.Index = cat->GetIndexByID(itemid);
    slot.Num = num;
    slot.NumTag = numtag;
    slot.Shortcut = -1;
}

void CharacterInventory::PutCollector(const ItemCollector* item, int32_t invindex) {
    if (!item || !item->Item) {
        Touch();
        return;
    }
    putCollector(item->Item->ItemID, invindex, item->Num, item->NumTag);
}

// ---- equipment and stickers ----

void CharacterInventory::EquipItemByCollector(const CollectorPtr& item) {
    Touch();
    if (!item || item->Index == -1 || item->Num < 1) return;
    // Only a slot of this very inventory goes into the hands: a box's slot shown on a screen
    // stays in the box.
    if (!SharedSlot(item.get())) return;
    ItemManager* cat = catalogue();
    ItemData* entry = cat ? cat->GetItem(item->Index) : nullptr;
    if (!entry) return;
    // The order matters: attaching to a sticker also clears the hands view through
    // RemoveEquipItem, so the hands model has to be spawned afterwards or it would be destroyed at
    // once.
    EquipItem(entry->ItemEquip, item->Index);
    if (!entry->ItemFPS.empty()) AttachFPSItemViewAndCollector(entry->ItemFPS, item);
}

// Equipping needs the shared record because collectorAttachedTemp keeps hold of it, so the plain
// pointer is first resolved to its owner.
void CharacterInventory::EquipItemByCollector(ItemCollector* item) {
    CollectorPtr slot = SharedSlot(item);
    if (!slot) {
        Touch();
        return;
    }
    EquipItemByCollector(slot);
}

// Works from the catalogue index alone: no slot has to exist, and the hands model is not given a
// slot record.
void CharacterInventory::EquipItemByItemIndex(int32_t index) {
    Touch();
    if (index == -1) return;
    ItemManager* cat = catalogue();
    ItemData* entry = cat ? cat->GetItem(index) : nullptr;
    if (!entry) return;
    EquipItem(entry->ItemEquip, index);
    if (!entry->ItemFPS.empty()) AttachFPSItemView(entry->ItemFPS);
}

void CharacterInventory::EquipItemByID(const std::string& itemid) {
    for (const CollectorPtr& slot : Items)
        if (slot->Item && slot->Item->ItemID == itemid) {
            EquipItemByCollector(slot);
            return;
        }
}

void CharacterInventory::EquipItem(const TemplateRef& item, int32_t index) {
    Touch();
    if (item.empty()) return;
    // The type is read from the template's own component, so a fitting sticker is known before
    // anything is spawned.
    ItemEquipment* model = PrototypeComponent<ItemEquipment>(world(), item);
    if (!model) return;
    ItemSticker* chosen = nullptr;
    // A primary sticker of the right type is preferred; failing that, the first of that type is
    // taken. With neither, nothing is attached.
    for (auto& s : itemStickers)
        if (s && s->equipType == model->itemType && s->Primary) {
            chosen = s.get();
            break;
        }
    if (!chosen)
        for (auto& s : itemStickers)
            if (s && s->equipType == model->itemType) {
                chosen = s.get();
                break;
            }
    if (!chosen) return;
    AttachItem(chosen, item);
    // Must follow AttachItem, which resets the index to -1 while clearing the old model. Set
    // earlier, it would be lost and RemoveEquipItemByIndex could not find this sticker.
    chosen->ItemIndex = index;
}

SceneObject* CharacterInventory::SpawnModel(const TemplateRef& model, ItemSticker& at) {
    // The offset is added per axis in degrees before conversion: a sticker turned 90 with an
    // offset of 15 places the model at 105.
    const Quat rotation = EulerDegrees(at.transform().eulerAngles() + at.RotationOffset);
    // A template that cannot be instantiated is logged and becomes nullptr, so a bad item does not
    // break the caller; each caller tests the result.
    try {
        return &world().Instantiate(model, at.transform().position(), rotation, &at.object());
    } catch (const std::exception& e) {
        Debug::LogError(e.what());
        return nullptr;
    }
}

void CharacterInventory::AttachItem(ItemSticker* sticker, const TemplateRef& item) {
    Touch();
    if (!sticker || item.empty()) return;
    // The old model goes before the new one is spawned. If spawning fails the sticker stays empty,
    // with index -1.
    RemoveEquipItem(sticker);
    SceneObject* copy = SpawnModel(item, *sticker);
    if (copy && sticker->equipType == EquipType::Weapon) TDEquipment = copy->GetComponent<ItemEquipment>();
}

// Finds models by the name of their component type and destroys the object that carries it. The
// search starts at the children, so the root itself survives even if it has such a component.
void CharacterInventory::DestroyModelsBelow(SceneObject& root, std::string_view kind, bool allWhenUnknown) {
    const TypeInfo* type = FindType(kind);
    if (!type) {
        // Before held models have a kind of their own, everything in the hands view is one.
        if (allWhenUnknown)
            for (Transform* child : root.transform().children()) world().Destroy(child->object());
        return;
    }
    for (Transform* child : root.transform().children()) {
        child->object().VisitHierarchy(true, [&](SceneObject& o) {
            for (auto& c : o.components())
                if (!c->destroyed() && c->GetType().IsA(*type)) {
                    world().Destroy(o);
                    return false;  // the whole model goes with its object
                }
            return true;
        });
    }
}

// Clears the hands view as well, whichever sticker is given; RemoveStickerItem is the form that
// leaves the hands alone.
void CharacterInventory::RemoveEquipItem(ItemSticker* sticker) {
    Touch();
    if (!sticker) return;
    sticker->ItemIndex = -1;
    DestroyModelsBelow(sticker->object(), "ItemEquipment", false);
    if (FPSItemView) DestroyModelsBelow(FPSItemView->object(), "FPSItemEquipment", true);
}

void CharacterInventory::RemoveStickerItem(ItemSticker* sticker) {
    Touch();
    if (!sticker) return;
    sticker->ItemIndex = -1;
    DestroyModelsBelow(sticker->object(), "ItemEquipment", false);
}

void CharacterInventory::RemoveEquipItemByIndex(int32_t index) {
    Touch();
    if (!catalogue()) return;
    // Stops at the first sticker showing this catalogue index. Without a match nothing is
    // destroyed.
    for (auto& s : itemStickers)
        if (s && s->ItemIndex == index) {
            RemoveEquipItem(s.get());
            return;
        }
}

void CharacterInventory::RemoveEquipItemByCollector(const ItemCollector* item) {
    if (!item) {
        Touch();
        return;
    }
    RemoveEquipItemByIndex(item->Index);
}

SceneObject* CharacterInventory::AttachFPSItemView(const TemplateRef& item) {
    Touch();
    ItemSticker* view = FPSItemView.get();
    if (item.empty() || !view) return nullptr;
    RemoveEquipItem(view);
    SceneObject* copy = SpawnModel(item, *view);
    // Set to null when spawning failed or the model lacks that component, so no reference to the
    // previous model remains.
    FPSEquipment = copy ? GetComponentByTypeName(*copy, "FPSItemEquipment") : nullptr;
    return copy;
}

void CharacterInventory::AttachFPSItemViewAndCollector(const TemplateRef& item, const CollectorPtr& itemcollector) {
    SceneObject* copy = AttachFPSItemView(item);
    if (!copy) return;
    // Recorded only once the model exists. TakeUnits compares against this record to decide
    // whether using up a slot empties the hands.
    collectorAttachedTemp = itemcollector;
    SaveDataToItemCollector(GetComponentByTypeName(*copy, "FPSWeaponEquipment"), itemcollector);
}

void CharacterInventory::SaveDataToItemCollector(Component* weapon, const CollectorPtr& itemcollector) {
    // The weapon is reached by message name, so this code does not depend on its class. A hands
    // model without an FPSWeaponEquipment arrives here as null and is skipped.
    if (weapon && itemcollector) CallMessage(weapon, "SetCollectorSlot", itemcollector);
}

// Gives 0 both for the first slot and when no held record is in the list.
int32_t CharacterInventory::GetCollectorFPSindex() const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (collectorAttachedTemp && Items[i] == collectorAttachedTemp) return static_cast<int32_t>(i);
    return 0;
}

void CharacterInventory::EquipmentOnAction() {
    if (ItemEquipment* e = TDEquipment.get()) e->Action();
}

// An empty hands view gets the default hand. Without a DefaultHand nothing is spawned, and the
// test simply repeats on the next LateUpdate.
void CharacterInventory::FreeHandsChecker() {
    if (ItemSticker* view = FPSItemView.get(); view && view->transform().childCount() == 0) MeleeMode();
}

void CharacterInventory::MeleeMode() {
    if (!DefaultHand.empty()) AttachFPSItemView(DefaultHand);
}

// ---- text forms ----

std::string CharacterInventory::GetItemDataText() const {
    std::string ids, nums, tags, shortcuts;
    for (const auto& s : Items) {
        // The four lists are matched by position when read back, so an empty slot has to be left
        // out of all of them. Five of a on key 0 and one of b on key 1, both with tag -1, give
        // "a,b,|5,1,|-1,-1,|0,1,".
        if (!s->Item) continue;
        ids += s->Item->ItemID + ",";
        nums += FormatInt(s->Num) + ",";
        tags += FormatInt(s->NumTag) + ",";
        shortcuts += FormatInt(s->Shortcut) + ",";
    }
    return ids + "|" + nums + "|" + tags + "|" + shortcuts;
}

void CharacterInventory::LoadFromText(const std::string& text, bool replace) {
    Touch();
    ItemManager* cat = world().FindObjectOfType<ItemManager>();
    if (!cat) return;
    std::vector<std::string> parts = Split(text, '|');
    // Checked before anything is removed, so a text with too few parts leaves the present items
    // untouched. When adding, missing parts are tolerated.
    if (replace && parts.size() < 4) return;
    if (replace) RemoveAllItem();
    auto list = [&](size_t k) { return k < parts.size() ? Split(parts[k], ',') : std::vector<std::string>{}; };
    const auto ids = list(0), counts = list(1), tags = list(2), keys = list(3);
    for (size_t i = 0; i < ids.size(); ++i) {
        // Each list ends with a comma, and the empty piece this can leave behind is skipped here.
        // Unknown ids are skipped too, without shifting the other lists.
        if (ids[i].empty()) continue;
        ItemData* entry = cat->GetItemDataByID(ids[i]);
        if (!entry) continue;
        // A missing count becomes 0, which AddUnits refuses, so that item is left out.
        const int32_t count = i < counts.size() ? ToInt(counts[i], 0) : 0;
        const int32_t tag = i < tags.size() ? ToInt(tags[i], 0) : -1;
        // Shortcuts are taken over only when replacing; added items get -1 so they cannot claim
        // keys already in use.
        const int32_t key = replace ? (i < keys.size() ? ToInt(keys[i], 0) : -1) : -1;
        // LimitedSlot is not applied to a text, but kMaxSlots still is. Repeated ids of a stacking
        // item merge into one slot, which keeps the first tag and shortcut.
        AddItemByItemDataNoLimit(entry, count, tag, key);
    }
}

void CharacterInventory::SetItemsFromText(const std::string& itemdatatext) { LoadFromText(itemdatatext, true); }

void CharacterInventory::AddItemFromText(const std::string& itemdatatext) { LoadFromText(itemdatatext, false); }

std::string CharacterInventory::GenStickerTextData() {
    std::string out;
    for (auto& s : itemStickers) {
        if (!s) continue;
        // A sticker whose model has gone is corrected here, so the text does not report an item
        // that is no longer shown.
        if (s->transform().childCount() == 0) s->ItemIndex = -1;
        out += FormatInt(s->ItemIndex) + ",";
    }
    return out;
}

void CharacterInventory::ReSetupStickers(const std::string& text) {
    // An empty text returns before IsReady is set; any other text sets it, even one with no usable
    // number.
    if (text.empty()) return;
    IsReady = true;
    std::vector<std::string> pieces = Split(text, ',');
    for (size_t i = 0; i < pieces.size(); ++i) {
        int n = 0;
        if (pieces[i].empty() || !ParseInt(pieces[i], n)) continue;
        ItemManager* cat = catalogue();
        // Piece i belongs to itemStickers[i], and surplus pieces are ignored. "3,-1," puts item 3
        // on the first sticker and clears the second.
        if (!cat || i >= itemStickers.size() || !itemStickers[i]) continue;
        ItemSticker* sticker = itemStickers[i].get();
        if (ItemData* entry = cat->GetItem(n)) {
            AttachItem(sticker, entry->ItemEquip);
            // Written after AttachItem for the same reason as in EquipItem: attaching resets the
            // index.
            sticker->ItemIndex = n;
        } else if (n == -1) {
            RemoveStickerItem(sticker);
        }
    }
}

void CharacterInventory::SetupStarterItem() {
    RemoveAllItem();
    int32_t k = 0;
    for (const auto& package : StarterItems) {
        if (package.item.empty()) continue;
        ItemData* item = PrototypeComponent<ItemData>(world(), package.item);
        if (!item) continue;
        AddItemByItemData(item, package.Num, -1, k);
        // Counts only packages that yielded an item, so shortcuts have no gap for unusable ones:
        // with the second of three unusable, the others get 0 and 1.
        ++k;
    }
    if (Items.empty()) return;
    Touch();
    // The first slot is put in the hands, sticker model first and hands model second, as in
    // EquipItemByCollector.
    const CollectorPtr first = Items.front();
    ItemManager* cat = catalogue();
    ItemData* entry = (first->Index != -1 && first->Num >= 1 && cat) ? cat->GetItem(first->Index) : nullptr;
    if (!entry) return;
    EquipItem(entry->ItemEquip, first->Index);
    if (!entry->ItemFPS.empty()) AttachFPSItemViewAndCollector(entry->ItemFPS, first);
}

}  // namespace vantor::game
