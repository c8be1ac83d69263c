#pragma once
// The in-game heads-up display: value bars, keys that open the HUD's panels, the after-death
// panel, both forms of the in-game menu, the character's immediate status display and the
// scene's GUI skins.
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "game/core/panels.h"

namespace vantor {
struct GuiSkin;
class UiRect;
class UiText;
class UiImage;
}  // namespace vantor

namespace vantor::game {

class CharacterInventory;
class CharacterLiving;
class CharacterSystem;
class GUIIStockItemLoader;

// Pure rules of the HUD, apart for tests.
namespace hud_rules {
// Width of a bar's filled part; none for a maximum of 0 or less and for negative values.
float BarWidth(float backgroundWidth, float value, float valueMax);
// The label of a value bar: CustomText when set, else the value's shortest form ("12.5").
std::string BarText(float value, const std::string& customText);
// The after-death panel's text: "" without automatic respawn, else the whole seconds left.
std::string RespawnText(bool autoRespawn, float secondsLeft);
// A skin index: negatives count as 0; -1 when beyond `count`.
int SkinIndex(int i, size_t count);
// The panels that free the pointer while open.
bool FreesPointer(const std::string& panelName);
}  // namespace hud_rules

// Hands out the scene's GUI skins.
class StyleManager : public Component {
    VANTOR_COMPONENT(StyleManager, Component)
public:
    std::vector<AssetRef> Skins;

    std::shared_ptr<GuiSkin> GetSkin(int i);
    // The scene's skin 0, or null.
    static std::shared_ptr<GuiSkin> FirstSkin(World& world);

    static void Reflect(Reflector<StyleManager>& r);
};

class ValueBar : public Component {
    VANTOR_COMPONENT(ValueBar, Component)
public:
    Ref<UiRect> Bar;
    Ref<UiRect> BarBG;
    float Value = 50;
    float ValueMax = 100;
    Ref<UiText> ValueText;
    std::string CustomText;

    void Update() override;

    static void Reflect(Reflector<ValueBar>& r);
};

class CharacterHUDCanvas : public PanelsManager {
    VANTOR_COMPONENT(CharacterHUDCanvas, PanelsManager)
public:
    Ref<GUIIStockItemLoader> SecondItemLoader;
    Ref<CharacterLiving> living;
    Ref<SceneObject> Canvas;
    Ref<ValueBar> HPbar;
    Ref<ValueBar> FoodBar;
    Ref<ValueBar> WaterBar;
    Ref<ValueBar> ArmorBar;  // optional
    Ref<UiImage> ImageDrag;
    std::string InventoryButton = "Inventory";
    std::string MenuButton = "Menu";
    std::string ScoreboardButton = "Scoreboard";

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

    void OpenSecondInventory(CharacterInventory* inventory, const std::string& type);
    void CloseSecondInventory();
    // The second inventory of a scene object by name, as a "Stock" (bound controls, scripts).
    void OpenStockByName(const std::string& objectName);
    // "OpenSecondInventory" from a storage box: its inventory, as a "Stock".
    void OpenStock(Component* inventory);

    // What one Escape closes now: "Popup", "TradePrompt", an open panel's name, or "" for none
    // (then Escape opens the in-game menu).
    std::string TopmostScreen() const;
    void EscapeTopmost();

    static void Reflect(Reflector<CharacterHUDCanvas>& r);

private:
    void HandleKeys();
};

class AfterDeadHUD : public Component {
    VANTOR_COMPONENT(AfterDeadHUD, Component)
public:
    Ref<UiText> SpawnText;
    Ref<SceneObject> SpawnButton;
    Ref<UiText> KillerText;  // optional: who killed the player

    void Update() override;
    void ReSpawn();

    static void Reflect(Reflector<AfterDeadHUD>& r);
};

// The in-game menu made of panel controls.
class GameMenuCanvas : public Component {
    VANTOR_COMPONENT(GameMenuCanvas, Component)
public:
    void Resume();
    void Disconnect();

    static void Reflect(Reflector<GameMenuCanvas>& r);
};

// The in-game menu drawn with the immediate GUI.
class GameMenu : public Component {
    VANTOR_COMPONENT(GameMenu, Component)
public:
    AssetRef skin;
    AssetRef BG;
    bool Toggle = false;
    std::string MenuButton = "Menu";

    void Update() override;
    void OnGUI() override;

    static void Reflect(Reflector<GameMenu>& r);
};

// The character's own status drawn with the immediate GUI.
class CharacterHUD : public Component {
    VANTOR_COMPONENT(CharacterHUD, Component)
public:
    Ref<CharacterSystem> character;
    Ref<CharacterLiving> living;
    AssetRef Icon_HP, Icon_Armor, Icon_Food, Icon_Water, Bg, Bar_Food, Bar_Water, Bar_Health;
    AssetRef Skin;

    void Start() override;
    void OnGUI() override;

    static void Reflect(Reflector<CharacterHUD>& r);

private:
    std::shared_ptr<GuiSkin> skin_;
};

// The local player's playing character, or null.
CharacterSystem* PlayingCharacter();
// Its inventory, or null.
CharacterInventory* PlayerInventory();

}  // namespace vantor::game
