#pragma once
// The in-game heads-up display: value bars, keys that open the HUD's panels, the after-death
// panel, both forms of the in-game menu, the character's immediate status display and the
// scene's GUI skins.
#include <array>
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
class UiGraphic;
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
// How strongly each screen edge flashes for a hit from `toAttacker` (in the player's own frame:
// x right, z forward; zero for no known attacker, which lights every edge a little), in the
// order top, bottom, left, right.
std::array<float, 4> FlashEdges(const Vec3& toAttacker);
// The flash's strength for a hit of `damage` points, `age` seconds ago, fading over `duration`.
float FlashStrength(int32_t damage, double age, float duration);
// A killer's name as a player reads it: a player's own name, else its kind ("Zombie" for the
// walkers, otherwise the kind's template name without a copy suffix).
std::string KillerName(const std::string& userName, const std::string& objectName);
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

// Being hit: a red flash at the screen edge toward the attacker, fading, and the pain sound; it
// also remembers who hit last, for the after-death panel.
class HitFlash : public Component {
    VANTOR_COMPONENT(HitFlash, Component)
public:
    // The edges: the alpha of each one's child images is set here; an edge is hidden while clear.
    Ref<SceneObject> Top, Bottom, Left, Right;
    float Duration = 0.3f;
    float MaxAlpha = 0.8f;
    float SearchRadius = 8.0f;  // an unnamed attacker is the nearest other character this near
    std::vector<AssetRef> SoundPain;
    std::string LastAttacker;  // the name KillerName gave the last one who hit

    void Update() override;
    // A hit on the own character for `damage` points: finds the attacker and starts the flash.
    void OnHit(CharacterSystem& me, int32_t damage);
    std::array<float, 4> edges() const { return edges_; }
    float strength() const;

    static void Reflect(Reflector<HitFlash>& r);

private:
    Ref<CharacterSystem> watched_;
    int32_t lastHP_ = 0;
    int32_t damage_ = 0;
    double hitTime_ = -1e9;
    std::array<float, 4> edges_{};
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
