#pragma once
// Inventory screens: item grids mirroring an inventory, slot and item views, the recipe list
// with its detail row, drag and drop between slots and shortcuts, tooltips, and the window
// drawn with the immediate GUI.
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "game/items/item_collector.h"
#include "game/items/item_crafter.h"

namespace vantor {
struct GuiSkin;
struct PointerEventData;
class UiRect;
class UiText;
class UiImage;
class UiButton;
}  // namespace vantor

namespace vantor::game {

class CharacterInventory;
class ItemData;
class ItemCrafterManager;
class PanelsManager;
class ValueBar;
class GUICraftListLoader;
class DropStockArea;

using SlotPtr = std::shared_ptr<ItemCollector>;

// Where the grid puts its n-th view (top-left corner below the content's top-left, y down).
struct GridCell {
    Vec2 position{0, 0};  // x right, y up (negative below the top)
    float contentHeight = 0;
};
GridCell GridPlace(int index, int perRow, float spacing, Vec2 viewSize);

// One slot view.
class GUIItemCollector : public Component {
    VANTOR_COMPONENT(GUIItemCollector, Component)
public:
    SlotPtr Item;
    Ref<UiImage> Icon;
    Ref<UiText> Num;
    bool UpdateEnabled = false;
    Ref<CharacterInventory> currentInventory;
    std::string Type;

    void FixedUpdate() override;
    void SetItemCollector(SlotPtr item);
    void Refresh();

    static void Reflect(Reflector<GUIItemCollector>& r);
};

// A grid of slot views mirroring one inventory.
class GUIItemLoader : public Component {
    VANTOR_COMPONENT(GUIItemLoader, Component)
public:
    Ref<UiRect> Canvas;
    TemplateRef Item;
    int32_t Size = 5;
    float Spacing = 3.0f;
    int32_t updateTmp = -1;
    int32_t numRaw = 0;
    int32_t numItem = 0;
    std::string Type;
    Ref<CharacterInventory> currentInventory;
    Ref<DropStockArea> dropArea;  // on the same object when not set

    void OnEnable() override;
    void Update() override { UpdateFunction(); }
    virtual void UpdateFunction();
    // A slot dropped on the grid's free area: a transfer between the two inventories.
    void OnDrop(const PointerEventData& e);
    void UpdateGUIInventory();
    void Clear();
    void AddItemToRaw(const SlotPtr& item);
    // The views shown now, in order (tests, screens).
    std::vector<GUIItemCollector*> Views() const;

    static void Reflect(Reflector<GUIItemLoader>& r);

private:
    std::vector<Ref<SceneObject>> views_;
};

// The local player's own inventory.
class GUIPlayerItemLoader : public GUIItemLoader {
    VANTOR_COMPONENT(GUIPlayerItemLoader, GUIItemLoader)
public:
    void UpdateFunction() override;
    static void Reflect(Reflector<GUIPlayerItemLoader>& r);
};

// A second inventory (a storage box, a trade partner).
class GUIIStockItemLoader : public GUIItemLoader {
    VANTOR_COMPONENT(GUIIStockItemLoader, GUIItemLoader)
public:
    void OpenInventory(CharacterInventory* inventory, const std::string& type);
    static void Reflect(Reflector<GUIIStockItemLoader>& r);
};

class GUIItemData : public Component {
    VANTOR_COMPONENT(GUIItemData, Component)
public:
    Ref<UiImage> Icon;
    Ref<UiText> Name;
    Ref<UiText> Num;
    Ref<ItemData> Item;

    void Start() override;
    void Update() override;
    static void Reflect(Reflector<GUIItemData>& r);

protected:
    void ShowEntry();
};

// One ingredient row.
class GUIItemDataNeed : public GUIItemData {
    VANTOR_COMPONENT(GUIItemDataNeed, GUIItemData)
public:
    Color Ready{0, 1, 0, 1};
    Color NotReady{1, 0, 0, 1};
    Ref<CharacterInventory> Inventory;
    int32_t Need = 0;

