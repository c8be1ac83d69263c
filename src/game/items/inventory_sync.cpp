// What an inventory publishes to the other peers, and the commands by which a player's client
// changes the inventory at the far end of a trade or drops items into the world.
#include <exception>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/prototypes.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/session/game_network.h"

namespace vantor::game {

namespace {
// The rotation a dropped entry lies in: its template's own.
Quat TemplateRotation(World& w, const ItemManager& cat, const ItemData* entry) {
    // Goes from entry to catalogue index to template to prototype; if the template or the
    // prototype is absent, the drop lies unrotated.
    const TemplateRef* t = cat.TemplateOf(cat.GetItemIndexByItemData(entry));
    SceneObject* proto = t ? PrototypeOf(w, *t) : nullptr;
    return proto ? proto->transform().localRotation() : QuatIdentity();
}
}  // namespace

// Stores the text locally, then sends it with the current change count. Setting IsReady opens the
// sending branch of PublishChanges and closes its late-join branch for this copy.
void CharacterInventory::UpdateSticker(const std::string& text) {
    StickerTextData = text;
    Command(&CharacterInventory::CmdUpdateOtherInventory, StickerTextData.get(), UpdateCount.get());
    IsReady = true;
}

// Rebuilds the slots from the text on copies the local player does not own. The owner skips this
// because its slots are the source of the text, and a rebuild from an older text could undo newer
// changes.
void CharacterInventory::OnInventoryChanged(const std::string& text) {
    StickerTextData = text;
    if (!IsLocalPlayersOwn()) ReSetupStickers(text);
}

void CharacterInventory::PublishChanges() {
    // A count that differs from LateUpdateCount means unsent changes. If it goes from 3 to 6
    // within one frame, one command carries the final text and 6.
    if (IsLocalPlayersOwn() && IsReady && LateUpdateCount != UpdateCount.get()) {
        // One update per frame, however many changes the frame made.
        Command(&CharacterInventory::CmdUpdateOtherInventory, GenStickerTextData(), UpdateCount.get());
        // Marks this count as sent; without it the same text would go out on every call.
        LateUpdateCount = UpdateCount.get();
    }
    // A copy that joined late got the text with the initial state, without the hook.
    if (!IsReady && !StickerTextData.get().empty() && StickerTextData.get() != GenStickerTextData())
        ReSetupStickers(StickerTextData);
}

// Sends the item's ID rather than the pointer, which means nothing on another machine; the whole
// slot goes, with its tag and shortcut.
void CharacterInventory::AddItemByCollectorSync(const ItemCollector* item) {
    if (item && item->Item)
        Command(&CharacterInventory::CmdAddItemSync, item->Item->ItemID, item->Num, item->NumTag, item->Shortcut);
}

void CharacterInventory::AddItemByCollectorSync(const ItemCollector* item, int32_t num, int32_t shortcut) {
    if (item && item->Item)
        Command(&CharacterInventory::CmdAddItemSync, item->Item->ItemID, num, item->NumTag, shortcut);
}

// Finds the slot by address in the local copy of the partner's inventory and sends its position,
// so both copies must hold their slots in the same order. The position stays -1 if no slot
// matches.
void CharacterInventory::RemoveItemByCollectorSync(const ItemCollector* itemcollector, int32_t num) {
    int32_t position = -1;
    if (CharacterInventory* peer = PeerTrade.get()) {
        for (size_t i = 0; i < peer->Items.size(); ++i)
            if (peer->Items[i].get() == itemcollector) position = static_cast<int32_t>(i);
    }
    Command(&CharacterInventory::CmdRemoveItemSync, position, num);
}

void CharacterInventory::PutCollectorSync(const ItemCollector* item, int32_t invindex) {
    if (item && item->Item)
        Command(&CharacterInventory::CmdPutCollector, item->Item->ItemID, invindex, item->Num, item->NumTag);
}

// Asks the server to spawn the units at this character's position. It does not touch the
// inventory, so callers remove the units first.
void CharacterInventory::DropIntoWorld(const ItemData* itemdata, int32_t num, int32_t numtag) {
    ItemManager* cat = catalogue();
    if (!cat || !itemdata || num < 1) return;
    Command(&CharacterInventory::CmdDropitem, itemdata->ItemID, numtag, num, transform().position(),
            TemplateRotation(world(), *cat, itemdata));
}

bool CharacterInventory::DropItem(const ItemData* itemdata, int32_t num, int32_t numtag) {
    Touch();
    // Removal must succeed before the spawn is requested, or the units would exist twice.
    if (!RemoveItem(itemdata, num)) return false;
    DropIntoWorld(itemdata, num, numtag);
    return true;
}

bool CharacterInventory::DropItemByCollector(const ItemCollector* item, int32_t num) {
    Touch();
    if (!item || !item->Item) return false;
    // Entry and tag are read before the removal, after which the slot may no longer hold them.
    const ItemData* entry = item->Item.get();
    const int32_t tag = item->NumTag;
    if (!RemoveItemByCollector(item, num)) return false;
    DropIntoWorld(entry, num, tag);
    return true;
}

void CharacterInventory::CmdAddItemSync(const std::string& itemid, int32_t num, int32_t numtag, int32_t shortcut) {
    world().log().debug("***Reciev Trad from {}", itemid);
    ItemManager* cat = catalogue();
    CharacterInventory* peer = PeerTrade.get();
    ItemData* entry = cat ? cat->CloneItemDataByIndex(itemid) : nullptr;
    if (!peer || !entry) return;
    if (peer->AddItemByItemData(entry, num, numtag, shortcut)) return;
    // The partner had no room after all (its client's copy was behind): the sender removed the
    // units already, so they go back to it rather than vanish.
    if (auto* owner = dynamic_cast<CharacterSystem*>(character.get()); owner && num > 0) {
        world().log().info("{}: {} x {} sent back", CharacterSystem::kInventoryFull, itemid, num);
        owner->Target(&CharacterSystem::TargetReciveItem, itemid, numtag, num);
    }
}

void CharacterInventory::CmdRemoveItemSync(int32_t index, int32_t num) {
    CharacterInventory* peer = PeerTrade.get();
    if (!peer) return;
    world().log().debug("Remove {} index {}", peer->object().name(), index);
    peer->RemoveItemByCollectorIndex(index, num);
}

void CharacterInventory::CmdDropitem(const std::string& itemid, int32_t numtag, int32_t num, const Vec3& position,
                                     const Quat& rotation) {
    ItemManager* cat = catalogue();
    GameNetwork* net = Vantor::gameNetwork.get();
    if (!cat || !net || num < 1) return;
    // The ID is resolved to a template through the catalogue here, so the command itself never
    // carries a template.
    const TemplateRef* t = cat->TemplateOf(cat->GetIndexByID(itemid));
    if (!t || t->empty()) return;
    net->RequestSpawnItem(*t, numtag, num, position, rotation);
}

void CharacterInventory::CmdPutCollector(const std::string& itemid, int32_t invid, int32_t num, int32_t numtag) {
    if (CharacterInventory* peer = PeerTrade.get()) peer->putCollector(itemid, invid, num, numtag);
}

void CharacterInventory::CmdUpdateOtherInventory(const std::string& text, int32_t updatecout) {
    if (text == StickerTextData.get()) return;  // equipment that did not change costs no traffic
    // Both counts get the same value, so PublishChanges on this copy sees nothing unsent.
    UpdateCount = updatecout;
    LateUpdateCount = updatecout;
    StickerTextData = text;
}

}  // namespace vantor::game
