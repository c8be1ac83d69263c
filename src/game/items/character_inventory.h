#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "engine/reflect.h"
#include "engine/scene_object.h"
#include "game/items/holdings_rules.h"
#include "game/items/item_collector.h"
#include "game/items/item_sticker.h"
#include "net/flood_rules.h"
#include "net/network_component.h"

namespace vantor::game {

class ItemData;
class ItemEquipment;
class ItemManager;

using CollectorPtr = std::shared_ptr<ItemCollector>;

// The slots of a character or a storage box, and what the character shows equipped.
class CharacterInventory : public NetworkComponent {
    VANTOR_COMPONENT(CharacterInventory, NetworkComponent)
public:
    // No inventory holds more slots than this, whatever a text or a request asks for. The
    // item-list text of a full inventory (worst-case counts and tags) still fits one string on
    // the wire, so bags, boxes and saves of it travel whole.
    static constexpr size_t kMaxSlots = 512;

    Ref<Component> character;  // CharacterSystem
    TemplateRef DefaultHand;   // FPSItemEquipment template
    // Filled by Awake. A sticker's position here is its position in the sticker text, so
    // reordering the list changes what a stored text means.
    std::vector<Ref<ItemSticker>> itemStickers;
    // The list order is the slot order that InventoryIndex and the position-based calls use.
    // Entries must not be null.
    std::vector<CollectorPtr> Items;
    // Can be set through its reflected field; Awake looks for one only when it is null. Without a
    // view, nothing is attached to the hands.
    Ref<ItemSticker> FPSItemView;
    Ref<Component> FPSEquipment;  // FPSItemEquipment instance held now
    // The model last spawned on a Weapon sticker, or null if that spawn failed.
    Ref<ItemEquipment> TDEquipment;
    // Comma-separated catalogue indices, one for each sticker, with -1 for an empty one. Reflect
    // ties it to OnInventoryChanged.
    SyncVar<std::string> StickerTextData;
    bool Toggle = false;
    std::vector<ItemDataPackage> StarterItems;
    // Grows with each requested change, including refused ones, so compare it for difference and
    // not as a count of edits.
    SyncVar<int32_t> UpdateCount{0};
    bool Limited = false;
    // Has an effect only while Limited is true. It restrains the normal adds, not
    // AddItemByItemDataNoLimit or a load from text.
    int32_t LimitedSlot = 30;
    // Becomes true once ReSetupStickers has been given a text that is not empty.
    bool IsReady = false;
    Ref<CharacterInventory> PeerTrade;
    // The slot record whose model was last put into the hands. Shared ownership keeps it valid
    // even after the slot has left Items.
    CollectorPtr collectorAttachedTemp;
    int32_t LateUpdateCount = 0;

    void Awake() override;
    void Update() override;
    void LateUpdate() override;

    // Adding.
    bool AddItemByItemData(const ItemData* item, int32_t num, int32_t numtag, int32_t shortcut);
    bool AddItemByItemDataNoLimit(const ItemData* item, int32_t num, int32_t numtag, int32_t shortcut);
    // The index is a catalogue index, not a position in the list.
    bool AddItemByIndex(int32_t index, int32_t num, int32_t numtag);
    bool AddItemByCollector(const ItemCollector* item);
    bool AddItemByCollector(const ItemCollector* item, int32_t num, int32_t shortcut);
    bool AddItemByCollector(const ItemCollector* item, int32_t num);
    // A true answer changes nothing and reserves nothing, so the add that follows must still be
    // checked.
    bool AddItemTest(const ItemCollector* item, int32_t num) const;
    bool AddItemTest(const ItemData* itemdata, int32_t num) const;

    // Removing.
    bool RemoveItem(const ItemData* itemdata, int32_t num);
    bool RemoveItemByIndex(int32_t index, int32_t num);
    bool RemoveItemByCollector(const ItemCollector* itemcollector, int32_t num);
    // Takes a list position, which shifts when an earlier slot is erased. Removing several slots
    // this way should go from the highest position down.
    bool RemoveItemByCollectorIndex(int32_t index, int32_t num);
    void RemoveAllItem();

