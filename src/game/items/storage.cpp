// Storage boxes: contents kept on the server, published as item-list text, stored under the
// placed object's unique id; and the shop and the trader's dialog that sit beside a box.
#include "game/items/storage.h"

#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/log.h"
#include "engine/preferences.h"
#include "engine/text.h"
#include "engine/scene_object.h"
#include "engine/ui/render/render.h"
#include "engine/world.h"
#include "game/building/placed_objects.h"
#include "game/characters/character_system.h"
#include "game/core/prototypes.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/items/item_data.h"
#include "game/session/player_manager.h"

namespace vantor::game {

namespace {
CharacterSystem* AsCharacter(Component* c) { return dynamic_cast<CharacterSystem*>(c); }

// The HUD is read while w is the scoped world; without a HUD the message is dropped. A null arg
// picks the form of the call that carries no argument.
void TellHud(World& w, std::string_view message, Component* arg) {
    World::Scope scope(w);
    Component* hud = Vantor::Hud.component();
    if (!hud) return;
    if (arg) CallMessage(hud, message, arg);
    else CallMessage(hud, message);
}
}  // namespace

// The order matters: LoadStock needs both references and StockID, and returns early without the
// references. Only the server loads; clients get the contents through DataText.
void ItemStocker::Start() {
    started_ = true;
    inventory.Reset(object().GetComponent<CharacterInventory>());
    placing.Reset(object().GetComponent<ObjectPlacing>());
    if (ObjectPlacing* p = placing.get()) StockID = p->ItemUID.get();
    else stockLoaded = true;  // not a placed object: nothing to load, never stored
    if (isServer()) LoadStock();
    if (AddStarterItem && inventory.get()) inventory->SetupStarterItem();
}

void ItemStocker::OnStartClient() {
    // A client's copy starts from what the server published, not from an empty box.
    if (!isServer() && !DataText.get().empty()) {
        // Looked up here too, because GetUpdateStock does nothing without it and Start may not
        // have filled it yet.
        if (!inventory.get()) inventory.Reset(object().GetComponent<CharacterInventory>());
        GetUpdateStock();
    }
}

// Every path that has both references ends with stockLoaded set. Update saves nothing before that,
// so a box still waiting for its contents cannot overwrite the stored text.
void ItemStocker::LoadStock() {
    if (!inventory.get() || !placing.get()) return;
    if (StockID.empty()) {  // an unnamed placed box cannot be told apart from others: never stored
        stockLoaded = true;
        return;
    }
    Preferences& prefs = world().preferences();
    if (prefs.HasKey(StockID)) {
        inventory->SetItemsFromText(prefs.GetString(StockID));
        stockLoaded = true;
        world().log().info("stock {} loaded: {}", StockID, inventory->GetItemDataText());
    } else {
        stockLoaded = true;
        // Nothing is stored under this id yet, so the present contents are written and the key
        // exists at the next load.
        SaveStock();
    }
}

// Publishes and stores the same text. Boxes that are not placed objects, or have no id, are left
// out here and publish through UpdateStock alone.
void ItemStocker::SaveStock() {
    CharacterInventory* inv = inventory.get();
    if (!inv || !placing.get() || StockID.empty()) return;
    DataText = inv->GetItemDataText();
    world().preferences().SetString(StockID, DataText.get());
}

void ItemStocker::UpdateStock() {
    if (CharacterInventory* inv = inventory.get()) DataText = inv->GetItemDataText();
}

void ItemStocker::GetUpdateStock() {
    if (CharacterInventory* inv = inventory.get()) inv->SetItemsFromText(DataText.get());
}

// DataText is assigned on every peer first, since GetUpdateStock rebuilds the inventory from it
// and not from the argument.
void ItemStocker::OnStockChanged(const std::string& datatext) {
    DataText = datatext;
    // The server's copy is the source of the text; rebuilding it from itself would only move
    // its counter and publish again.
    if (!isServer()) GetUpdateStock();
}

// Lets callers notice changed contents by comparing numbers; it is 0 without an inventory.
int32_t ItemStocker::Revision() const {
    const CharacterInventory* inv = inventory.get();
    return inv ? inv->UpdateCount.get() : 0;
}

// Finds the box whose current user is the character this peer owns. The first match wins, and null
// means no box is open here.
ItemStocker* ItemStocker::OpenOn(World& world) {
    for (ItemStocker* s : world.FindObjectsOfType<ItemStocker>())
        if (CharacterSystem* c = AsCharacter(s->characterTemp.get()); c && c->IsMine) return s;
    return nullptr;
}

void ItemStocker::Update() {
    CharacterInventory* inv = inventory.get();
    if (!inv) return;
    World& w = world();
    // Comparing counters saves once per frame at most: if the counter went from 5 to 7 since the
    // last pass, both changes go out in one save. UpdateStock is called as well because SaveStock
    // skips boxes without an id.
    if (isServer() && inv->UpdateCount.get() != updateTemp && stockLoaded) {
        UpdateStock();
        SaveStock();
        updateTemp = inv->UpdateCount.get();
    }
    const Vec3 here = transform().position();
    if (Component* user = characterTemp.get()) {
        // Offset is added to the user's position, not the box's. OnExit clears characterTemp, so
        // this fires once for each visit.
        if (glm::distance(here, user->transform().position() + Offset) > DistanceLimit) OnExit();
    }
    // The server ends a trade whose partner walked off, so nobody trades from afar.
    if (isServer()) {
        if (CharacterInventory* partner = inv->PeerTrade.get()) {
            if (glm::distance(here, partner->transform().position() + Offset) > DistanceLimit) {
                // The partner may have opened another box by now, so its link is cut only while it
                // still points here.
                if (partner->PeerTrade.get() == inv) partner->PeerTrade.Reset(nullptr);
                inv->PeerTrade.Reset(nullptr);
            }
        }
    }
    // An empty box stays in the world for DestroyDelay, and removing_ keeps the later frames from
    // asking for its removal again.
    if (DestroyIfEmpty && !removing_ && inv->Items.empty()) {
        removing_ = true;
        w.Destroy(object(), DestroyDelay);
    }
}

// Takes an item id and an optional amount separated by a space: "KD3 5" asks for five units of
// KD3, while "KD3" alone asks for the whole slot. Only a character owned by this peer can store,
// and only the first slot holding the id is used, even if other slots hold more of it.
void ItemStocker::StoreItem(const std::string& idAndUnits) {
    CharacterSystem* user = AsCharacter(characterTemp.get());
    CharacterInventory* mine = user && user->IsMine ? user->inventory.get() : nullptr;
    CharacterInventory* box = inventory.get();
    const std::vector<std::string> parts = Split(Trim(idAndUnits), ' ');
    if (!mine || !box || parts.empty()) return;
    for (const CollectorPtr& slot : mine->Items)
        if (slot->Item && slot->Item->ItemID == parts[0]) {
            const int32_t n = parts.size() > 1 ? trade::ParseAmount(parts[1]) : slot->Num;
            // The count and the name are read before the move, because the slot may be emptied by
            // it and they are needed for the log.
            const int32_t moved = trade::UnitsToMove(n, slot->Num);
            const std::string name = slot->Item->ItemName;
            if (trade::MoveToBox(*mine, *box, slot.get(), n)) world().log().info("stored {} x {} in {}", name, moved, StockID);
            // Leaves the loop at once, as the move may have changed the list being walked.
            return;
        }
}

// Takes nothing out of the world: the character's object is only told which box it reached, and
// opening it is the work of PickUpStock.
void ItemStocker::Pickup(Component* character) {
    if (!character) return;
    world().SendMessage(character->object(), "PickupStockCallback", static_cast<Component*>(this));
}

// A box without a shop beside it can always be traded with; one with a shop only while StockOpen
// is set.
bool ItemStocker::IsTradeBox() const {
    const ItemShop* shop = object().GetComponent<ItemShop>();
    return !shop || shop->StockOpen;
}

// Opens the box for a character. The screen and the trade link are handled only on the peer that
// owns the character, but characterTemp is set for any character, so the distance check in Update
// also works where the user is a remote player.
void ItemStocker::PickUpStock(Component* character) {
    CharacterSystem* c = AsCharacter(character);
    if (!c) return;
    if (!IsTradeBox()) {
        // A trader: its goods show as a shop (the screens type a trader's stock "Shop"), nothing
        // is paired for a trade, so its stock stays out of reach.
        if (c->IsMine) {
            // A link to this stock left from an earlier opening is cut, while a link to some other
            // inventory is kept.
            if (CharacterInventory* mine = c->inventory.get(); mine && mine->PeerTrade.get() == inventory.get())
                mine->PeerTrade.Reset(nullptr);
            if (CharacterInventory* stock = inventory.get()) stock->PeerTrade.Reset(nullptr);
            GetUpdateStock();
            TellHud(world(), "OpenSecondInventory", inventory.get());
        }
        characterTemp.Reset(c);
        return;
    }
    if (c->IsMine) {
        // Only the character's side is linked here; the box's own PeerTrade is not touched.
        if (CharacterInventory* mine = c->inventory.get(); mine && inventory.get()) mine->PeerTrade.Reset(inventory.get());
        // Rebuilds the inventory from the published text before the screen opens, so the player
        // sees the latest contents.
        GetUpdateStock();
        TellHud(world(), "OpenSecondInventory", inventory.get());
    }
    characterTemp.Reset(c);
}

void ItemStocker::OnExit() {
    TellHud(world(), "CloseSecondInventory", nullptr);
    // Both trade links are found through characterTemp, so it has to be cleared last.
    if (CharacterSystem* c = AsCharacter(characterTemp.get())) {
        if (CharacterInventory* theirs = c->inventory.get()) {
            // The box lets go of this character only, so a link it has with another partner
            // survives.
            if (CharacterInventory* inv = inventory.get(); inv && inv->PeerTrade.get() == theirs)
                inv->PeerTrade.Reset(nullptr);
            theirs->PeerTrade.Reset(nullptr);
        }
    }
    ShowInfo = false;
    characterTemp.Reset(nullptr);
}

void ItemStocker::OnGUI() {
    if (!ShowInfo) return;
    Camera* cam = Camera::main(world());
    if (!cam) return;
    const Vec3 screen = cam->WorldToScreenPoint(transform().position() + Offset);
    if (screen.z < 0) return;  // behind the camera
    GuiStyle& style = Gui::skin().label;
    style.alignment = TextAnchor::MiddleCenter;
    // The camera measures y from the bottom and the GUI from the top: on a screen 1080 high, a
    // point at 300 is drawn at 780.
    Gui::Label(Rect{screen.x, static_cast<float>(Screen::height()) - screen.y, 200, 60}, ActiveText);
}

// ---- shop ----

bool ItemShop::Sells(const ItemData* item) const {
    // Compares ids and not pointers, so a copy of an item matches the prototype it came from. List
    // entries without a prototype or an ItemData are passed over.
    if (!item) return false;
    World& w = world();
    for (const TemplateRef& t : Items)
        if (SceneObject* proto = PrototypeOf(w, t))
            if (ItemData* entry = proto->GetComponent<ItemData>(); entry && entry->ItemID == item->ItemID) return true;
    return false;
}

// Gives one unit to the character being played on this peer. It returns false when there is no
// player manager, character, inventory or item, and otherwise whatever the inventory answers.
bool ItemShop::Buy(const ItemData* item) {
    World::Scope scope(world());
    PlayerManager* players = Vantor::playerManager.get();
    CharacterSystem* playing = players ? players->PlayingCharacter.get() : nullptr;
    CharacterInventory* inv = playing ? playing->inventory.get() : nullptr;
    if (!inv || !item) return false;
    return inv->AddItemByItemData(item, 1, -1, -1);
}

void ItemShop::OnGUI() {
    if (!ShowGUI) return;
    // A trader's wares show while its box is open on this peer.
    if (ItemStocker* box = object().GetComponent<ItemStocker>()) {
        // This test applies only when a box sits on the same object; a shop without one is shown
        // by ShowGUI alone.
        CharacterSystem* user = AsCharacter(box->characterTemp.get());
        if (!user || !user->IsMine) return;
    }
    World& w = world();
    for (size_t i = 0; i < Items.size(); ++i) {
        SceneObject* proto = PrototypeOf(w, Items[i]);
        ItemData* entry = proto ? proto->GetComponent<ItemData>() : nullptr;
        if (!entry) continue;
        // Rows follow the list index, so the third ware is drawn at y 160, and an entry skipped
        // above leaves its row blank.
        const float y = 80.0f * static_cast<float>(i);
        if (!entry->ImageSprite.empty()) Gui::DrawTexture(Rect{10, y, 50, 50}, entry->ImageSprite);
        Gui::Label(Rect{80, y, 200, 50}, entry->ItemName);
        // The button is drawn and tested in the same call, which is true when it is clicked.
        if (Gui::Button(Rect{400, y, 100, 50}, "Buy")) Buy(entry);
    }
}

// ---- the trader's dialog ----

void NPCDialogManager::Start() {
    // The HUD is looked up once, here; while the reference is empty, OpenStock and CloseStock do
    // nothing.
    World::Scope scope(world());
    HUD.Reset(Vantor::Hud.component());
}

// Shows a stock without setting characterTemp or any trade link. Components that are not an
// ItemStocker, and boxes whose inventory is not found yet, are ignored.
void NPCDialogManager::OpenStock(Component* stock) {
    auto* box = dynamic_cast<ItemStocker*>(stock);
    if (!box || !box->inventory.get()) return;
    if (Component* hud = HUD.get()) {
        // The HUD is given the inventory, not the box, and gets it before the panel opens so that
        // the panel has contents to show.
        CallMessage(hud, "OpenSecondInventory", static_cast<Component*>(box->inventory.get()));
        CallMessage(hud, "OpenPanelByName", std::string("InventoryStock"));
    }
}

// Closing the panel is enough, as OpenStock made no trade link that would have to be undone.
void NPCDialogManager::CloseStock() {
    if (Component* hud = HUD.get()) CallMessage(hud, "ClosePanelByName", std::string("InventoryStock"));
}

}  // namespace vantor::game
