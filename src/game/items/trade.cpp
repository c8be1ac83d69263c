// Moving units between the player's inventory and an open box, and the prompt for the amount.
#include <algorithm>

#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/popup.h"
#include "game/items/holdings_rules.h"
#include "game/items/item_data.h"
#include "game/items/storage.h"

namespace vantor::game {

namespace trade {

// Text that does not parse is not a refusal: UnitsToMove raises the 0 to 1, so confirming it still
// moves a single unit.
int32_t ParseAmount(std::string_view text) {
    int n = 0;
    return ParseInt(Trim(text), n) ? n : 0;
}

// One move carries at most a stack's worth: the server takes no more at once.
int32_t UnitsToMove(int32_t entered, int32_t inSlot) {
    return std::min({std::max(entered, 1), std::max(inSlot, 0), holdings::kStackLimit});
}

}  // namespace trade

namespace {
void Refuse(World& w, const std::string& text) {
    w.log().info("{}", text);
    if (Popup* popup = w.FindObjectOfType<Popup>()) popup->ShowPopup(text);
}
// Compares record addresses, so an equal item in another record does not count. The slot was
// picked before the prompt opened and may have left the inventory since.
bool Holds(const CharacterInventory& inv, const ItemCollector* slot) {
    return std::any_of(inv.Items.begin(), inv.Items.end(), [&](const CollectorPtr& c) { return c.get() == slot; });
}
}  // namespace

// Several panels may call this in one frame: the first call clears the confirmation, so the trade
// runs once.
void DropStockArea::LateUpdate() { TradePrompt::Of(world()).Frame(world()); }

bool DropStockArea::OnDrop(const DraggedSlot& dragged) {
    CharacterInventory* shown = inventory.get();
    if (!shown || !dragged.slot || !dragged.inventory.get()) return false;
    itemDrop = dragged;
    if (shown == dragged.inventory.get()) return false;  // dropped back on its own panel
    if (dragged.Type == "Shop") {
        // A trader's goods are bought, one unit a drop, never taken out of its stock.
        ItemShop* shop = dragged.inventory->object().GetComponent<ItemShop>();
        const ItemData* item = dragged.slot->Item.get();
        return shop && shop->Sells(item) && shop->Buy(item);  // into the playing character's inventory
    }
    return TradePrompt::Of(world()).StartTrade(dragged.slot, this);
}

namespace trade {

bool MoveToBox(CharacterInventory& player, CharacterInventory& box, ItemCollector* slot, int32_t number) {
    World& w = player.world();
    if (!slot || !slot->Item || !Holds(player, slot) || box.PeerTrade.get() != &player) return false;
    w.log().debug("Move to Stock {}", box.object().name());
    const int32_t n = UnitsToMove(number, slot->Num);
    if (n < 1) return false;
    // The box is tested first: units it would refuse stay with the player.
    if (!box.AddItemTest(slot, n)) {
        Refuse(w, CharacterSystem::kInventoryFull);
        return false;
    }
    // Both calls are made on the player and take the same record, so the add comes first, while
    // the slot still has its units.
    player.AddItemByCollectorSync(slot, n, -1);
    return player.RemoveItemByCollector(slot, n);
}

bool TakeFromBox(CharacterInventory& player, CharacterInventory& box, ItemCollector* slot, int32_t number) {
    World& w = player.world();
    if (!slot || !slot->Item || !Holds(box, slot) || player.PeerTrade.get() != &box) return false;
    const int32_t n = UnitsToMove(number, slot->Num);
    if (n < 1) return false;
    if (!player.AddItemTest(slot, n)) {
        Refuse(w, CharacterSystem::kInventoryFull);
        return false;
    }
    player.AddItemByCollector(slot, n, -1);
    player.RemoveItemByCollectorSync(slot, n);
    return true;
}

}  // namespace trade

// The box's side must be of type "Stock" both ways: this panel's own Type when the player gives,
// the type noted with the dragged slot when the player takes.
bool DropStockArea::Trade(int32_t number) {
    CharacterInventory* shown = inventory.get();
    CharacterInventory* from = itemDrop.inventory.get();
    ItemCollector* slot = itemDrop.slot.get();
    if (!shown || !from || !slot || shown == from) return false;
    if (from->IsLocalPlayersOwn()) {
        // From the player into the box shown here.
        return Type == "Stock" && trade::MoveToBox(*from, *shown, slot, number);
    }
    // From the box into the player's inventory shown here.
    return itemDrop.Type == "Stock" && trade::TakeFromBox(*shown, *from, slot, number);
}

// ---- the amount prompt ----

TradePrompt& TradePrompt::Of(World& world) { return world.Statics<TradePrompt>(); }

// The prompt starts with the whole slot: 12 units show as "12" and all move unless the text is
// changed. Clearing confirmed_ drops an Ok still waiting for Frame, which would otherwise trade
// the new item unasked.
bool TradePrompt::StartTrade(const CollectorPtr& item, DropStockArea* stock) {
    if (!item || !stock) return false;
    item_ = item;
    stock_.Reset(stock);
    text_ = FormatInt(item->Num);
    number_ = item->Num;
    trading_ = true;
    confirmed_ = false;
    visible_ = true;
    return true;
}

void TradePrompt::UpdateNumber(std::string_view text) {
    text_ = std::string(text);
    number_ = trade::ParseAmount(text);
}

// The prompt stays visible until Frame has run the trade.
void TradePrompt::Ok() {
    if (!visible_) return;
    trading_ = false;
    confirmed_ = true;
}

void TradePrompt::Cancel() {
    visible_ = trading_ = confirmed_ = false;
    item_.reset();
    stock_.Reset(nullptr);
}

void TradePrompt::Frame(World& world) {
    if (!confirmed_) return;
    confirmed_ = false;
    DropStockArea* stock = stock_.get();
    if (stock && item_) {
        world.log().info("Trade {} to {}", item_->Item ? item_->Item->ItemName : std::string(), number_);
        stock->Trade(number_);
    }
    visible_ = false;
    item_.reset();
    stock_.Reset(nullptr);
}

}  // namespace vantor::game
