/*
 * Runs TypeOf once for each of the HUD's component types: canvases and menus, item loaders,
 * crafting screens, drag and drop parts, tooltips, and the inventory, trade and equipment views.
 * The function takes no input, keeps no state and uses no result of the calls, so their effect
 * lies wholly in TypeOf.
 */
#include "game/hud/hud.h"
#include "game/hud/item_screens.h"
#include "game/register.h"

namespace vantor::game {

void RegisterHudTypes() {
    TypeOf<StyleManager>();
    TypeOf<ValueBar>();
    TypeOf<CharacterHUDCanvas>();
    TypeOf<AfterDeadHUD>();
    TypeOf<HitFlash>();
    TypeOf<GameMenuCanvas>();
    TypeOf<GameMenu>();
    TypeOf<CharacterHUD>();
    TypeOf<GUIItemCollector>();
    TypeOf<GUIItemLoader>();
    TypeOf<GUIPlayerItemLoader>();
    TypeOf<GUIIStockItemLoader>();
    TypeOf<GUIItemData>();
    TypeOf<GUIItemDataNeed>();
    TypeOf<GUICraft>();
    TypeOf<GUICrafting>();
    TypeOf<GUICraftListLoader>();
    TypeOf<DragIconHanddle>();
    TypeOf<DragItem>();
    TypeOf<DragShortcut>();
    TypeOf<DropSwapItem>();
    TypeOf<DropShortcut>();
    TypeOf<DropSwapShortcut>();
    TypeOf<TooltipInstance>();
    TypeOf<TooltipDetails>();
    TypeOf<TooltipUsing>();
    TypeOf<TooltipsManager>();
    TypeOf<TooltipTrigger>();
    TypeOf<UIInventory>();
    TypeOf<TradePromptWindow>();
    TypeOf<EquipmentView>();
}

}  // namespace vantor::game