    // Counting.
    int32_t GetItemNum(const ItemData* itemdata) const;
    int32_t GetItemNumByIndex(int32_t index) const;
    bool CheckItem(const ItemData* itemdata, int32_t num) const;
    bool CheckItemByIndex(int32_t index, int32_t num) const;

    // Shortcuts and slot moves.
    ItemCollector* GetItemByShortCutIndex(int32_t index) const;
    // The shortcut passed in is the one the slot receives; other slots lose it.
    void DeleteShortcut(ItemCollector* itemCollector, int32_t shortcut);
    void SwarpShortcut(ItemCollector* item1, ItemCollector* item2);
    void CopyShortcut(ItemCollector* item, const ItemCollector* source);
    void CopyCollector(ItemCollector* item, const ItemCollector* source);
    void SwarpCollector(ItemCollector* item1, ItemCollector* item2);
    // Takes an item id and overwrites an existing position; it does not append. PutCollector does
    // the same with the item of a record.
    void putCollector(const std::string& itemid, int32_t invid, int32_t num, int32_t numtag);
    void PutCollector(const ItemCollector* item, int32_t invindex);

    // Equipment and stickers.
    void EquipItemByCollector(const CollectorPtr& item);
    // A slot of this inventory by its record (screens hold plain pointers); others are ignored.
    void EquipItemByCollector(ItemCollector* item);
    void EquipItemByItemIndex(int32_t index);
    // The first slot of that item id into the hands (for input scripts and bots).
    void EquipItemByID(const std::string& itemid);
    void EquipItem(const TemplateRef& item, int32_t index);
    void AttachItem(ItemSticker* sticker, const TemplateRef& item);
    void RemoveEquipItem(ItemSticker* sticker);
    // Clears the sticker but not the hands, whereas RemoveEquipItem clears both.
    void RemoveStickerItem(ItemSticker* sticker);
    void RemoveEquipItemByIndex(int32_t index);
    void RemoveEquipItemByCollector(const ItemCollector* item);
    // Returns the spawned model, or nullptr when the template is empty, there is no view or the
    // spawn fails.
    SceneObject* AttachFPSItemView(const TemplateRef& item);
    void AttachFPSItemViewAndCollector(const TemplateRef& item, const CollectorPtr& itemcollector);
    void SaveDataToItemCollector(Component* weapon, const CollectorPtr& itemcollector);
    int32_t GetCollectorFPSindex() const;
    void EquipmentOnAction();
    void FreeHandsChecker();
    void MeleeMode();

    // Text forms.
    std::string GetItemDataText() const;
    // Replaces the whole content, and ignores a text with fewer than four parts. AddItemFromText
    // keeps what is there and drops the shortcuts in the text.
    void SetItemsFromText(const std::string& itemdatatext);
    void AddItemFromText(const std::string& itemdatatext);
    std::string GenStickerTextData();
    void ReSetupStickers(const std::string& text);

    // Empties the inventory before it fills it, so calling this on one in use discards its
    // content.
    void SetupStarterItem();

    // Publishing and trading between peers (inventory_sync.cpp).
    bool IsLocalPlayersOwn() const { return isLocalPlayer(); }
    void UpdateSticker(const std::string& text);
    void OnInventoryChanged(const std::string& text);
    void PublishChanges();
    void AddItemByCollectorSync(const ItemCollector* item);
    void AddItemByCollectorSync(const ItemCollector* item, int32_t num, int32_t shortcut);
    void RemoveItemByCollectorSync(const ItemCollector* itemcollector, int32_t num);
    void PutCollectorSync(const ItemCollector* item, int32_t invindex);
    bool DropItem(const ItemData* itemdata, int32_t num, int32_t numtag);
    bool DropItemByCollector(const ItemCollector* item, int32_t num);
    // Units already out of the inventory (a pick-up it had no room for) go back into the world.
    void DropIntoWorld(const ItemData* itemdata, int32_t num, int32_t numtag);
    // The commands carry item ids, counts and positions instead of pointers, since a slot record's
    // address has no meaning on another machine.
    void CmdAddItemSync(const std::string& itemid, int32_t num, int32_t numtag, int32_t shortcut);
    void CmdRemoveItemSync(int32_t index, int32_t num);
    void CmdDropitem(const std::string& itemid, int32_t numtag, int32_t num, const Vec3& position,
                     const Quat& rotation);
    void CmdPutCollector(const std::string& itemid, int32_t invid, int32_t num, int32_t numtag);
    void CmdUpdateOtherInventory(const std::string& text, int32_t updatecout);

