// What an inventory publishes to the other peers, and the commands by which a player's client
// changes the inventory at the far end of a trade or drops items into the world.
#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/prototypes.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/item_audit.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/storage.h"
#include "game/session/game_network.h"

namespace vantor::game {

namespace {
using namespace holdings;

// The rotation a dropped entry lies in: its template's own.
Quat TemplateRotation(World& w, const ItemManager& cat, const ItemData* entry) {
    // An entry without a template or prototype lies unrotated.
    const TemplateRef* t = cat.TemplateOf(cat.GetItemIndexByItemData(entry));
    SceneObject* proto = t ? PrototypeOf(w, *t) : nullptr;
    return proto ? proto->transform().localRotation() : QuatIdentity();
}
}  // namespace

void CharacterInventory::UpdateSticker(const std::string& text) {
    StickerTextData = text;
    Command(&CharacterInventory::CmdUpdateOtherInventory, StickerTextData.get(), UpdateCount.get());
    IsReady = true;
}

// The owner's slots are the source of this text, so only the other copies rebuild theirs from it.
void CharacterInventory::OnInventoryChanged(const std::string& text) {
    StickerTextData = text;
    if (!IsLocalPlayersOwn()) ReSetupStickers(text);
}

// Works in two directions: the owner sends its text when the change counter has moved since the
// last send, and a copy that is not ready rebuilds its slots from the text it received. Comparing
// with the generated text ends the rebuilding once the two agree.
void CharacterInventory::PublishChanges() {
    if (IsLocalPlayersOwn() && IsReady && LateUpdateCount != UpdateCount.get()) {
        // One update per frame, however many changes the frame made.
        Command(&CharacterInventory::CmdUpdateOtherInventory, GenStickerTextData(), UpdateCount.get());
        LateUpdateCount = UpdateCount.get();
    }
    // A copy that joined late got the text with the initial state, without the hook.
    if (!IsReady && !StickerTextData.get().empty() && StickerTextData.get() != GenStickerTextData())
        ReSetupStickers(StickerTextData);
}

void CharacterInventory::AddItemByCollectorSync(const ItemCollector* item) {
    // Declared ahead of the transfer, because CmdAddItemSync takes the units from the server's
    // record and refuses those it does not find there.
    DeclareItems();
    if (item && item->Item)
        Command(&CharacterInventory::CmdAddItemSync, item->Item->ItemID, item->Num, item->NumTag, item->Shortcut);
}

void CharacterInventory::AddItemByCollectorSync(const ItemCollector* item, int32_t num, int32_t shortcut) {
    DeclareItems();
    if (item && item->Item)
        Command(&CharacterInventory::CmdAddItemSync, item->Item->ItemID, num, item->NumTag, shortcut);
}

void CharacterInventory::RemoveItemByCollectorSync(const ItemCollector* itemcollector, int32_t num) {
    // The slot is found by address in the open box and sent as an index. It stays -1 when no box
    // is open or the slot is not in it, and the server refuses a negative index.
    int32_t position = -1;
    if (CharacterInventory* peer = PeerTrade.get()) {
        for (size_t i = 0; i < peer->Items.size(); ++i)
            if (peer->Items[i].get() == itemcollector) position = static_cast<int32_t>(i);
    }
    Command(&CharacterInventory::CmdRemoveItemSync, position, num);
}

// Sends what the slot is to hold, with its exact amount and tag, because the server accepts the
// write only if a slot of the box already matches all three values.
void CharacterInventory::PutCollectorSync(const ItemCollector* item, int32_t invindex) {
    if (item && item->Item)
        Command(&CharacterInventory::CmdPutCollector, item->Item->ItemID, invindex, item->Num, item->NumTag);
}

// Only asks for the spawn and removes nothing, so callers take the units out of the inventory
// first. The position is this client's own; the server measures it against its copy of the
// character.
void CharacterInventory::DropIntoWorld(const ItemData* itemdata, int32_t num, int32_t numtag) {
    ItemManager* cat = catalogue();
    if (!cat || !itemdata || num < 1) return;
    Command(&CharacterInventory::CmdDropitem, itemdata->ItemID, numtag, num, transform().position(),
            TemplateRotation(world(), *cat, itemdata));
}

bool CharacterInventory::DropItem(const ItemData* itemdata, int32_t num, int32_t numtag) {
    // The declaration has to precede the removal. With 5 held and 3 dropped, the server records 5
    // and CmdDropitem takes 3 of them; a list made after the removal would show only 2, and the
    // drop would be refused.
    DeclareItems();
    Touch();
    num = std::min(num, kStackLimit);  // one world item carries at most a stack
    if (!RemoveItem(itemdata, num)) return false;
    DropIntoWorld(itemdata, num, numtag);
    return true;
}

bool CharacterInventory::DropItemByCollector(const ItemCollector* item, int32_t num) {
    DeclareItems();
    Touch();
    // Clamped before the removal, so that the amount removed equals the amount dropped and passes
    // CheckAmount() on the server.
    num = std::min(num, kStackLimit);
    if (!item || !item->Item) return false;
    // Entry and tag are copied out first, since the slot may be gone once its last unit is
    // removed. The entry itself belongs to the catalogue.
    const ItemData* entry = item->Item.get();
    const int32_t tag = item->NumTag;
    if (!RemoveItemByCollector(item, num)) return false;
    DropIntoWorld(entry, num, tag);
    return true;
}

void CharacterInventory::DeclareItems() {
    if (!IsLocalPlayersOwn() || !character.get()) return;
    // The stored value is the change counter plus one, which leaves 0 to mean never declared.
    // After a declaration at 7 changes it holds 8, and further calls send nothing until the
    // counter moves.
    if (declaredAt_ != 0 && declaredAt_ == changes_ + 1) return;
    declaredAt_ = changes_ + 1;
    Command(&CharacterInventory::CmdDeclareItems, GetItemDataText());
}

void CharacterInventory::CmdDeclareItems(const std::string& itemdata) {
    if (!character.get()) return Refused("CmdDeclareItems", "not a character's inventory");
    // A valid list replaces the whole record, while a refused one leaves the earlier record in
    // force.
    if (!serverHoldings_.Declare(itemdata, kMaxSlots)) Refused("CmdDeclareItems", "not an item list");
}

void CharacterInventory::Refused(const char* call, const std::string& why) const { AuditItemRefusal(*this, call, why); }

// Returns units to the owning client only. The server's record is not touched, so callers must
// make sure it counts these units again.
void CharacterInventory::SendBack(const std::string& itemid, int32_t numtag, int32_t num) {
    if (auto* owner = dynamic_cast<CharacterSystem*>(character.get()); owner && num > 0) {
        world().log().info("{} x {} sent back", itemid, num);
        owner->Target(&CharacterSystem::TargetReciveItem, itemid, numtag, num);
    }
}

// Finds the box this inventory may trade with, or reports the refusal under the caller's command
// name and returns nullptr. Callers can therefore just return, apart from giving back units
// already removed on the client.
CharacterInventory* CharacterInventory::TradeBox(const char* call) {
    CharacterInventory* box = PeerTrade.get();
    Component* user = character.get();
    if (!user) return Refused(call, "not a character's inventory"), nullptr;
    if (!box) return Refused(call, "no box is open"), nullptr;
    // The pairing has to hold from both ends; a one-sided reference could let two users work on
    // the same box.
    if (box->PeerTrade.get() != this) return Refused(call, "the box is open for somebody else"), nullptr;
    auto* stocker = box->object().GetComponent<ItemStocker>();
    if (stocker && !stocker->IsTradeBox()) return Refused(call, "the trader's stock is not a box"), nullptr;
    // A box without an ItemStocker gets the general stock reach, measured with no offset.
    const float limit = stocker ? stocker->DistanceLimit : CharacterSystem::kStockReach;
    const Vec3 offset = stocker ? stocker->Offset : Vec3(0.0f);
    if (std::string why = CheckBoxReach(box->transform().position(), user->transform().position(), offset, limit);
        !why.empty()) {
        // A player who walks off drops the pairing here too.
        PeerTrade.Reset(nullptr);
        box->PeerTrade.Reset(nullptr);
        return Refused(call, why), nullptr;
    }
    return box;
}

void CharacterInventory::CmdAddItemSync(const std::string& itemid, int32_t num, int32_t numtag, int32_t shortcut) {
    world().log().debug("***Reciev Trad from {}", itemid);
    static constexpr const char* kCall = "CmdAddItemSync";
    if (std::string why = CheckAmount(num); !why.empty()) return Refused(kCall, why);
    ItemManager* cat = catalogue();
    ItemData* entry = cat ? cat->CloneItemDataByIndex(itemid) : nullptr;
    if (!entry) return Refused(kCall, "an item id not in the catalogue");
    // Units the sender declared and that cannot be placed go back to it, so none is lost.
    const bool held = serverHoldings_.Units(itemid) >= num;
    CharacterInventory* box = TradeBox(kCall);
    if (!box) {
        // Nothing has been taken from the record yet, so only the client needs its units back.
        if (held) SendBack(itemid, numtag, num);
        return;
    }
    if (!held)
        return Refused(kCall, "the sender does not hold " + FormatInt(num) + " x " + itemid + " (holds " +
                                  FormatInt(serverHoldings_.Units(itemid)) + ")");
    // Only a stacking item adds to what the box holds: 9990 there and 20 more make 10010, above
    // the limit of 9999, so all 20 go back.
    const int64_t already = entry->Stack ? box->GetItemNum(entry) : 0;
    // A limited box counts its occupied slots against its own limit; an unlimited one is bounded
    // by kMaxSlots.
    const int64_t room = box->Limited ? int64_t{box->LimitedSlot} - box->OccupiedSlots()
                                      : int64_t(kMaxSlots) - int64_t(box->Items.size());
    std::string why = CheckRoom(entry->Stack, already + num, num, room);
    if (why.empty() && !box->AddItemTest(entry, num)) why = "the box is full";
    if (!why.empty()) {
        Refused(kCall, why);
        world().log().info("{}: {} x {}", CharacterSystem::kInventoryFull, itemid, num);
        return SendBack(itemid, numtag, num);
    }
    // Taken only after every check has passed, and before the box gets the units, so they are
    // never counted in both places. If the box still turns them down, the record and the client
    // both get them back.
    serverHoldings_.Take(itemid, num);
    if (box->AddItemByItemData(entry, num, numtag, shortcut)) return;
    serverHoldings_.Add(itemid, num);
    SendBack(itemid, numtag, num);
}

void CharacterInventory::CmdRemoveItemSync(int32_t index, int32_t num) {
    static constexpr const char* kCall = "CmdRemoveItemSync";
    if (std::string why = CheckAmount(num); !why.empty()) return Refused(kCall, why);
    CharacterInventory* box = TradeBox(kCall);
    if (!box) return;
    world().log().debug("Remove {} index {}", box->object().name(), index);
    ItemCollector* slot = index >= 0 ? box->Slot(static_cast<size_t>(index)) : nullptr;
    if (!slot || !slot->Item || slot->Num < 1) return Refused(kCall, "no slot " + FormatInt(index) + " in the box");
    // The id and the amount are read before the removal, which may do away with the slot. A
    // request for 5 from a slot of 3 credits 3, and only if the removal succeeds.
    const std::string id = slot->Item->ItemID;
    const int32_t taken = std::min(num, slot->Num);
    if (box->RemoveItemByCollectorIndex(index, num)) serverHoldings_.Add(id, taken);
}

void CharacterInventory::CmdDropitem(const std::string& itemid, int32_t numtag, int32_t num, const Vec3& position,
                                     const Quat& rotation) {
    static constexpr const char* kCall = "CmdDropitem";
    ItemManager* cat = catalogue();
    GameNetwork* net = Vantor::gameNetwork.get();
    Component* user = character.get();
    if (!cat || !net) return;
    if (!user) return Refused(kCall, "not a character's inventory");
    if (std::string why = CheckAmount(num); !why.empty()) return Refused(kCall, why);
    const TemplateRef* t = cat->TemplateOf(cat->GetIndexByID(itemid));
    if (!t || t->empty()) return Refused(kCall, "an item id not in the catalogue");
    // Measured from the server's position of the character, not from the one the client sent.
    if (std::string why = CheckDropReach(user->transform().position(), position); !why.empty())
        return Refused(kCall, why);
    // Over the caps, units the player declared go back to it: an honest client removed them.
    std::erase_if(lyingDrops_, [](const Ref<SceneObject>& o) { return !o.get(); });
    std::string capped;
    if (lyingDrops_.size() >= static_cast<size_t>(kMaxLyingDrops))
        capped = "too many of the player's drops lying (" + FormatInt(int64_t(lyingDrops_.size())) + ")";
    else if (!dropRate_.Take(world().clock().realtimeSinceStartup()))
        capped = "drops too fast";
    if (!capped.empty()) {
        Refused(kCall, capped);
        // Units missing from the record are not sent back, since that would create them on the
        // client.
        if (serverHoldings_.Units(itemid) >= num) SendBack(itemid, numtag, num);
        return;
    }
    // The units leave the record before the spawn, so a repeated command cannot drop them again.
    if (!serverHoldings_.Take(itemid, num))
        return Refused(kCall, "the character does not hold " + FormatInt(num) + " x " + itemid + " (holds " +
                                  FormatInt(serverHoldings_.Units(itemid)) + ")");
    // A rotation that is not finite, or whose length is 0.5 or less, gives no usable direction and
    // becomes the identity; others are scaled to unit length.
    const float len = glm::length(rotation);
    const Quat lying = std::isfinite(len) && len > 0.5f ? glm::normalize(rotation) : QuatIdentity();
    if (SceneObject* spawned = net->RequestSpawnItem(*t, numtag, num, position, lying)) lyingDrops_.emplace_back(spawned);
}

void CharacterInventory::CmdPutCollector(const std::string& itemid, int32_t invid, int32_t num, int32_t numtag) {
    static constexpr const char* kCall = "CmdPutCollector";
    if (std::string why = CheckAmount(num); !why.empty()) return Refused(kCall, why);
    CharacterInventory* box = TradeBox(kCall);
    if (!box) return;
    ItemCollector* slot = invid >= 0 ? box->Slot(static_cast<size_t>(invid)) : nullptr;
    if (!slot) return Refused(kCall, "no slot " + FormatInt(invid) + " in the box");
    // A box's slots only trade places: the write must name what another of its slots holds
    // (the first half of a swap), or what the slot holds already (the second half).
    auto holds = [&](const ItemCollector& c) {
        return c.Item && c.Item->ItemID == itemid && c.Num == num && c.NumTag == numtag;
    };
    // For a swap of 5 wood in slot 0 with 3 stone in slot 1, the first write names 3 stone for
    // slot 0, finds it in slot 1 and swaps the two. The second names 5 wood for slot 1, which
    // already holds it, and ends here.
    if (holds(*slot)) return;
    for (const CollectorPtr& other : box->Items)
        if (other.get() != slot && holds(*other)) {
            box->SwarpCollector(other.get(), slot);
            return;
        }
    Refused(kCall, "slot " + FormatInt(invid) + " written with " + FormatInt(num) + " x " + itemid +
                       " that no slot of the box gave up");
}

void CharacterInventory::CmdUpdateOtherInventory(const std::string& text, int32_t updatecout) {
    if (text == StickerTextData.get()) return;  // equipment that did not change costs no traffic
    // Both counters take the sender's value, so PublishChanges() sees nothing left to send on this
    // copy.
    UpdateCount = updatecout;
    LateUpdateCount = updatecout;
    StickerTextData = text;
}

}  // namespace vantor::game
