#pragma once
// Storage boxes, the trade between a player and a box, shops and the trader's dialog.
//
// For the screens: `ItemStocker::OpenOn(world)` is the box this peer's player has open (or
// nullptr); its `inventory` holds the slots as last published, and its `Revision()` moves
// whenever they were rebuilt, so a screen redraws when it differs from the value it drew.
// The HUD component receives "OpenSecondInventory" (argument: the box's CharacterInventory as
// Component*) and "CloseSecondInventory" when a box opens and closes on this peer.
// `DropStockArea` is the drop target on either panel and `TradePrompt` the amount prompt's logic:
// a screen draws `TradePrompt::Of(world)` while `visible()`, feeds the typed text to
// UpdateNumber, and calls Ok or Cancel from its buttons.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "game/items/character_inventory.h"
#include "net/network_component.h"

namespace vantor::game {

class ItemData;
class ObjectPlacing;

class ItemStocker : public NetworkComponent {
    VANTOR_COMPONENT(ItemStocker, NetworkComponent)
public:
    std::string StockID = "mybox";
    Ref<CharacterInventory> inventory;
    int32_t updateTemp = 0;
    bool stockLoaded = false;
    Ref<ObjectPlacing> placing;
    float DistanceLimit = 2.0f;
    Vec3 Offset{0, 0, 0};
    std::string ActiveText = "Interactive";
    bool ShowInfo = false;
    Ref<Component> characterTemp;  // CharacterSystem using the box on this peer
    SyncVar<std::string> DataText;
    bool AddStarterItem = false;
    bool DestroyIfEmpty = false;
    float DestroyDelay = 1.0f;

    void Start() override;
    void OnStartClient() override;
    void Update() override;
    void FixedUpdate() override { ShowInfo = false; }
    void OnGUI() override;

    void Pickup(Component* character);
    void PickUpStock(Component* character);
    void OnExit();
    void OnStay() {}
    void OpenStock() { GetUpdateStock(); }
    void GetUpdateStock();
    void UpdateStock();
    void SaveStock();
    void LoadStock();
    void GetInfo() { ShowInfo = true; }
    void OnStockChanged(const std::string& datatext);
    // Whether units may move in and out by hand: a trader's stock (a box beside a shop) is not a
    // box unless its shop says so.
    bool IsTradeBox() const;
    // For input scripts and bots: "ID UNITS" moves that many units of that item from the local
    // player into this open box (as a drop on its panel would).
    void StoreItem(const std::string& idAndUnits);

    // How often this peer's copy was rebuilt or changed (the screens' redraw cue).
    int32_t Revision() const;
    // The box the local player of `world` has open, or nullptr.
    static ItemStocker* OpenOn(World& world);

    static void Reflect(Reflector<ItemStocker>& r) {
        r.field("StockID", &ItemStocker::StockID);
        r.field("DistanceLimit", &ItemStocker::DistanceLimit);
        r.field("Offset", &ItemStocker::Offset);
        r.field("ActiveText", &ItemStocker::ActiveText);
        r.field("AddStarterItem", &ItemStocker::AddStarterItem);
        r.field("DestroyIfEmpty", &ItemStocker::DestroyIfEmpty);
        r.field("DestroyDelay", &ItemStocker::DestroyDelay);
        r.sync("DataText", &ItemStocker::DataText, &ItemStocker::OnStockChanged);
        r.message("Pickup", &ItemStocker::Pickup);
        r.message("PickUpStock", &ItemStocker::PickUpStock);
        r.message("GetInfo", &ItemStocker::GetInfo);
        r.message("OnExit", &ItemStocker::OnExit);
        r.message("StoreItem", &ItemStocker::StoreItem);
    }

private:
    bool started_ = false;
    bool removing_ = false;
};

// One slot being dragged on a screen: its inventory, the record, and the type of its panel
// ("Stock" for a box's panel).
struct DraggedSlot {
    Ref<CharacterInventory> inventory;
    CollectorPtr slot;
    std::string Type;
};

namespace trade {
// The typed amount: its integer value, 0 when it does not parse.
int32_t ParseAmount(std::string_view text);
// What a confirmed amount moves from a slot of `inSlot` units: at least 1, at most the slot
// and the stack limit.
int32_t UnitsToMove(int32_t entered, int32_t inSlot);
// The two moves of an open trade, on the player's client; false (and nothing moved) when refused.
bool MoveToBox(CharacterInventory& player, CharacterInventory& box, ItemCollector* slot, int32_t number);
bool TakeFromBox(CharacterInventory& player, CharacterInventory& box, ItemCollector* slot, int32_t number);
}  // namespace trade

class DropStockArea : public Component {
    VANTOR_COMPONENT(DropStockArea, Component)
public:
    Ref<CharacterInventory> inventory;  // shown by this panel (set by the panel's loader)
    bool IsMine = false;
    std::string Type;
    DraggedSlot itemDrop;
    TemplateRef Currency;

    void LateUpdate() override;  // drives the amount prompt

    // A slot dropped on this panel: asks for the amount when it comes from the other panel.
    bool OnDrop(const DraggedSlot& dragged);
    // Moves `number` units of the dropped slot (see the rules in trade.cpp). False when nothing moved.
    bool Trade(int32_t number);

    static void Reflect(Reflector<DropStockArea>& r) {
        r.field("IsMine", &DropStockArea::IsMine);
        r.field("Type", &DropStockArea::Type);
        r.field("Currency", &DropStockArea::Currency);
    }
};

// The amount prompt: one per world.
class TradePrompt {
public:
    static TradePrompt& Of(World& world);

    bool StartTrade(const CollectorPtr& item, DropStockArea* stock);
    void UpdateNumber(std::string_view text);
    void Ok();
    void Cancel();
    // Run once per frame by the world: a confirmed prompt trades on the frame after Ok.
    void Frame(World& world);

    bool visible() const { return visible_; }
    bool trading() const { return trading_; }
    const std::string& Number() const { return text_; }
    int32_t number() const { return number_; }
    const CollectorPtr& item() const { return item_; }

private:
    CollectorPtr item_;
    Ref<DropStockArea> stock_;
    std::string text_;
    int32_t number_ = 0;
    bool visible_ = false, trading_ = false, confirmed_ = false;
};

class ItemShop : public Component {
    VANTOR_COMPONENT(ItemShop, Component)
public:
    std::vector<TemplateRef> Items;
    bool ShowGUI = true;
    // A level that means its trader to be a box of its goods as well says so here.
    bool StockOpen = false;

    void OnGUI() override;
    // One unit into the playing character's inventory; false when nobody plays.
    bool Buy(const ItemData* item);
    // Whether the item (by id) is one of the goods.
    bool Sells(const ItemData* item) const;

    static void Reflect(Reflector<ItemShop>& r) {
        r.field("Items", &ItemShop::Items);
        r.field("ShowGUI", &ItemShop::ShowGUI);
        r.field("StockOpen", &ItemShop::StockOpen);
    }
};

class NPCDialogManager : public Component {
    VANTOR_COMPONENT(NPCDialogManager, Component)
public:
    Ref<Component> HUD;

    void Start() override;
    void OpenStock(Component* stock);
    void CloseStock();

    static void Reflect(Reflector<NPCDialogManager>& r) {
        r.message("OpenStock", &NPCDialogManager::OpenStock);
        r.message("CloseStock", &NPCDialogManager::CloseStock);
    }
};

}  // namespace vantor::game
