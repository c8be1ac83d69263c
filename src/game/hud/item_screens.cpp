/*
 * Draws the item side of the HUD (inventory grids, recipe lists, the amount prompt, tooltips) and
 * turns pointer input on it back into inventory actions. Grids copy a slot template for each
 * filled slot and rebuild when the inventory's UpdateCount differs from the value last seen; a
 * view shares its slot through a SlotPtr, so drags, drops and tooltips act on the inventory's own
 * slot object. A drag borrows the HUD's single drag icon, and the drop target reads the slot view
 * off the dragged object to choose between transfer, swap and shortcut. Recipe rows work on the
 * manager held by Vantor, and selecting one rebuilds the list. Tooltips are looked up per world,
 * so those lookups need no global. Methods that read Vantor or the local player open a
 * World::Scope first or are called inside one.
 */
#include "game/hud/item_screens.h"

#include <cmath>

#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/input/key_code.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/panels.h"
#include "game/core/prototypes.h"
#include "game/core/vantor.h"
#include "game/hud/hud.h"
#include "game/items/character_inventory.h"
#include "game/items/item_crafter_manager.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/item_sticker.h"
#include "game/items/storage.h"

namespace vantor::game {

// The strings are what data and SendMessage go by. They are separate from the C++ names, so
// renaming a member here leaves its string, and whatever refers to it, as it was.
void GUIItemCollector::Reflect(Reflector<GUIItemCollector>& r) {
    r.field("Icon", &GUIItemCollector::Icon);
    r.field("Num", &GUIItemCollector::Num);
    r.field("UpdateEnabled", &GUIItemCollector::UpdateEnabled);
    r.field("Type", &GUIItemCollector::Type);
}

void GUIItemLoader::Reflect(Reflector<GUIItemLoader>& r) {
    r.field("Canvas", &GUIItemLoader::Canvas);
    r.field("Item", &GUIItemLoader::Item);
    r.field("Size", &GUIItemLoader::Size);
    r.field("Spacing", &GUIItemLoader::Spacing);
    r.field("Type", &GUIItemLoader::Type);
    r.field("dropArea", &GUIItemLoader::dropArea);
    r.message("UpdateGUIInventory", &GUIItemLoader::UpdateGUIInventory);
    r.message("OnDrop", &GUIItemLoader::OnDrop);
}

void GUIPlayerItemLoader::Reflect(Reflector<GUIPlayerItemLoader>&) {}

void GUIIStockItemLoader::Reflect(Reflector<GUIIStockItemLoader>&) {}

void TradePromptWindow::Reflect(Reflector<TradePromptWindow>&) {}

void EquipmentView::Reflect(Reflector<EquipmentView>& r) { r.field("Text", &EquipmentView::Text); }

void GUIItemData::Reflect(Reflector<GUIItemData>& r) {
    r.field("Icon", &GUIItemData::Icon);
    r.field("Name", &GUIItemData::Name);
    r.field("Num", &GUIItemData::Num);
}

void GUIItemDataNeed::Reflect(Reflector<GUIItemDataNeed>& r) {
    r.field("Ready", &GUIItemDataNeed::Ready);
    r.field("NotReady", &GUIItemDataNeed::NotReady);
}

void GUICraft::Reflect(Reflector<GUICraft>& r) {
    r.field("Name", &GUICraft::Name);
    r.field("Icon", &GUICraft::Icon);
    r.message("Craft", &GUICraft::Craft);
    r.message("OnPointerClick", &GUICraft::OnPointerClick);
}

void GUICrafting::Reflect(Reflector<GUICrafting>& r) {
    r.field("Process", &GUICrafting::Process);
    r.field("CraftButton", &GUICrafting::CraftButton);
    r.message("ConfirmCraft", &GUICrafting::ConfirmCraft);
    r.message("CancelCraft", &GUICrafting::CancelCraft);
}

void GUICraftListLoader::Reflect(Reflector<GUICraftListLoader>& r) {
    r.field("Canvas", &GUICraftListLoader::Canvas);
    r.field("GUICraftPrefab", &GUICraftListLoader::GUICraftPrefab);
    r.field("GUICraftingPrefab", &GUICraftListLoader::GUICraftingPrefab);
    r.field("GUICraftNeed", &GUICraftListLoader::GUICraftNeed);
    r.field("indexSelected", &GUICraftListLoader::indexSelected);
    r.message("SetupCrafterList", &GUICraftListLoader::SetupCrafterList);
}

void DragIconHanddle::Reflect(Reflector<DragIconHanddle>& r) {
    r.field("Type", &DragIconHanddle::Type);
}

void DragItem::Reflect(Reflector<DragItem>& r) {
    r.field("dragOnSurfaces", &DragItem::dragOnSurfaces);
    r.field("GUIItem", &DragItem::GUIItem);
    r.message("OnBeginDrag", &DragItem::OnBeginDrag);
    r.message("OnDrag", &DragItem::OnDrag);
    r.message("OnEndDrag", &DragItem::OnEndDrag);
}

void DragShortcut::Reflect(Reflector<DragShortcut>&) {}

void DropSwapItem::Reflect(Reflector<DropSwapItem>& r) {
    r.field("GUIItem", &DropSwapItem::GUIItem);
    r.message("OnDrop", &DropSwapItem::OnDrop);
}

void DropShortcut::Reflect(Reflector<DropShortcut>& r) {
    r.field("ShortcutIndex", &DropShortcut::ShortcutIndex);
    r.field("Key", &DropShortcut::Key);
    r.message("UseItem", &DropShortcut::UseItem);
    r.message("OnDrop", &DropShortcut::OnDrop);
}

void DropSwapShortcut::Reflect(Reflector<DropSwapShortcut>& r) {
    r.message("OnDrop", &DropSwapShortcut::OnDrop);
}

void TooltipInstance::Reflect(Reflector<TooltipInstance>& r) {
    r.message("HideTooltip", &TooltipInstance::HideTooltip);
}

void TooltipDetails::Reflect(Reflector<TooltipDetails>& r) {
    r.field("Header", &TooltipDetails::Header);
    r.field("Content", &TooltipDetails::Content);
}

void TooltipUsing::Reflect(Reflector<TooltipUsing>& r) {
    r.message("Use", &TooltipUsing::Use);
    r.message("Unequip", &TooltipUsing::Unequip);
    r.message("Delete", &TooltipUsing::Delete);
}

void TooltipsManager::Reflect(Reflector<TooltipsManager>& r) {
    r.field("AllToolTips", &TooltipsManager::AllToolTips);
}

void TooltipTrigger::Reflect(Reflector<TooltipTrigger>& r) {
    r.field("Type", &TooltipTrigger::Type);
    r.message("OnPointerEnter", &TooltipTrigger::OnPointerEnter);
    r.message("OnPointerExit", &TooltipTrigger::OnPointerExit);
    r.message("OnPointerClick", &TooltipTrigger::OnPointerClick);
}

void UIInventory::Reflect(Reflector<UIInventory>& r) {
    r.field("Skin", &UIInventory::Skin);
}

namespace {

// Switches the component and not its object, and accepts null, so callers can pass an unset Ref's
// get() directly.
void Show(Component* c, bool on) {
    if (c) c->SetEnabled(on);
}

// A copy of a template's prototype under `parent`, or null (logged by the lookup).
SceneObject* CopyUnder(World& w, const TemplateRef& t, SceneObject& parent) {
    SceneObject* proto = PrototypeOf(w, t);
    if (!proto) return nullptr;
    // The copy starts at the parent's origin; callers place it afterwards through
    // anchoredPosition.
    return &w.Instantiate(*proto, Vec3(0, 0, 0), QuatIdentity(), &parent);
}

void DestroyChildren(World& w, SceneObject& parent) {
    // The children are gathered first because hiding or destroying them while walking the live
    // list could change it underfoot.
    std::vector<SceneObject*> kids;
    for (Transform* t : parent.transform().children()) kids.push_back(&t->object());
    for (SceneObject* k : kids) {
        // Destroy can leave an object pending, as the destroyPending checks in Views and Rows
        // show, so hiding it first keeps old rows from being seen together with their
        // replacements.
        k->SetActive(false);
        w.Destroy(*k);
    }
}

bool PointerFree(World& w) { return !Input::Of(w).pointerLocked(); }

// The pointer in bottom-left pixels.
Vec2 PointerUi(World& w) {
    const Vec2 p = Input::Of(w).pointer();
    // The input pointer counts y from the top, the UI from the bottom: on a screen 1080 high, a
    // pointer at y 100 becomes 980.
    return Vec2(p.x, float(w.Statics<ScreenState>().height) - p.y);
}

// Rows and the manager each hold their own copy of a recipe, so identity can't be tested by
// address. The needs are compared by number only: two recipes with the same result, amount, time
// and count of needs are the same recipe here.
bool SameRecipe(const ItemCrafter& a, const ItemCrafter& b) {
    return a.ItemResult == b.ItemResult && a.NumResult == b.NumResult && a.CraftTime == b.CraftTime &&
           a.ItemNeeds.size() == b.ItemNeeds.size();
}

}  // namespace

// Gives a cell's place in a grid that fills left to right, then downward. With 4 per row, spacing
// 10 and views of 50 by 50, index 5 is column 1, row 1, so its position is (70, -70) and the
// content height is 60 * (6 / 4 + 1) = 120.
GridCell GridPlace(int index, int perRow, float spacing, Vec2 viewSize) {
    // Keeps the division and modulo below from dividing by zero; such a grid becomes a single
    // column.
    if (perRow < 1) perRow = 1;
    const int col = index % perRow, row = index / perRow;
    GridCell c;
    // The vertical offset is negative because UI y grows upward while rows are stacked downward
    // from the top.
    c.position = Vec2(spacing + (viewSize.x + spacing) * float(col), -(spacing + (viewSize.y + spacing) * float(row)));
    // The row counter moves on once a row is full, so a full last row already counts the next.
    c.contentHeight = (viewSize.y + spacing) * float((index + 1) / perRow + 1);
    return c;
}

// ---- slot view ----

void GUIItemCollector::SetItemCollector(SlotPtr item) {
    // Null is accepted and blanks the view, which is how an emptied shortcut is cleared.
    Item = std::move(item);
    Refresh();
}

// Works in two forms: with a number text the icon and count are both shown, without one the icon
// alone, and then only if the slot has an item entry. When the entry doesn't resolve, the sprite
// is left as it was.
void GUIItemCollector::Refresh() {
    UiImage* icon = Icon.get();
    UiText* num = Num.get();
    if (Item && icon && num) {
        Show(icon, true);
        Show(num, true);
        num->text = FormatInt(Item->Num);
        if (ItemData* entry = Item->Item.get()) icon->sprite = entry->ImageSprite;
    } else if (Item && icon) {
        Show(icon, Item->Item != nullptr);
        if (ItemData* entry = Item->Item.get()) icon->sprite = entry->ImageSprite;
    }
    // Has to come after the branches above, since it takes back what they showed for a slot whose
    // count has dropped to 0.
    if (!Item || Item->Num <= 0) {
        Show(icon, false);
        Show(num, false);
    }
}

void GUIItemCollector::FixedUpdate() {
    if (UpdateEnabled != (Num.get() != nullptr)) Refresh();
}

// ---- grids ----

void GUIItemLoader::OnEnable() { UpdateGUIInventory(); }

// A cheap poll: the inventory bumps no view directly, so the grid compares counters and rebuilds
// only on a difference. Testing for inequality rather than growth also catches a switch to an
// inventory with a lower count.
void GUIItemLoader::UpdateFunction() {
    CharacterInventory* inv = currentInventory.get();
    if (!inv || inv->UpdateCount.get() == updateTmp) return;
    updateTmp = inv->UpdateCount.get();
    UpdateGUIInventory();
}

void GUIPlayerItemLoader::UpdateFunction() {
    World::Scope scope(world());
    // Follows the local player: when the playing character is replaced, the grid moves to the new
    // one's inventory. While there is none, the last inventory stays bound.
    if (CharacterInventory* mine = PlayerInventory(); mine && mine != currentInventory.get()) {
        currentInventory = mine;
        // One less than the real count forces a mismatch, so the base call rebuilds right away:
        // with a count of 7 this stores 6, and 7 != 6.
        updateTmp = mine->UpdateCount.get() - 1;
    }
    GUIItemLoader::UpdateFunction();
}

void GUIIStockItemLoader::OpenInventory(CharacterInventory* inventory, const std::string& type) {
    // A trader's stock is its shop's goods wherever it is shown: bought, never dragged out.
    const ItemStocker* stocker = inventory ? inventory->object().GetComponent<ItemStocker>() : nullptr;
    // Has to be set before the rebuild below, because AddItemToRaw copies Type into each slot view
    // and tooltip trigger, and those decide what may be done with the slot.
    Type = stocker && !stocker->IsTradeBox() ? std::string("Shop") : type;
    currentInventory.Reset(inventory);
    // Records the current count so that the next poll doesn't repeat the rebuild made here.
    if (inventory) updateTmp = inventory->UpdateCount.get();
    UpdateGUIInventory();
}

// The row and column cursor goes back to zero with the views, since AddItemToRaw places each new
// view at that cursor.
void GUIItemLoader::Clear() {
    if (UiRect* c = Canvas.get()) DestroyChildren(world(), c->object());
    views_.clear();
    numRaw = 0;
    numItem = 0;
}

void GUIItemLoader::UpdateGUIInventory() {
    CharacterInventory* inv = currentInventory.get();
    if (!dropArea) dropArea = GetComponent<DropStockArea>();
    // Done before the null check, so a grid without an inventory also leaves its drop area without
    // one.
    if (DropStockArea* area = dropArea.get()) area->inventory.Reset(inv);
    // Returns ahead of Clear, so unbinding the inventory doesn't by itself remove the views
    // already drawn.
    if (!inv) return;
    Clear();
    // Skipped slots leave no gap, because the cursor moves only when a view is placed: if the
    // second of three slots is empty, the third is drawn in the second cell.
    for (const auto& slot : inv->Items)
        if (slot && slot->Num >= 1 && slot->Item && slot->Index >= 0) AddItemToRaw(slot);
}

void GUIItemLoader::AddItemToRaw(const SlotPtr& item) {
    UiRect* canvas = Canvas.get();
    if (!canvas || !item) return;
    SceneObject* copy = CopyUnder(world(), Item, canvas->object());
    if (!copy) return;
    views_.emplace_back(copy);
    auto* view = copy->GetComponent<GUIItemCollector>();
    if (view) {
        // The view carries its source inventory and type along, so a drop target can tell from the
        // dragged object alone where the slot comes from.
        view->currentInventory = currentInventory;
        view->Type = Type;
        view->SetItemCollector(item);
    }
    if (auto* trigger = copy->GetComponent<TooltipTrigger>()) {
        trigger->Item = item;
        // The grid's type picks the use menu's sub-panel: a box's or a shop's slot never offers
        // the player's own actions.
        if (!Type.empty()) trigger->Type = Type;
    }
    auto* r = copy->GetComponent<UiRect>();
    if (!r) return;
    const Vec2 size = r->sizeDelta;
    // Row and column are joined into the running index that GridPlace expects: with Size 4, row 1
    // and column 2 give index 6.
    r->anchoredPosition = GridPlace(numRaw * Size + numItem, Size, Spacing, size).position;
    if (++numItem >= Size) {
        numItem = 0;
        ++numRaw;
    }
    // The width is kept and the height follows the cursor after it has moved on, as in GridPlace's
    // contentHeight. Eight views of height 50 with spacing 10 and Size 4 leave numRaw at 2, so the
    // height is 60 * 3 = 180.
    canvas->SetSize(Vec2(canvas->size().x, (size.y + Spacing) * float(numRaw + 1)));
}

void GUIItemLoader::OnDrop(const PointerEventData& e) {
    // Only a dragged slot view counts; a shortcut is turned away, as it merely points at a slot
    // and has no units of its own to transfer.
    SceneObject* o = e.pointerDrag.get();
    auto* view = o && o->GetComponent<DragItem>() && !o->GetComponent<DragShortcut>() ? o->GetComponent<GUIItemCollector>()
                                                                                        : nullptr;
    DropStockArea* area = dropArea.get();
    if (!view || !view->Item || !area) return;
    // The area is pointed at the inventory shown now, the target, before it receives the dragged
    // slot with its source inventory and type. How many units move is left to the area.
    area->inventory = currentInventory;
    area->OnDrop(DraggedSlot{view->currentInventory, view->Item, view->Type});
}

void EquipmentView::Update() {
    World::Scope scope(world());
    UiText* out = Text.get();
    CharacterInventory* mine = PlayerInventory();
    ItemManager* cat = Vantor::itemManager.get();
    if (!out) return;
    // Without a playing character or an item catalogue the text is emptied, so the last
    // character's equipment doesn't linger.
    if (!mine || !cat) {
        out->text.clear();
        return;
    }
    // Takes the first sticker of the wanted type that holds a valid index with a catalogue entry;
    // otherwise a grey dash keeps the line in place.
    auto name = [&](EquipType type) {
        for (const auto& s : mine->itemStickers)
            if (s && s->equipType == type && s->ItemIndex >= 0)
                if (ItemData* e = cat->GetItem(s->ItemIndex)) return e->ItemName;
        return std::string("<color=#7a8290>-</color>");
    };
    const ItemCollector* held = mine->collectorAttachedTemp.get();
    // The item actually held goes before the one on the FPSItemView sticker, which is used only
    // when nothing with an entry is held.
    const std::string hands = held && held->Item ? held->Item->ItemName : name(EquipType::FPSItemView);
    // The order of the lines is fixed: hands, head, armor, backpack, foot. There are always five,
    // so whatever is laid out beside this text can count on their positions.
    out->text = hands + "\n" + name(EquipType::Head) + "\n" + name(EquipType::Armor) + "\n" + name(EquipType::BackPack) +
                "\n" + name(EquipType::Foot);
}

void TradePromptWindow::OnDisable() {
    TradePrompt& prompt = TradePrompt::Of(world());
    // Hiding the window counts as pressing Cancel. Otherwise the prompt would stay visible() with
    // no window drawing it or its buttons.
    if (prompt.visible()) prompt.Cancel();
}

void TradePromptWindow::OnGUI() {
    TradePrompt& prompt = TradePrompt::Of(world());
    if (!prompt.visible() || !prompt.item() || !prompt.item()->Item) return;
    if (auto skin = StyleManager::FirstSkin(world())) Gui::SetSkin(skin);
    const float W = float(Screen::width()), H = float(Screen::height());
    // The offsets are half of the box's width and height, which centres it: at 1920 by 1080 it
    // starts at (790, 450).
    const Rect box{W / 2 - 170, H / 2 - 90, 340, 180};
    Gui::depth() = 10;
    Gui::Box(box);
    // A copy of the style, so the alignment and font size set here don't change the skin for other
    // labels.
    GuiStyle st = Gui::skin().label;
    st.alignment = TextAnchor::MiddleCenter;
    st.fontSize = 18;
    Gui::Label(Rect{box.x, box.y + 14, box.width, 30},
               "How many " + prompt.item()->Item->ItemName + "? (" + FormatInt(prompt.item()->Num) + ")", st);
    // A named control makes GetNameOfFocusedControl non-empty while the field has focus.
    // DropShortcut::Update checks that, so typing an amount doesn't also use the items bound to
    // those keys.
    Gui::SetNextControlName("TradeNumber");
    const std::string typed = Gui::TextField(Rect{box.x + 70, box.y + 56, 200, 40}, prompt.Number(), 6);
    if (typed != prompt.Number()) prompt.UpdateNumber(typed);
    if (Gui::Button(Rect{box.x + 40, box.y + 116, 120, 44}, "OK")) prompt.Ok();
    if (Gui::Button(Rect{box.x + 180, box.y + 116, 120, 44}, "Cancel")) prompt.Cancel();
}

std::vector<GUIItemCollector*> GUIItemLoader::Views() const {
    // Copies from an earlier build may still be waiting for destruction, so only live objects that
    // have a slot view are returned.
    std::vector<GUIItemCollector*> out;
    for (const auto& v : views_)
        if (v && !v->destroyPending())
            if (auto* c = v->GetComponent<GUIItemCollector>()) out.push_back(c);
    return out;
}

// ---- item views ----

void GUIItemData::Start() {
    // The parts start hidden and Update shows them once Item is set, so the template's own
    // placeholder content isn't displayed.
    Show(Icon.get(), false);
    Show(Name.get(), false);
    Show(Num.get(), false);
}

void GUIItemData::ShowEntry() {
    ItemData* entry = Item.get();
    if (!entry) return;
    if (UiImage* i = Icon.get()) {
        Show(i, true);
        i->sprite = entry->ImageSprite;
    }
    if (UiText* n = Name.get()) {
        Show(n, true);
        n->text = entry->ItemName;
    }
}

void GUIItemData::Update() {
    if (!Item) return;
    ShowEntry();
    Show(Num.get(), true);
}

void GUIItemDataNeed::Update() {
    if (!Item) return;
    ShowEntry();
    UiText* n = Num.get();
    Show(n, true);
    CharacterInventory* inv = Inventory.get();
    // Without an inventory the number keeps its last text and color. The inventory is bound when
    // the recipe list is built, not here.
    if (!n || !inv) return;
    // Checked again at each Update, so the row changes as items come and go: a need of 3 reads "X
    // 3" until it is met and "X 3 Ready" afterwards.
    if (inv->CheckItem(Item.get(), Need)) {
        n->text = "X " + FormatInt(Need) + " Ready";
        n->color = Ready;
    } else {
        n->text = "X " + FormatInt(Need);
        n->color = NotReady;
    }
}

// ---- recipes ----

void GUICraft::Start() {
    Show(Icon.get(), false);
    Show(Name.get(), false);
}

void GUICraft::ShowResult() {
    // An entry that can't be resolved leaves the row as Start made it, hidden. An entry without a
    // sprite still shows its name.
    ItemData* result = crafting::Entry(world(), Crafter.ItemResult);
    if (!result) return;
    if (UiImage* i = Icon.get(); i && !result->ImageSprite.empty()) {
        Show(i, true);
        i->sprite = result->ImageSprite;
    }
    if (UiText* n = Name.get()) {
        Show(n, true);
        n->text = result->ItemName;
    }
}

void GUICraft::Update() { ShowResult(); }

void GUICraft::OnPointerClick(const PointerEventData& e) {
    if (e.button == 0) Craft();
}

void GUICraft::Craft() {
    // Selects the row and starts no crafting; that is GUICrafting::ConfirmCraft's part. Since
    // SelectCraft toggles, clicking the open row closes it.
    if (GUICraftListLoader* l = CrafterLoader.get()) l->SelectCraft(Index, Crafter);
}

void GUICrafting::Start() {
    GUICraft::Start();
    // Bar and button stay hidden until Update has asked the manager whether this recipe is running
    // or can be made.
    if (ValueBar* p = Process.get()) p->object().SetActive(false);
    if (SceneObject* b = CraftButton.get()) b->SetActive(false);
}

void GUICrafting::Update() {
    World::Scope scope(world());
    if (ItemCrafterManager* m = Vantor::itemCraftManager.get()) {
        // The manager runs one recipe at a time, so a row shows progress only if the running
        // recipe matches its own copy.
        const bool mine = m->crafting && m->ItemSelected && SameRecipe(*m->ItemSelected, Crafter);
        if (ValueBar* p = Process.get()) {
            p->object().SetActive(mine);
            if (mine) {
                p->ValueMax = 1;
                // CraftingDurationNormalize is the share still to go, so it is turned round to
                // make the bar fill: 0.25 left gives 0.75.
                p->Value = 1 - m->CraftingDurationNormalize;
                // Whole seconds, rounded down and held at 0: 3.7 reads "3 SEC." and a slightly
                // negative remainder reads "0 SEC.". CustomText replaces the bar's plain value
                // label.
                p->CustomText = FormatInt(static_cast<int64_t>(std::floor(std::max(0.0f, m->CraftingDuration)))) + " SEC.";
            }
        }
        if (SceneObject* b = CraftButton.get())
            b->SetActive(!m->crafting && m->CheckNeeds(&Crafter, PlayerInventory()));
    }
    ShowResult();
}

void GUICrafting::ConfirmCraft() {
    World::Scope scope(world());
    ItemCrafterManager* m = Vantor::itemCraftManager.get();
    CharacterInventory* mine = PlayerInventory();
    if (!m || !mine) return;
    // Selection comes first because Craft is given only the inventory and no recipe.
    m->CraftSelected(Crafter);
    m->Craft(mine);
}

void GUICrafting::CancelCraft() {
    // A running craft is cancelled only when its recipe matches this row's, so closing one row
    // doesn't stop another row's craft.
    World::Scope scope(world());
    if (ItemCrafterManager* m = Vantor::itemCraftManager.get(); m && m->ItemSelected && SameRecipe(*m->ItemSelected, Crafter))
        m->CancelCraft();
    // On the open row this selects the index already selected, which closes it. It stands last
    // because the rebuild destroys this very row.
    if (GUICraftListLoader* l = CrafterLoader.get()) l->SelectCraft(Index, Crafter);
}

SceneObject* GUICraftListLoader::Copy(const TemplateRef& t, Vec2 at) {
    UiRect* canvas = Canvas.get();
    if (!canvas) return nullptr;
    SceneObject* row = CopyUnder(world(), t, canvas->object());
    if (!row) return nullptr;
    // Each copy is recorded whether or not it has a UiRect, so Rows also reports rows that could
    // not be placed.
    rows_.emplace_back(row);
    if (auto* r = row->GetComponent<UiRect>()) r->anchoredPosition = at;
    return row;
}

void GUICraftListLoader::Clear() {
    if (UiRect* c = Canvas.get()) DestroyChildren(world(), c->object());
    rows_.clear();
}

namespace {
float HeightOf(SceneObject* o) {
    // Reads sizeDelta, which a template's prototype has too, so DrawNeeds can measure a row before
    // copying it. A missing object or rect counts as height 0.
    auto* r = o ? o->GetComponent<UiRect>() : nullptr;
    return r ? r->sizeDelta.y : 0.0f;
}
}  // namespace

void GUICraftListLoader::SetupCrafterList() {
    World::Scope scope(world());
    ItemCrafterManager* m = Vantor::itemCraftManager.get();
    UiRect* canvas = Canvas.get();
    // Checked before Clear, so a list that can't be rebuilt yet keeps its rows.
    if (!m || !canvas || GUICraftPrefab.empty()) return;
    Clear();
    // y is the running distance from the top. With rows 40 high and the second one selected with
    // two needs of 30, rows go to 0 and -40, the needs to -80 and -110, and the third row to -140.
    float y = 0;
    for (size_t i = 0; i < m->ItemCraftList.size(); ++i) {
        const ItemCrafter& recipe = m->ItemCraftList[i];
        const bool selected = int32_t(i) == indexSelected;
        // The selected row uses the larger crafting template when one is set and falls back to the
        // plain one otherwise.
        SceneObject* row = Copy(selected && !GUICraftingPrefab.empty() ? GUICraftingPrefab : GUICraftPrefab, Vec2(5, -y));
        if (!row) return;
        if (auto* c = row->GetComponent<GUICraft>()) {
            c->Crafter = recipe;
            // The back link lets the row report clicks to this list; Index tells SelectCraft which
            // row was meant.
            c->CrafterLoader = this;
            c->Index = int32_t(i);
        }
        const float h = HeightOf(row);
        // The needs go directly beneath the selected row, and their height pushes the rows after
        // it down.
        const float needs = selected ? DrawNeeds(recipe, y + h) : 0.0f;
        y += h + needs;
    }
    canvas->SetSize(Vec2(canvas->size().x, y));
}

float GUICraftListLoader::DrawNeeds(const ItemCrafter& crafter, float offset) {
    float total = 0;
    CharacterInventory* mine = PlayerInventory();
    for (size_t j = 0; j < crafter.ItemNeeds.size(); ++j) {
        const ItemNeeded& need = crafter.ItemNeeds[j];
        // The height is taken from the prototype because a row's position depends on it before the
        // copy exists.
        SceneObject* probe = PrototypeOf(world(), GUICraftNeed);
        const float h = HeightOf(probe);
        SceneObject* row = Copy(GUICraftNeed, Vec2(5, -(float(j) * h + offset)));
        // If a copy can't be made the loop ends, and total then covers only the rows that were
        // really added.
        if (!row) break;
        if (auto* v = row->GetComponent<GUIItemDataNeed>()) {
            v->Item = crafting::Entry(world(), need.Item);
            v->Need = need.Num;
            v->Inventory.Reset(mine);
        }
        total += h;
    }
    return total;
}

void GUICraftListLoader::SelectCraft(int32_t index, const ItemCrafter&) {
    // Selecting the open row closes it: with 2 selected, index 2 gives -1, which matches no row.
    // The rebuild that follows destroys the calling row, so callers should have nothing left to do
    // with it.
    indexSelected = indexSelected == index ? -1 : index;
    SetupCrafterList();
}

std::vector<SceneObject*> GUICraftListLoader::Rows() const {
    std::vector<SceneObject*> out;
    for (const auto& r : rows_)
        if (r && !r->destroyPending()) out.push_back(r.get());
    return out;
}

// ---- drag and drop ----

void DragIconHanddle::LateUpdate() {
    SceneObject* owner = Owner.get();
    // Owner is the root of the dragged view, set by Begin. This hides the icon when that screen
    // goes away or the pointer is locked in mid-drag, even if no end of the drag is reported.
    if (!PointerFree(world()) || !owner || !owner->activeInHierarchy()) object().SetActive(false);
}

void DragItem::Start() {
    // A GUIItem set in the scene is kept; otherwise the view on the same object is used.
    if (!GUIItem) GUIItem = GetComponent<GUIItemCollector>();
    if (GUIItemCollector* v = GUIItem.get()) v->Refresh();
}

namespace {
UiImage* HudDragIcon() {
    auto* hud = dynamic_cast<CharacterHUDCanvas*>(Vantor::Hud.component());
    return hud ? hud->ImageDrag.get() : nullptr;
}
UiCanvas* CanvasAbove(SceneObject& o) {
    // The search begins at the object itself and goes upward, so the nearest canvas wins.
    for (Transform* t = &o.transform(); t; t = t->parent())
        if (auto* c = t->object().GetComponent<UiCanvas>()) return c;
    return nullptr;
}
}  // namespace

void DragItem::Begin(const PointerEventData& e, int32_t type, UiImage* source) {
    World::Scope scope(world());
    // Every refusal here leaves m_DraggingIcon untouched and so normally null, in which case
    // OnDrag and OnEndDrag have no icon to move or hide.
    if (!CanvasAbove(object())) return;
    UiImage* icon = HudDragIcon();
    if (!icon) return;
    m_DraggingIcon = icon;
    SceneObject& io = icon->object();
    io.SetActive(true);
    if (auto* h = io.GetComponent<DragIconHanddle>()) {
        h->Owner.Reset(&object().root());
        h->Type = type;
    }
    // In front of everything else under its parent.
    if (Transform* p = io.transform().parent()) io.transform().SetParent(p, false);
    // The icon lies under the pointer; were it a raycast target, it would catch the drop meant for
    // the slot beneath.
    icon->raycastTarget = false;
    if (source) {
        icon->color = source->color;
        icon->sprite = source->sprite;
    }
    // Gives the icon the dragged view's size. The view is measured in screen pixels, so that is
    // divided by the icon's frame scale without its own local scale: 100 pixels at a frame scale
    // of 2 and local scale of 1 become 50 units. The lower limits prevent a division by zero.
    if (auto* ir = io.GetComponent<UiRect>())
        if (auto* mine = GetComponent<UiRect>()) ir->SetSize(Vec2(mine->screenRect().width, mine->screenRect().height) /
                                                              std::max(1e-3f, ir->ComputeFrame().scale.y /
                                                                                  std::max(1e-3f, io.transform().localScale().y)));
    m_DraggingPlane = dragOnSurfaces ? GetComponent<UiRect>() : nullptr;
    // Places the icon at once, so it doesn't appear where the previous drag ended until the
    // pointer moves.
    Move(e);
}

void DragItem::Move(const PointerEventData& e) {
    UiImage* icon = m_DraggingIcon.get();
    if (!icon) return;
    if (auto* r = icon->object().GetComponent<UiRect>()) r->SetScreenPosition(e.position);
}

void DragItem::OnBeginDrag(const PointerEventData& e) {
    UiImage* source = nullptr;
    if (GUIItemCollector* v = GUIItem.get()) {
        // An empty slot starts no drag. This applies only where there is a slot view; without one
        // the drag goes ahead with the icon's current sprite.
        if (!v->Item || !v->Item->Item) return;
        source = v->Icon.get();
    }
    Begin(e, 0, source);
}

void DragShortcut::OnBeginDrag(const PointerEventData& e) {
    UiImage* source = nullptr;
    // The picture comes from a direct child named "Icon", so that name matters; if several
    // children have it, the last one is used.
    for (Transform* t : transform().children())
        if (t->object().name() == "Icon") source = t->object().GetComponent<UiImage>();
    auto* view = GetComponent<GUIItemCollector>();
    if (!view || !view->Item) return;
    // Type 1 marks the icon as carrying a shortcut; DragItem::OnBeginDrag passes 0 for a slot.
    Begin(e, 1, source);
}

void DragItem::OnDrag(const PointerEventData& e) {
    // Receivers have to match this message name exactly, spelling included.
    world().SendMessage(object(), "Draging");
    Move(e);
}

void DragItem::OnEndDrag(const PointerEventData&) {
    if (UiImage* icon = m_DraggingIcon.get()) icon->object().SetActive(false);
    // The icon belongs to the HUD and is only borrowed, so it is hidden and let go rather than
    // destroyed.
    m_DraggingIcon = nullptr;
}

namespace {
// The slot view being dragged (not a shortcut), or null.
GUIItemCollector* DraggedSlotView(const PointerEventData& e) {
    SceneObject* o = e.pointerDrag.get();
    if (!o || !o->GetComponent<DragItem>() || o->GetComponent<DragShortcut>()) return nullptr;
    auto* v = o->GetComponent<GUIItemCollector>();
    // A result that isn't null is sure to hold a slot, so callers needn't test Item again.
    return v && v->Item ? v : nullptr;
}
}  // namespace

void DropSwapItem::OnDrop(const PointerEventData& e) {
    World::Scope scope(world());
    GUIItemCollector* here = GUIItem ? GUIItem.get() : GetComponent<GUIItemCollector>();
    GUIItemCollector* dragged = DraggedSlotView(e);
    // A view dropped on itself is ignored, as is a drop on an empty view.
    if (!here || !here->Item || !here->currentInventory || !dragged || dragged == here) return;
    // Keeps the target's contents from before any write, for the second half of the box swap
    // below.
    const ItemCollector copy = *here->Item;
    // Only stock and inventory views take a swap; a shop's view isn't a target.
    if (here->Type != "Stock" && here->Type != "Inventory") return;
    CharacterInventory* mine = PlayerInventory();
    if (!mine) return;
    ItemCollector* to = here->Item.get();
    ItemCollector* from = dragged->Item.get();
    // The nearest grid above this view is the one showing the target inventory, so the drop is
    // handed to it as if it had landed on the grid's background.
    if (here->currentInventory.get() != dragged->currentInventory.get()) {
        // Between the player and a box units move only through the box's transfer (the amount
        // prompt), never by overwriting a slot on either side.
        for (Transform* t = &transform(); t; t = t->parent())
            if (auto* grid = t->object().GetComponent<GUIItemLoader>()) {
                grid->OnDrop(e);
                return;
            }
        return;
    }
    // From here on both slots are in one inventory; goods inside a shop can't be rearranged.
    if (dragged->Type == "Shop") return;
    if (here->currentInventory.get() == mine) {
        mine->SwarpCollector(to, from);
    } else {
        // A box's slots are written by InventoryIndex. Dragging slot 2 onto slot 5 puts 2's
        // contents into 5, then the saved copy of 5 into 2; reading slot 5 again for the second
        // write could return what the first had just put there.
        mine->PutCollectorSync(from, to->InventoryIndex);
        mine->PutCollectorSync(&copy, from->InventoryIndex);
    }
}

void DropShortcut::Start() {
    if (!guiItem) guiItem = GetComponent<GUIItemCollector>();
}

void DropShortcut::Update() {
    if (Key.empty()) return;
    const KeyCode k = KeyCodeFromName(Key);
    if (k == KeyCode::None || !Input::Of(world()).keyDown(k)) return;
    // Text fields exist in both the panel UI and the immediate GUI, and each tracks its own focus,
    // so both are asked before a key press counts as a shortcut.
    if (UiEvents::focusedField(world()) || !Gui::GetNameOfFocusedControl().empty()) return;
    UseItem();
}

void DropShortcut::LateUpdate() {
    World::Scope scope(world());
    GUIItemCollector* view = guiItem.get();
    if (!view) return;
    CharacterInventory* mine = PlayerInventory();
    // The shortcut keeps no binding of its own: it looks up at each LateUpdate which slot carries
    // its index, so changes made elsewhere show up here. SharedSlot turns the raw pointer into the
    // SlotPtr the view needs.
    ItemCollector* slot = mine ? mine->GetItemByShortCutIndex(ShortcutIndex) : nullptr;
    SlotPtr shared = slot ? mine->SharedSlot(slot) : nullptr;
    // Another slot, or none, replaces what is shown; the same slot is still refreshed because its
    // count may have changed.
    if (shared != view->Item) view->SetItemCollector(shared);
    else view->Refresh();
    // OnDrop accepts only views bound to the player's inventory, so without this a drag from one
    // shortcut to another would be refused.
    view->currentInventory.Reset(mine);
}

void DropShortcut::UseItem() {
    World::Scope scope(world());
    CharacterInventory* mine = PlayerInventory();
    GUIItemCollector* view = guiItem.get();
    if (mine && view && view->Item) mine->EquipItemByCollector(view->Item);
}

void DropShortcut::OnDrop(const PointerEventData& e) {
    World::Scope scope(world());
    CharacterInventory* mine = PlayerInventory();
    SceneObject* o = e.pointerDrag.get();
    if (!mine || !o) return;
    // The slot may be found on the dragged object itself or, failing that, through the view its
    // DragItem refers to.
    GUIItemCollector* dragged = o->GetComponent<GUIItemCollector>();
    if (!dragged || !dragged->Item)
        if (auto* d = o->GetComponent<DragItem>()) dragged = d->GUIItem.get();
    // Shortcuts can only point into the player's own inventory, so slots of a box or shop are
    // refused.
    if (!dragged || !dragged->Item || dragged->currentInventory.get() != mine) return;
    ItemCollector* dropped = dragged->Item.get();
    ItemCollector* shown = guiItem && guiItem->Item ? guiItem->Item.get() : nullptr;
    mine->SwarpShortcut(dropped, shown);
    // Written after the exchange, so the dropped slot ends up on this index whatever the exchange
    // did, including when the shortcut was empty and shown is null.
    dropped->Shortcut = ShortcutIndex;
    // Shows the result at once instead of waiting for LateUpdate.
    if (GUIItemCollector* v = guiItem.get()) v->SetItemCollector(mine->SharedSlot(dropped));
}

void DropSwapShortcut::Start() {
    if (!guiItem) guiItem = GetComponent<GUIItemCollector>();
}

void DropSwapShortcut::OnDrop(const PointerEventData& e) {
    World::Scope scope(world());
    CharacterInventory* mine = PlayerInventory();
    SceneObject* o = e.pointerDrag.get();
    GUIItemCollector* dragged = o ? o->GetComponent<GUIItemCollector>() : nullptr;
    GUIItemCollector* here = guiItem.get();
    // Both sides must hold a slot: unlike DropShortcut, an empty target takes nothing here.
    if (!mine || !dragged || !dragged->Item || !here || !here->Item) return;
    mine->SwarpShortcut(dragged->Item.get(), here->Item.get());
}

// ---- tooltips ----

namespace {
// One per world, filled in by each tooltip's Start. Being Refs, the entries read as null once
// their tooltip is gone, and Instance then searches again.
struct TooltipRegistry {
    Ref<TooltipDetails> details;
    Ref<TooltipUsing> using_;
};
// The fallback for Instance while a tooltip has not registered itself, for example because its
// Start hasn't run yet. The first entry of the wanted type in a manager's list wins.
template <class T>
T* FromManager(World& w) {
    for (TooltipsManager* m : w.FindObjectsOfType<TooltipsManager>(true))
        for (const auto& t : m->AllToolTips)
            if (auto* hit = dynamic_cast<T*>(t.get())) return hit;
    return nullptr;
}
}  // namespace

void TooltipInstance::Awake() {
    if (!panelsManager) panelsManager = GetComponent<PanelsManager>();
}

void TooltipInstance::Update() {
    if (!PointerFree(world())) HideTooltip();
    KeepSubPanel();
}

void TooltipInstance::Place(Vec2 pos) {
    auto* r = GetComponent<UiRect>();
    if (!r) return;
    // The tooltip has to be placed before it is measured, because the overhang is worked out from
    // its real screen rectangle.
    r->SetScreenPosition(pos);
    // Kept on the screen near its edges.
    const Rect on = r->screenRect();
    const auto& screen = world().Statics<ScreenState>();
    Vec2 shift(0, 0);
    // A tooltip whose right edge is at 2000 on a screen 1920 wide is moved by -80. The left and
    // top edges are tested last and so win when the tooltip is larger than the screen.
    if (on.xMax() > float(screen.width)) shift.x = float(screen.width) - on.xMax();
    if (on.x + shift.x < 0) shift.x = -on.x;
    if (on.y < 0) shift.y = -on.y;
    if (on.yMax() + shift.y > float(screen.height)) shift.y = float(screen.height) - on.yMax();
    if (shift != Vec2(0, 0)) r->SetScreenPosition(pos + shift);
}

void TooltipInstance::ShowTooltip(SlotPtr itemCol, Vec2 pos) {
    if (!PointerFree(world())) return;
    // With no type remembered, KeepSubPanel leaves the pages alone, as suits a tooltip that has no
    // sub-panels.
    shownType_.clear();
    Item = std::move(itemCol);
    Place(pos);
    object().SetActive(true);
}

void TooltipInstance::ShowTooltip(SlotPtr itemCol, Vec2 pos, const std::string& type) {
    if (!itemCol) return;
    Item = std::move(itemCol);
    Place(pos);
    object().SetActive(true);
    shownType_ = type;
    // Comes last because KeepSubPanel returns early unless the object is active and the type is
    // set.
    KeepSubPanel();
}

// A menu shown for the first time starts its panels manager after this, which opens its first
// page: the slot's own sub-panel is put back, so a box's slot never shows the player's actions.
void TooltipInstance::KeepSubPanel() {
    PanelsManager* pm = panelsManager.get();
    if (!pm || shownType_.empty() || !object().activeSelf()) return;
    // right tells whether the page named by the type is open, others whether a different page is.
    bool right = false, others = false;
    for (const auto& page : pm->Pages) {
        if (!page) continue;
        const bool open = page->object().activeSelf();
        if (page->object().name() == shownType_) right = open;
        else others = others || open;
    }
    // This runs from both Update and LateUpdate, so a correct state has to end it here; otherwise
    // the page would be closed and reopened each time.
    if (right && !others) return;
    pm->DisableAllPanels();
    pm->OpenPanelByName(shownType_);
}

void TooltipInstance::HideTooltip() {
    if (objectPtr() && object().activeSelf()) object().SetActive(false);
}

namespace {
// Keeps the details tooltip at the pointer, one step per frame, until hover is cleared or the
// pointer is locked. The parameters are taken by value because the coroutine outlives the call
// that started it, and the Ref lets it stop when the tooltip is destroyed.
Routine Hovering(Ref<TooltipInstance> tip, SlotPtr itemCol, World* w) {
    while (true) {
        TooltipInstance* t = tip.get();
        if (!t) co_return;
        if (!t->hover || !PointerFree(*w)) {
            t->HideTooltip();
            co_return;
        }
        const Vec2 p = PointerUi(*w);
        // The slot is copied, not moved, since later frames need it again. With y pointing up, the
        // offset puts the tooltip a little below the pointer.
        t->ShowTooltip(itemCol, Vec2(p.x, p.y - 18));
        co_await NextFrame{};
    }
}
}  // namespace

void TooltipInstance::OnHover(const PointerEventData&, SlotPtr itemCol) {
    // Run by whoever asks (the trigger), so it ends with that view.
    (void)itemCol;
}

void TooltipDetails::Start() { world().Statics<TooltipRegistry>().details = this; }

TooltipDetails* TooltipDetails::Instance(World& w) {
    if (TooltipDetails* d = w.Statics<TooltipRegistry>().details.get()) return d;
    return FromManager<TooltipDetails>(w);
}

void TooltipDetails::ShowTooltip(SlotPtr itemCol, Vec2 pos) {
    // An empty slot has nothing to describe, so hovering over it leaves the tooltip as it is.
    if (!itemCol || !itemCol->Item || !PointerFree(world())) return;
    if (UiText* h = Header.get()) h->text = itemCol->Item->ItemName;
    if (UiText* c = Content.get()) c->text = itemCol->Item->Description;
    TooltipUsing* menu = TooltipUsing::Instance(world());
    // The use menu goes before the details: clearing hover makes the Hovering routine hide this
    // tooltip on its next pass.
    if (menu && menu->object().activeSelf()) hover = false;
    TooltipInstance::ShowTooltip(std::move(itemCol), pos);
}

void TooltipUsing::Start() { world().Statics<TooltipRegistry>().using_ = this; }

TooltipUsing* TooltipUsing::Instance(World& w) {
    if (TooltipUsing* u = w.Statics<TooltipRegistry>().using_.get()) return u;
    return FromManager<TooltipUsing>(w);
}

void TooltipUsing::LateUpdate() {
    KeepSubPanel();
    InputState& in = Input::Of(world());
    const bool held = in.key(KeyCode::Mouse0) || in.key(KeyCode::Mouse1);
    if (held) onpress = true;
    // True in the one pass where the last held button has gone up. Releasing the left button while
    // the right is still down doesn't count.
    const bool released = pressedBefore_ && !held;
    pressedBefore_ = held;
    if (released || in.pointerLocked()) {
        // A release or a locked pointer closes the menu. The interactive flag spares it one such
        // closing and is used up by it.
        if (!interactive) HideTooltip();
        interactive = false;
        onpress = false;
    }
}

namespace {
// The shown slot when it is one of the player's own (a box's or shop's slot is not).
CharacterInventory* OwnSlot(const SlotPtr& item) {
    // SharedSlot finds nothing for a slot outside the player's inventory, so the menu's actions
    // then change nothing and merely close the menu.
    CharacterInventory* mine = PlayerInventory();
    return mine && item && mine->SharedSlot(item.get()) ? mine : nullptr;
}
}  // namespace

void TooltipUsing::Use() {
    World::Scope scope(world());
    if (CharacterInventory* mine = OwnSlot(Item)) mine->EquipItemByCollector(Item);
    interactive = true;
    HideTooltip();
}

void TooltipUsing::Unequip() {
    World::Scope scope(world());
    if (CharacterInventory* mine = OwnSlot(Item)) mine->RemoveEquipItemByCollector(Item.get());
    interactive = true;
    HideTooltip();
}

void TooltipUsing::Delete() {
    World::Scope scope(world());
    // Drops the slot's entire count rather than erasing it. Item can be read here because OwnSlot
    // gives null for a null slot.
    if (CharacterInventory* mine = OwnSlot(Item)) mine->DropItemByCollector(Item.get(), Item->Num);
    interactive = true;
    HideTooltip();
}

void TooltipsManager::Start() {
    // A list filled in the scene is kept as it is; only an empty one is gathered from the world.
    if (AllToolTips.empty())
        for (TooltipInstance* t : world().FindObjectsOfType<TooltipInstance>(true)) AllToolTips.emplace_back(t);
}

void TooltipTrigger::OnPointerEnter(const PointerEventData&) {
    // Read from the view again because a shortcut's view can be given another slot after this
    // trigger was set up.
    if (auto* v = GetComponent<GUIItemCollector>()) Item = v->Item;
    TooltipDetails* d = TooltipDetails::Instance(world());
    if (!d) return;
    // Must come before the routine starts, as its first pass ends at once if hover is false.
    d->hover = true;
    StartRoutine(Hovering(Ref<TooltipInstance>(d), Item, &world()));
}

void TooltipTrigger::OnPointerExit(const PointerEventData&) {
    if (TooltipDetails* d = TooltipDetails::Instance(world())) d->hover = false;
}

void TooltipTrigger::OnPointerClick(const PointerEventData& e) {
    // Uses the same downward offset as the hover tooltip, so the menu opens just below the click.
    pointerPosition = Vec3(e.position.x, e.position.y - 18, 0);
    Select();
}

void TooltipTrigger::Select() {
    if (auto* v = GetComponent<GUIItemCollector>()) Item = v->Item;
    TooltipUsing* menu = TooltipUsing::Instance(world());
    if (Item && menu) menu->ShowTooltip(Item, Vec2(pointerPosition.x, pointerPosition.y), Type);
    // The details are hidden on any selection, even on an empty slot for which no menu opens.
    if (TooltipDetails* d = TooltipDetails::Instance(world())) d->HideTooltip();
}

// ---- the immediate-GUI window ----

void UIInventory::Start() {
    World::Scope scope(world());
    page = 0;
    // The inventory is the one on this object, not the local player's; OnGUI checks ownership
    // later.
    inventory.Reset(GetComponent<CharacterInventory>());
    crafterManager.Reset(Vantor::itemCraftManager.get());
    // A skin set on the component goes before the scene's first skin.
    if (!Skin.empty()) skin_ = LoadSkin(world(), Skin);
    else skin_ = StyleManager::FirstSkin(world());
}

void UIInventory::OnGUI() {
    size = Vec2(450, 350);
    if (skin_) Gui::SetSkin(skin_);
    CharacterInventory* inv = inventory.get();
    auto* owner = inv ? inv->object().GetComponent<CharacterSystem>() : nullptr;
    // Other players' characters may carry this component too, so only the own character's window
    // is drawn, and only while the inventory is toggled open. Returning here, ahead of BeginGroup,
    // keeps the group calls paired.
    if (!inv || !owner || !owner->IsMine || !inv->Toggle) return;
    ItemCrafterManager* m = crafterManager.get();
    // A reference, unlike the copy in TradePromptWindow: the changes stay in the skin, which is
    // why size and alignment are set again where they matter.
    GuiStyle& label = Gui::skin().label;
    label.alignment = TextAnchor::MiddleLeft;
    label.fontSize = 35;
    // Integer division keeps the centre on whole pixels: a height of 1081 gives 540.
    const float W = float(Screen::width() / 2), H = float(Screen::height() / 2);
    const float w = size.x, h = size.y;
    if (Gui::Button(Rect{W - w / 2 - 10, H - h / 2 - 50, 100, 35}, "Items")) page = 0;
    // While something is being crafted the tab leads straight to its progress page, otherwise to
    // the recipe list.
    if (Gui::Button(Rect{W - w / 2 + 95, H - h / 2 - 50, 100, 35}, "Craft") && m) page = m->crafting ? 2 : 1;
    Gui::Box(Rect{W - w / 2 - 10, H - h / 2 - 10, w + 20, h + 20});
    // Positions from here to EndGroup are relative to the window's corner.
    Gui::BeginGroup(Rect{W - w / 2, H - h / 2, w, h});
    label.fontSize = 19;
    if (page == 0) {
        int shown = 0;
        for (const auto& s : inv->Items)
            if (s && s->Index != -1 && s->Num > 0) ++shown;
        scrollPosition = Gui::BeginScrollView(Rect{0, 0, w, h}, scrollPosition, Rect{0, 0, w - 20, 35.0f * float(shown)});
        for (size_t i = 0; i < inv->Items.size(); ++i) {
            // The shared copy keeps the slot alive while its row is handled, since the buttons
            // below can change the inventory in the middle of the loop. Going by index rather than
            // iterator serves the same end.
            const SlotPtr s = inv->Items[i];
            if (!s || !s->Item || s->Index == -1 || s->Num <= 0) continue;
            const float y = 35.0f * float(i);
            Gui::Label(Rect{20, y, 200, 30}, s->Item->ItemName + " <color=lime>x " + FormatInt(s->Num) + "</color>");
            if (Gui::Button(Rect{340, y, 50, 30}, "Use")) inv->EquipItemByCollector(s);
            if (Gui::Button(Rect{400, y, 30, 30}, "X")) {
                world().log().info("drop slot {} ({})", i, s->Item->ItemName);
                // Drops the item entry's Quantity, whereas TooltipUsing::Delete drops the slot's
                // entire count.
                inv->DropItemByCollector(s.get(), s->Item->Quantity.get());
            }
        }
        Gui::EndScrollView();
    } else if (page == 1 && m) {
        scrollPosition = Gui::BeginScrollView(Rect{0, 0, w, h}, scrollPosition,
                                              Rect{0, 0, w - 20, 35.0f * float(m->ItemCraftList.size())});
        for (size_t i = 0; i < m->ItemCraftList.size(); ++i) {
            const ItemCrafter& recipe = m->ItemCraftList[i];
            ItemData* result = crafting::Entry(world(), recipe.ItemResult);
            if (!result) continue;
            Gui::Label(Rect{20, 35.0f * float(i), 200, 30}, result->ItemName);
            if (Gui::Button(Rect{340, 35.0f * float(i), 100, 30}, "Craft")) {
                m->ItemSelected = recipe;
                // The pages form one if-else chain, so the chosen recipe appears with the next
                // OnGUI call.
                page = 2;
            }
        }
        Gui::EndScrollView();
    } else if (page == 2 && m && m->ItemSelected) {
        // A copy, because Cancel below resets ItemSelected and a reference into it would dangle.
        const ItemCrafter recipe = *m->ItemSelected;
        bool ready = true;
        // The list stops 60 short of the bottom to leave room for the button row: with a height of
        // 350 it ends at 290 and the buttons begin at 300.
        scrollPosition = Gui::BeginScrollView(Rect{0, 0, w, h - 60}, scrollPosition,
                                              Rect{0, 0, w - 20, 35.0f * float(recipe.ItemNeeds.size())});
        for (size_t i = 0; i < recipe.ItemNeeds.size(); ++i) {
            ItemData* item = crafting::Entry(world(), recipe.ItemNeeds[i].Item);
            if (!item) continue;
            const float y = 35.0f * float(i);
            const int32_t need = recipe.ItemNeeds[i].Num, have = inv->GetItemNum(item);
            label.alignment = TextAnchor::MiddleLeft;
            Gui::Label(Rect{20, y, 200, 30}, item->ItemName + "  <color=silver>X " + FormatInt(need) + "</color>");
            label.alignment = TextAnchor::MiddleRight;
            if (have < need) {
                // Shows what is still missing, not the full need: 2 held of 5 needed reads "Need
                // 3". One such item is enough to block crafting.
                Gui::Label(Rect{340, y, 100, 30}, "<color=red>Need " + FormatInt(need - have) + "</color>");
                ready = false;
            } else {
                Gui::Label(Rect{340, y, 100, 30}, "<color=lime>Ready</color>");
            }
        }
        Gui::EndScrollView();
        if (m->crafting) {
            Gui::Label(Rect{10, h - 50, w - 110, 40},
                       "Crafting.. " + FormatInt(static_cast<int64_t>(std::floor(m->CraftingDuration))) + " s.");
            if (Gui::Button(Rect{w - 110, h - 50, 100, 40}, "Cancel")) {
                m->CraftingDurationNormalize = 0;
                m->crafting = false;
                m->ItemSelected.reset();
            }
        } else if (Gui::Button(Rect{10, h - 50, w - 20, 40}, "Craft") && ready) {
            // The condition calls Gui::Button before testing ready, so the button is drawn even
            // when items are missing and only its click is ignored. With the operands swapped it
            // would vanish.
            m->Craft(inv);
        }
    }
    Gui::EndGroup();
}

}  // namespace vantor::game