    void Update() override;
    static void Reflect(Reflector<GUIItemDataNeed>& r);
};

// One recipe row.
class GUICraft : public Component {
    VANTOR_COMPONENT(GUICraft, Component)
public:
    Ref<UiText> Name;
    Ref<UiImage> Icon;
    ItemCrafter Crafter;
    int32_t Index = 0;
    Ref<GUICraftListLoader> CrafterLoader;

    void Start() override;
    void Update() override;
    void Craft();
    void OnPointerClick(const PointerEventData& e);

    static void Reflect(Reflector<GUICraft>& r);

protected:
    void ShowResult();
};

// The selected recipe's row, with its progress and craft button.
class GUICrafting : public GUICraft {
    VANTOR_COMPONENT(GUICrafting, GUICraft)
public:
    Ref<ValueBar> Process;
    Ref<SceneObject> CraftButton;

    void Start() override;
    void Update() override;
    void ConfirmCraft();
    void CancelCraft();

    static void Reflect(Reflector<GUICrafting>& r);
};

class GUICraftListLoader : public Component {
    VANTOR_COMPONENT(GUICraftListLoader, Component)
public:
    Ref<UiRect> Canvas;
    TemplateRef GUICraftPrefab;
    TemplateRef GUICraftingPrefab;
    TemplateRef GUICraftNeed;
    int32_t indexSelected = -1;

    void OnEnable() override { SetupCrafterList(); }
    void SetupCrafterList();
    void Clear();
    void SelectCraft(int32_t index, const ItemCrafter& crafter);
    float DrawNeeds(const ItemCrafter& crafter, float offset);
    // The rows shown now, in order.
    std::vector<SceneObject*> Rows() const;

    static void Reflect(Reflector<GUICraftListLoader>& r);

private:
    SceneObject* Copy(const TemplateRef& t, Vec2 at);
    std::vector<Ref<SceneObject>> rows_;
};

// ---- drag and drop ----

class DragIconHanddle : public Component {
    VANTOR_COMPONENT(DragIconHanddle, Component)
public:
    Ref<SceneObject> Owner;
    int32_t Type = 0;
    void LateUpdate() override;
    static void Reflect(Reflector<DragIconHanddle>& r);
};

class DragItem : public Component {
    VANTOR_COMPONENT(DragItem, Component)
public:
    bool dragOnSurfaces = true;
    Ref<GUIItemCollector> GUIItem;
    Ref<UiImage> m_DraggingIcon;
    Ref<UiRect> m_DraggingPlane;

    void Start() override;
    virtual void OnBeginDrag(const PointerEventData& e);
    void OnDrag(const PointerEventData& e);
    void OnEndDrag(const PointerEventData& e);

    static void Reflect(Reflector<DragItem>& r);

protected:
    void Begin(const PointerEventData& e, int32_t type, UiImage* source);
    void Move(const PointerEventData& e);
};

class DragShortcut : public DragItem {
    VANTOR_COMPONENT(DragShortcut, DragItem)
public:
    void Start() override {}
    void OnBeginDrag(const PointerEventData& e) override;
    static void Reflect(Reflector<DragShortcut>& r);
};

class DropSwapItem : public Component {
    VANTOR_COMPONENT(DropSwapItem, Component)
public:
    Ref<GUIItemCollector> GUIItem;
    void OnDrop(const PointerEventData& e);
    static void Reflect(Reflector<DropSwapItem>& r);
};

class DropShortcut : public Component {
    VANTOR_COMPONENT(DropShortcut, Component)
public:
    int32_t ShortcutIndex = 0;
    std::string Key;  // a key name as in the bindings ("1")
    Ref<GUIItemCollector> guiItem;

    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void UseItem();
    void OnDrop(const PointerEventData& e);

