/*
 * Calls TypeOf once for each component and value type of the core folder, so that all of them are
 * set up by one call; a new core type needs its own line in this list.
 */
#include "game/register.h"

#include "game/core/game_manager.h"
#include "game/core/level_manager.h"
#include "game/core/main_menu_manager.h"
#include "game/core/menu_focus.h"
#include "game/core/next_scene.h"
#include "game/core/panels.h"
#include "game/core/popup.h"
#include "game/core/vantor_manager.h"

namespace vantor::game {

void RegisterCoreTypes() {
    TypeOf<VantorManager>();
    TypeOf<GameManager>();
    TypeOf<LevelManager>();
    TypeOf<PanelInstance>();
    TypeOf<PanelsManager>();
    TypeOf<MainMenuManager>();
    TypeOf<MenuFocus>();
    TypeOf<ScreenScale>();
    TypeOf<PopUpInfo>();
    TypeOf<PopUpPassword>();
    TypeOf<Popup>();
    TypeOf<ShowPasswordToggle>();
    TypeOf<NextScene>();
}

}  // namespace vantor::game