    // The owner's device tells the server what it holds (see holdings_rules.h), before any
    // command that gives units away; nothing is sent while the list did not change.
    void DeclareItems();
    void CmdDeclareItems(const std::string& itemdata);
    // Server: what this player holds as far as the server knows.
    holdings::Ledger& ServerHoldings() { return serverHoldings_; }
    const holdings::Ledger& ServerHoldings() const { return serverHoldings_; }

    // The slot record at a list position, or nullptr.
    ItemCollector* Slot(size_t i) const { return i < Items.size() ? Items[i].get() : nullptr; }
    CollectorPtr SharedSlot(const ItemCollector* c) const;
    int OccupiedSlots() const;

    static void Reflect(Reflector<CharacterInventory>& r) {
        r.field("DefaultHand", &CharacterInventory::DefaultHand);
        r.field("FPSItemView", &CharacterInventory::FPSItemView);
        r.field("Toggle", &CharacterInventory::Toggle);
        r.field("StarterItems", &CharacterInventory::StarterItems);
        r.field("Limited", &CharacterInventory::Limited);
        r.field("LimitedSlot", &CharacterInventory::LimitedSlot);
        r.sync("StickerTextData", &CharacterInventory::StickerTextData, &CharacterInventory::OnInventoryChanged);
        r.sync("UpdateCount", &CharacterInventory::UpdateCount);
        r.command("CmdAddItemSync", &CharacterInventory::CmdAddItemSync, Channel::Reliable);
        r.command("CmdRemoveItemSync", &CharacterInventory::CmdRemoveItemSync, Channel::Reliable);
        r.command("CmdDropitem", &CharacterInventory::CmdDropitem, Channel::Reliable);
        r.command("CmdPutCollector", &CharacterInventory::CmdPutCollector, Channel::Reliable);
        r.command("CmdUpdateOtherInventory", &CharacterInventory::CmdUpdateOtherInventory, Channel::Reliable);
        r.command("CmdDeclareItems", &CharacterInventory::CmdDeclareItems, Channel::Reliable);
        r.message("UpdateSticker", &CharacterInventory::UpdateSticker);
        r.message("EquipItemByID", &CharacterInventory::EquipItemByID);
    }

private:
    enum class Identity { ById, ByIndex };
    bool AddUnits(const ItemData* item, Identity identity, int32_t index, int32_t num, int32_t numtag,
                  int32_t shortcut, bool testLimit);
    bool TakeUnits(ItemCollector* slot, size_t position, int32_t num, bool logEmpty, bool heldOnly);
    void Touch();
    ItemManager* catalogue() const;
    SceneObject* SpawnModel(const TemplateRef& model, ItemSticker& at);
    void DestroyModelsBelow(SceneObject& root, std::string_view kind, bool allWhenUnknown);
    void LoadFromText(const std::string& text, bool replace);
    // Server: the box of this player's open trade when `call` may act on it (paired both ways,
    // a box rather than a trader's stock, within its reach); nullptr, audited, otherwise.
    CharacterInventory* TradeBox(const char* call);
    void Refused(const char* call, const std::string& why) const;
    // Server: units the player gave up and the server could not place go back to its device.
    void SendBack(const std::string& itemid, int32_t numtag, int32_t num);

    holdings::Ledger serverHoldings_;
    uint64_t changes_ = 0;     // every change to the slots, on this peer
    uint64_t declaredAt_ = 0;  // changes_ when the list was last declared (0: never)
    net::TokenBucket dropRate_{holdings::kDropRate, holdings::kDropBurst};
    std::vector<Ref<SceneObject>> lyingDrops_;
};

}  // namespace vantor::game