    static void Reflect(Reflector<DropShortcut>& r);
};

class DropSwapShortcut : public Component {
    VANTOR_COMPONENT(DropSwapShortcut, Component)
public:
    Ref<GUIItemCollector> guiItem;
    void Start() override;
    void OnDrop(const PointerEventData& e);
    static void Reflect(Reflector<DropSwapShortcut>& r);
};

// ---- tooltips ----

class TooltipInstance : public Component {
    VANTOR_COMPONENT(TooltipInstance, Component)
public:
    Ref<PanelsManager> panelsManager;
    SlotPtr Item;
    bool hover = false;

    void Awake() override;
    void Update() override;
    virtual void OnHover(const PointerEventData& eventData, SlotPtr itemCol);
    virtual void ShowTooltip(SlotPtr itemCol, Vec2 pos);
    virtual void ShowTooltip(SlotPtr itemCol, Vec2 pos, const std::string& type);
    void HideTooltip();

    static void Reflect(Reflector<TooltipInstance>& r);

protected:
    void Place(Vec2 pos);
    // Keeps the sub-panel of the type the tooltip was shown with the only one open.
    void KeepSubPanel();

private:
    std::string shownType_;
};

class TooltipDetails : public TooltipInstance {
    VANTOR_COMPONENT(TooltipDetails, TooltipInstance)
public:
    Ref<UiText> Header;
    Ref<UiText> Content;

    void Start() override;
    void ShowTooltip(SlotPtr itemCol, Vec2 pos) override;
    using TooltipInstance::ShowTooltip;
    static TooltipDetails* Instance(World& world);

    static void Reflect(Reflector<TooltipDetails>& r);
};

class TooltipUsing : public TooltipInstance {
    VANTOR_COMPONENT(TooltipUsing, TooltipInstance)
public:
    bool interactive = false;
    bool onpress = false;

    void Start() override;
    void LateUpdate() override;
    void Use();
    void Unequip();
    void Delete();
    static TooltipUsing* Instance(World& world);

    static void Reflect(Reflector<TooltipUsing>& r);

private:
    bool pressedBefore_ = false;
};

class TooltipsManager : public Component {
    VANTOR_COMPONENT(TooltipsManager, Component)
public:
    std::vector<Ref<TooltipInstance>> AllToolTips;
    void Start() override;
    static void Reflect(Reflector<TooltipsManager>& r);
};

class TooltipTrigger : public Component {
    VANTOR_COMPONENT(TooltipTrigger, Component)
public:
    SlotPtr Item;
    std::string Type = "inventory";
    Vec3 pointerPosition{0, 0, 0};

    void OnPointerEnter(const PointerEventData& e);
    void OnPointerExit(const PointerEventData& e);
    void OnPointerClick(const PointerEventData& e);
    void Select();

    static void Reflect(Reflector<TooltipTrigger>& r);
};

// What the local player has in the hands and on the body, one line each.
class EquipmentView : public Component {
    VANTOR_COMPONENT(EquipmentView, Component)
public:
    Ref<UiText> Text;
    void Update() override;
    static void Reflect(Reflector<EquipmentView>& r);
};

// The amount prompt of a transfer between the player and a box, while it is asked.
class TradePromptWindow : public Component {
    VANTOR_COMPONENT(TradePromptWindow, Component)
public:
    void OnGUI() override;
    // A prompt left open with its panel is cancelled: nothing moves.
    void OnDisable() override;
    static void Reflect(Reflector<TradePromptWindow>& r);
};

// ---- the immediate-GUI window ----

class UIInventory : public Component {
    VANTOR_COMPONENT(UIInventory, Component)
public:
    Ref<CharacterInventory> inventory;
    Ref<ItemCrafterManager> crafterManager;
    AssetRef Skin;
    int32_t page = 0;
    Vec2 scrollPosition{0, 0};
    Vec2 size{450, 300};

    void Start() override;
    void OnGUI() override;

    static void Reflect(Reflector<UIInventory>& r);

private:
    std::shared_ptr<GuiSkin> skin_;
};

}  // namespace vantor::game
