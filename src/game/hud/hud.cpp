/*
 * Shows the state of the playing character: bars, panels, hit edges, the death screen and the
 * in-game menus. CharacterHUDCanvas registers itself in Vantor::Hud; each frame it copies the
 * character's values into ValueBar components, handles the keys, and then sets the pointer lock
 * and the menu hold from the panels that are open. HitFlash detects hits by comparing health
 * between frames, and AfterDeadHUD falls back on the attacker's name it kept. The numeric
 * decisions sit in hud_rules functions that take plain values and touch no world. Component
 * methods that use the Vantor registry open a World::Scope first, because its entries resolve in
 * the current world.
 */
#include "game/hud/hud.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/characters/character_living.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/mouse_lock.h"
#include "game/core/popup.h"
#include "game/core/vantor.h"
#include "game/hud/item_screens.h"
#include "game/items/character_inventory.h"
#include "game/items/storage.h"
#include "game/session/player_manager.h"

namespace vantor::game {

void StyleManager::Reflect(Reflector<StyleManager>& r) {
    r.field("Skins", &StyleManager::Skins);
}

void ValueBar::Reflect(Reflector<ValueBar>& r) {
    r.field("Bar", &ValueBar::Bar);
    r.field("BarBG", &ValueBar::BarBG);
    r.field("Value", &ValueBar::Value);
    r.field("ValueMax", &ValueBar::ValueMax);
    r.field("ValueText", &ValueBar::ValueText);
    r.field("CustomText", &ValueBar::CustomText);
}

void CharacterHUDCanvas::Reflect(Reflector<CharacterHUDCanvas>& r) {
    r.field("SecondItemLoader", &CharacterHUDCanvas::SecondItemLoader);
    r.field("Canvas", &CharacterHUDCanvas::Canvas);
    r.field("HPbar", &CharacterHUDCanvas::HPbar);
    r.field("FoodBar", &CharacterHUDCanvas::FoodBar);
    r.field("WaterBar", &CharacterHUDCanvas::WaterBar);
    r.field("ArmorBar", &CharacterHUDCanvas::ArmorBar);
    r.field("ImageDrag", &CharacterHUDCanvas::ImageDrag);
    r.field("InventoryButton", &CharacterHUDCanvas::InventoryButton);
    r.field("MenuButton", &CharacterHUDCanvas::MenuButton);
    r.field("ScoreboardButton", &CharacterHUDCanvas::ScoreboardButton);
    r.message("CloseSecondInventory", &CharacterHUDCanvas::CloseSecondInventory);
    r.message("OpenStockByName", &CharacterHUDCanvas::OpenStockByName);
    // The message name leads to OpenStock, the form with a single component argument;
    // OpenSecondInventory itself also needs a type, which OpenStock fills in as "Stock".
    r.message("OpenSecondInventory", &CharacterHUDCanvas::OpenStock);
}

void AfterDeadHUD::Reflect(Reflector<AfterDeadHUD>& r) {
    r.field("SpawnText", &AfterDeadHUD::SpawnText);
    r.field("SpawnButton", &AfterDeadHUD::SpawnButton);
    r.field("KillerText", &AfterDeadHUD::KillerText);
    r.message("ReSpawn", &AfterDeadHUD::ReSpawn);
}

void HitFlash::Reflect(Reflector<HitFlash>& r) {
    r.field("Top", &HitFlash::Top);
    r.field("Bottom", &HitFlash::Bottom);
    r.field("Left", &HitFlash::Left);
    r.field("Right", &HitFlash::Right);
    r.field("Duration", &HitFlash::Duration);
    r.field("MaxAlpha", &HitFlash::MaxAlpha);
    r.field("SearchRadius", &HitFlash::SearchRadius);
    r.field("SoundPain", &HitFlash::SoundPain);
}

void GameMenuCanvas::Reflect(Reflector<GameMenuCanvas>& r) {
    r.message("Resume", &GameMenuCanvas::Resume);
    r.message("Disconnect", &GameMenuCanvas::Disconnect);
}

void GameMenu::Reflect(Reflector<GameMenu>& r) {
    r.field("skin", &GameMenu::skin);
    r.field("BG", &GameMenu::BG);
    r.field("Toggle", &GameMenu::Toggle);
    r.field("MenuButton", &GameMenu::MenuButton);
}

void CharacterHUD::Reflect(Reflector<CharacterHUD>& r) {
    r.field("Icon_HP", &CharacterHUD::Icon_HP);
    r.field("Icon_Armor", &CharacterHUD::Icon_Armor);
    r.field("Icon_Food", &CharacterHUD::Icon_Food);
    r.field("Icon_Water", &CharacterHUD::Icon_Water);
    r.field("Bg", &CharacterHUD::Bg);
    r.field("Bar_Food", &CharacterHUD::Bar_Food);
    r.field("Bar_Water", &CharacterHUD::Bar_Water);
    r.field("Bar_Health", &CharacterHUD::Bar_Health);
    r.field("Skin", &CharacterHUD::Skin);
}

namespace {
// These must equal the names of the panels' scene objects: TopmostScreen compares them directly,
// and panels are opened and closed by them.
constexpr const char* kInventory = "Inventory";
constexpr const char* kInGameMenu = "InGameMenu";
constexpr const char* kScoreboard = "Scoreboard";
constexpr const char* kCraft = "Craft";
constexpr const char* kTrade = "InventoryTrade";
constexpr const char* kAfterdead = "Afterdead";
}  // namespace

// ---- rules ----

float hud_rules::BarWidth(float backgroundWidth, float value, float valueMax) {
    // The comparisons are negated so that a NaN value or maximum also gives an empty bar. With a
    // background 200 wide, 30 of 120 gives a width of 50.
    if (!(valueMax > 0) || !(value > 0)) return 0.0f;
    return backgroundWidth / valueMax * value;
}

std::string hud_rules::BarText(float value, const std::string& customText) {
    return customText.empty() ? FormatFloat(double(value)) : customText;
}

std::string hud_rules::RespawnText(bool autoRespawn, float secondsLeft) {
    if (!autoRespawn) return "";
    // Truncated, not rounded: 4.9 seconds left counts as 4, and the last second before the spawn
    // counts as 0.
    return "respawn in " + CountOf(static_cast<int64_t>(std::trunc(secondsLeft)), "second", "seconds");
}

int hud_rules::SkinIndex(int i, size_t count) {
    // A negative index falls back on the first skin, while one past the end gives -1, meaning no
    // skin. With an empty list even index 0 gives -1.
    if (i < 0) i = 0;
    return static_cast<size_t>(i) < count ? i : -1;
}

bool hud_rules::FreesPointer(const std::string& panelName) {
    return panelName == kInGameMenu || panelName == kInventory || panelName == kCraft || panelName == kTrade;
}

std::array<float, 4> hud_rules::FlashEdges(const Vec3& toAttacker) {
    // Height is dropped, so only the bearing on the ground counts. The result is ordered top,
    // bottom, left, right: an attacker at x 3, z 4 gives n = (0.6, 0.8), so top gets 0.8, right
    // 0.6 and the others 0.
    const Vec2 d(toAttacker.x, toAttacker.z);
    const float len = glm::length(d);
    // No usable direction, as when no attacker was found or it is straight above: all four edges
    // light up at half strength.
    if (!(len > 1e-4f)) return {0.5f, 0.5f, 0.5f, 0.5f};
    const Vec2 n = d / len;
    return {std::max(0.0f, n.y), std::max(0.0f, -n.y), std::max(0.0f, -n.x), std::max(0.0f, n.x)};
}

float hud_rules::FlashStrength(int32_t damage, double age, float duration) {
    if (damage <= 0 || !(duration > 0) || age < 0 || float(age) >= duration) return 0.0f;
    // A small hit still shows; a third of the health or more flashes fully.
    const float size = std::clamp(float(damage) / 30.0f, 0.5f, 1.0f);
    // Fades linearly with age. Damage 15 has size 0.5, so halfway through the duration 0.25 is
    // left; damage 45 is capped at size 1 and would leave 0.5.
    return size * float(1.0 - age / duration);
}

std::string hud_rules::KillerName(const std::string& userName, const std::string& objectName) {
    if (!userName.empty()) return userName;
    std::string kind = objectName;
    // Without a user name the object name is cut down to its kind: everything from the first '('
    // goes, then trailing spaces and digits, so "Wolf 12(Clone)" becomes "Wolf".
    if (const size_t at = kind.find('('); at != std::string::npos) kind = kind.substr(0, at);
    while (!kind.empty() && (kind.back() == ' ' || std::isdigit(static_cast<unsigned char>(kind.back())))) kind.pop_back();
    // Compared after the trimming, so that "Walker (3)" matches as well.
    if (kind == "Walker") return "Zombie";
    return kind;
}

// Reads the registry of whichever world is current, so a caller opens its World::Scope first.
// Gives nullptr without a player manager or a character.
CharacterSystem* PlayingCharacter() {
    PlayerManager* pm = Vantor::playerManager.get();
    return pm ? pm->PlayingCharacter.get() : nullptr;
}

CharacterInventory* PlayerInventory() {
    CharacterSystem* c = PlayingCharacter();
    return c ? c->inventory.get() : nullptr;
}

// ---- style manager ----

std::shared_ptr<GuiSkin> StyleManager::GetSkin(int i) {
    const int at = hud_rules::SkinIndex(i, Skins.size());
    if (at < 0 || Skins[size_t(at)].empty()) return nullptr;
    return LoadSkin(world(), Skins[size_t(at)]);
}

std::shared_ptr<GuiSkin> StyleManager::FirstSkin(World& world) {
    StyleManager* s = world.FindObjectOfType<StyleManager>();
    return s ? s->GetSkin(0) : nullptr;
}

// ---- value bar ----

void ValueBar::Update() {
    UiRect* bar = Bar.get();
    UiRect* bg = BarBG.get();
    // Measured against the background's present width every frame, so the bar follows a layout
    // change; its height is left alone.
    if (bar && bg) bar->SetSize(Vec2(hud_rules::BarWidth(bg->size().x, Value, ValueMax), bar->size().y));
    if (UiText* t = ValueText.get()) t->text = hud_rules::BarText(Value, CustomText);
}

// ---- HUD ----

void CharacterHUDCanvas::Awake() {
    World::Scope scope(world());
    // The first HUD to wake keeps the entry. An entry whose component is gone reads as absent, so
    // a later scene's HUD can take it over.
    if (!Vantor::Hud) Vantor::Hud = this;
}

void CharacterHUDCanvas::OnDestroy() {
    World::Scope scope(world());
    // Clears only its own entry; otherwise destroying a surplus HUD would unregister the one in
    // use.
    if (Vantor::Hud.get() == this) Vantor::Hud = nullptr;
    SetMenuHoldsPlay(world(), false);
}

// Unlike other panel managers the HUD starts with every panel as the scene left it, and the
// first one closed.
void CharacterHUDCanvas::Start() {
    if (!Pages.empty()) ClosePanel(Pages.front().get());
}

void CharacterHUDCanvas::Update() {
    World::Scope scope(world());
    PlayerManager* pm = Vantor::playerManager.get();
    SceneObject* canvas = Canvas.get();
    if (!pm || !canvas) return;
    CharacterSystem* character = pm->PlayingCharacter.get();
    if (!character || !character->IsAlive) {
        // Emptied so that the lookup at the end of Update runs again for the next living
        // character; a kept reference could go on feeding the bars from the old one.
        living = nullptr;
        SetMenuHoldsPlay(world(), false);
        // The return below also skips HandleKeys, so the inventory, menu and scoreboard keys do
        // nothing while the character is dead or absent.
        canvas->SetActive(false);
        return;
    }
    canvas->SetActive(true);
    HandleKeys();
    if (ValueBar* b = HPbar.get()) {
        b->Value = float(character->HP.get());
        b->ValueMax = float(character->HPmax.get());
    }
    if (ValueBar* b = ArmorBar.get()) {
        b->Value = float(character->Armor.get());
        b->ValueMax = float(character->Armormax.get());
    }
    if (CharacterLiving* l = living.get()) {
        if (ValueBar* b = FoodBar.get()) {
            b->Value = float(l->Hungry.get());
            b->ValueMax = float(l->HungryMax);
        }
        if (ValueBar* b = WaterBar.get()) {
            b->Value = float(l->Water.get());
            b->ValueMax = float(l->WaterMax);
        }
    }
    // Done after the bars, so food and water are first filled one frame after the character
    // appears. A character without this component is asked again every frame.
    if (!living) living = character->object().GetComponent<CharacterLiving>();
}

void CharacterHUDCanvas::HandleKeys() {
    // Keys typed into a text field (chat, a name) are not commands.
    const bool typing = TypingInTextField(world());
    if (!typing) {
        if (Input::GetButtonDown(InventoryButton)) {
            // E over the crafting view closes it, as it closes the inventory it came from.
            if (IsPanelOpened(kCraft)) ClosePanelByName(kCraft);
            else TogglePanelByName(kInventory);
        }
        if (Input::GetButtonDown(MenuButton)) EscapeTopmost();
        if (Input::GetButtonDown(ScoreboardButton)) TogglePanelByName(kScoreboard);
    }
    // Read after the keys, so that a panel opened by this frame's press frees the pointer at once.
    // The four names are those of hud_rules::FreesPointer and have to stay in step with it; the
    // scoreboard is in neither, so it leaves the pointer locked.
    bool free = false;
    for (const char* name : {kInGameMenu, kInventory, kCraft, kTrade}) free = free || IsPanelOpened(name);
    MouseLock::SetMouseLocked(!free);
    // Only the in-game menu holds play; the inventory, crafting and trade panels free the pointer
    // but let the game go on.
    SetMenuHoldsPlay(world(), IsPanelOpened(kInGameMenu));
}

// The order of the checks is the order in which Escape closes things: popup, trade prompt, current
// panel, then the first other active page. The death screen is passed over, so Escape never closes
// it.
std::string CharacterHUDCanvas::TopmostScreen() const {
    World& w = const_cast<CharacterHUDCanvas*>(this)->world();
    if (PopupOpen(w)) return "Popup";
    if (TradePrompt::Of(w).visible()) return "TradePrompt";
    PanelInstance* cur = currentPanel.get();
    // The current panel may have been switched off, so its active state is checked before its name
    // is used.
    if (cur && cur->object().activeSelf() && cur->object().name() != kAfterdead) return cur->object().name();
    for (const auto& p : Pages)
        if (p && p->object().activeSelf() && p->object().name() != kAfterdead) return p->object().name();
    return "";
}

// One press acts on one layer, and the in-game menu opens only when nothing else is showing.
// "Popup" and "TradePrompt" are markers from TopmostScreen, so no panel may carry either as its
// name.
void CharacterHUDCanvas::EscapeTopmost() {
    const std::string top = TopmostScreen();
    if (top.empty()) OpenPanelByName(kInGameMenu);
    else if (top == "Popup") ClosePopup(world());
    else if (top == "TradePrompt") TradePrompt::Of(world()).Cancel();
    else ClosePanelByName(top);
}

// Works as a toggle: while the trade panel is open, a call closes it and ignores the inventory
// passed, so changing to another container takes two calls. The loader gets its inventory before
// the panel opens.
void CharacterHUDCanvas::OpenSecondInventory(CharacterInventory* inventory, const std::string& type) {
    if (!IsPanelOpened(kTrade)) {
        if (GUIIStockItemLoader* loader = SecondItemLoader.get()) loader->OpenInventory(inventory, type);
        OpenPanelByName(kTrade);
    } else {
        ClosePanelByName(kTrade);
    }
}

void CharacterHUDCanvas::CloseSecondInventory() { ClosePanelByName(kTrade); }

void CharacterHUDCanvas::OpenStock(Component* inventory) {
    // A component of another kind, or none, becomes nullptr in the cast and is passed on as such.
    OpenSecondInventory(dynamic_cast<CharacterInventory*>(inventory), "Stock");
}

void CharacterHUDCanvas::OpenStockByName(const std::string& objectName) {
    SceneObject* obj = world().Find(objectName);
    auto* inv = obj ? obj->GetComponent<CharacterInventory>() : nullptr;
    if (!inv) {
        world().log().warn("no inventory on '{}' to open", objectName);
        return;
    }
    OpenSecondInventory(inv, "Stock");
}

// ---- being hit ----

void HitFlash::Update() {
    World::Scope scope(world());
    CharacterSystem* me = PlayingCharacter();
    // A change of character takes the new one's present health as the baseline, so that switching
    // from 100 to 60 health is not read as a hit. The far past hit time ends any flash still
    // running.
    if (me != watched_.get()) {
        watched_ = me;
        lastHP_ = me ? me->HP.get() : 0;
        hitTime_ = -1e9;
    }
    if (me) {
        const int32_t hp = me->HP.get();
        // A respawn raises the health again; only a drop is a hit.
        if (hp < lastHP_) OnHit(*me, lastHP_ - hp);
        // Stored on a rise too: after healing from 40 to 70, the next drop is counted from 70.
        // Several hits between two frames show up as one sum.
        lastHP_ = hp;
    }
    const float a = strength() * MaxAlpha;
    // Same order as the array from hud_rules::FlashEdges, which is indexed alongside it below.
    const Ref<SceneObject>* edges[4] = {&Top, &Bottom, &Left, &Right};
    for (size_t i = 0; i < 4; ++i) {
        SceneObject* edge = edges[i]->get();
        if (!edge) continue;
        const float alpha = a * edges_[i];
        const bool show = alpha > 0.001f;
        if (edge->activeSelf() != show) edge->SetActive(show);
        // Strips stacked toward the edge: together they reach the edge's alpha there.
        const auto strips = edge->GetComponentsInChildren<UiGraphic>(true);
        // An edge alpha of 0.8 over four strips gives each 0.2.
        for (UiGraphic* g : strips) g->color.a = alpha / float(std::max<size_t>(1, strips.size()));
    }
}

float HitFlash::strength() const {
    return hud_rules::FlashStrength(damage_, world().clock().time() - hitTime_, Duration);
}

// A drop in health does not say where it came from, so the attacker is inferred. A living
// character whose ID equals LastHitByID is taken at once, even if a creature was picked earlier in
// the loop; otherwise the nearest living character with an empty ID is taken.
void HitFlash::OnHit(CharacterSystem& me, int32_t damage) {
    const Vec3 here = me.transform().position();
    const std::string by = me.LastHitByID.get();
    CharacterSystem* attacker = nullptr;
    // Starting at the search radius lets the one comparison below both limit the range and keep
    // the nearest.
    float nearest = SearchRadius;
    for (CharacterSystem* c : world().FindObjectsOfType<CharacterSystem>()) {
        if (c == &me || !c->IsAlive) continue;
        if (!by.empty() && by != me.ID.get() && c->ID.get() == by) {
            attacker = c;
            break;
        }
        // The AI credits its hits to nobody: the nearest creature is the one.
        const float d = glm::distance(c->transform().position(), here);
        if (c->ID.get().empty() && d < nearest) {
            nearest = d;
            attacker = c;
        }
    }
    Vec3 toAttacker(0.0f);
    if (attacker) {
        // Turned into the victim's own axes, so that the top edge means straight ahead whichever
        // way the character faces.
        toAttacker = me.transform().InverseTransformDirection(attacker->transform().position() - here);
        LastAttacker = hud_rules::KillerName(attacker->UserName.get(), attacker->object().name());
    } else {
        // Cleared so that the death screen does not name the attacker of an earlier hit.
        LastAttacker.clear();
    }
    edges_ = hud_rules::FlashEdges(toAttacker);
    damage_ = damage;
    hitTime_ = world().clock().time();
    if (!SoundPain.empty()) {
        const AssetRef& clip = SoundPain[size_t(world().random().Range(0, int(SoundPain.size())))];
        if (auto* src = GetComponent<AudioSource>()) src->PlayOneShot(clip);
    }
}

// ---- after death ----

void AfterDeadHUD::Update() {
    World::Scope scope(world());
    PlayerManager* pm = Vantor::playerManager.get();
    if (!pm) return;
    if (UiText* t = SpawnText.get()) t->text = hud_rules::RespawnText(pm->AutoRespawn, pm->respawnTimer);
    // The button shows only when the player has to ask for the spawn; with automatic respawn the
    // countdown text stands in for it.
    if (SceneObject* b = SpawnButton.get()) b->SetActive(!pm->AutoRespawn);
    if (UiText* k = KillerText.get()) {
        CharacterSystem* me = pm->PlayingCharacter.get();
        // Found in two steps: the user name belonging to LastHitByID, then the name HitFlash
        // remembered. If that ID is the character's own, both steps are skipped and the text stays
        // empty. Without a character both sides compare as empty strings, so nobody is named
        // either.
        std::string killer;
        const std::string by = me ? me->LastHitByID.get() : std::string();
        if (me && !by.empty() && by != me->ID.get())
            for (CharacterSystem* c : world().FindObjectsOfType<CharacterSystem>())
                if (c->ID.get() == by) killer = c->UserName.get();
        // The AI credits its hits to nobody: the last one seen hitting is named instead.
        if (killer.empty() && by != (me ? me->ID.get() : std::string()))
            if (HitFlash* flash = world().FindObjectOfType<HitFlash>()) killer = flash->LastAttacker;
        k->text = killer.empty() ? "" : "killed by " + killer;
    }
}

void AfterDeadHUD::ReSpawn() {
    World::Scope scope(world());
    if (CharacterSystem* c = PlayingCharacter()) c->ReSpawn(-1);
    object().SetActive(false);
}

// ---- in-game menus ----

void GameMenuCanvas::Resume() {
    // CharacterHUDCanvas sets the lock and the hold again each frame from the open panels, so
    // these two calls last only if the panel itself is closed below.
    MouseLock::SetMouseLocked(true);
    SetMenuHoldsPlay(world(), false);
    // Closed through its manager, so that the next Escape opens it again.
    for (PanelsManager* m : world().FindObjectsOfType<PanelsManager>())
        if (PanelInstance* cur = m->currentPanel.get(); cur && &cur->object() == &object()) {
            m->ClosePanel(cur);
            return;
        }
    // Reached when no manager has this menu as its current panel; then hiding the object is
    // enough.
    object().SetActive(false);
}

void GameMenuCanvas::Disconnect() {
    World::Scope scope(world());
    if (GameManager* gm = Vantor::gameManager.get()) gm->QuitGame();
    MouseLock::SetMouseLocked(false);
    // QuitGame has run by now and this menu's object may be gone with the session, hence the check
    // before hiding it.
    if (objectPtr() && !object().destroyed()) object().SetActive(false);
    if (GameMenuCanvas* other = world().FindObjectOfType<GameMenuCanvas>()) other->object().SetActive(true);
}

void GameMenu::Update() {
    if (Input::GetButtonDown(MenuButton)) {
        // Uses Toggle before it flips: opening passes false and frees the pointer, closing passes
        // true and locks it again.
        MouseLock::SetMouseLocked(Toggle);
        Toggle = !Toggle;
    }
    SetMenuHoldsPlay(world(), Toggle);
}

void GameMenu::OnGUI() {
    if (!Toggle) return;
    World::Scope scope(world());
    if (!skin.empty()) Gui::SetSkin(skin);
    const int W = Screen::width(), H = Screen::height();
    if (!BG.empty()) Gui::DrawTexture(Rect{0, 0, float(W), float(H)}, BG);
    // Half the button width of 260 is taken off the middle, so on a screen 1280 wide both buttons
    // start at 510.
    const float x = float(W / 2 - 130);
    if (Gui::Button(Rect{x, float(H / 2 - 80), 260, 50}, "Resume")) {
        Toggle = false;
        SetMenuHoldsPlay(world(), false);
        MouseLock::SetMouseLocked(true);
    }
    if (Gui::Button(Rect{x, float(H / 2 - 20), 260, 50}, "Disconnect")) {
        if (GameManager* gm = Vantor::gameManager.get()) gm->QuitGame();
        MouseLock::SetMouseLocked(false);
    }
    // This is a reference into the current skin, not a copy, so the changes stay for later labels
    // drawn with it. That is why DrawStatus sets its own alignment and size before drawing.
    GuiStyle& st = Gui::skin().label;
    st.fontSize = 50;
    st.alignment = TextAnchor::MiddleCenter;
    st.textColor = Color::White();
    Gui::Label(Rect{0, float(H / 2 - 180), float(W), 30}, "Main menu");
}

// ---- character status ----

void CharacterHUD::Start() {
    // Both are sought on this component's own object. Without the second one only the health
    // status is drawn.
    character.Reset(object().GetComponent<CharacterSystem>());
    living.Reset(object().GetComponent<CharacterLiving>());
    if (!Skin.empty()) skin_ = LoadSkin(world(), Skin);
    else skin_ = StyleManager::FirstSkin(world());
}

namespace {
void DrawStatus(int p, const AssetRef& icon, const std::string& text, float fraction, const AssetRef& bg,
                const AssetRef& bar) {
    // Each status takes a column 180 wide, so p = 2 puts its icon at x 400. Heights are counted up
    // from the bottom of the screen.
    const float x0 = 180.0f * float(p), H = float(Screen::height());
    if (!icon.empty()) Gui::DrawTexture(Rect{40 + x0, H - 65, 50, 50}, icon);
    if (!bg.empty() && !bar.empty()) {
        Gui::DrawTexture(Rect{100 + x0, H - 55, 100, 30}, bg);
        Gui::DrawTexture(Rect{100 + x0, H - 55, fraction * 100, 30}, bar);
    }
    GuiStyle& st = Gui::skin().label;
    st.alignment = TextAnchor::MiddleLeft;
    st.fontSize = 22;
    Gui::Label(Rect{110 + x0, H - 55, 200, 30}, text);
}
// Converted to float before dividing, since 30 / 120 in integers would be 0 instead of 0.25. A
// maximum of zero or less gives an empty bar, not a division by zero.
float Fraction(int32_t v, int32_t max) { return max > 0 ? float(v) / float(max) : 0.0f; }
}  // namespace

void CharacterHUD::OnGUI() {
    if (skin_) Gui::SetSkin(skin_);
    CharacterSystem* c = character.get();
    // The status has a fixed place on the screen, so a character that is not this peer's own must
    // draw nothing, or the two would overlap.
    if (!c || !c->IsMine) return;
    DrawStatus(0, Icon_HP, FormatInt(c->HP.get()) + " %", Fraction(c->HP, c->HPmax), Bg, Bar_Health);
    if (CharacterLiving* l = living.get()) {
        DrawStatus(1, Icon_Food, FormatInt(l->Hungry.get()) + " %", Fraction(l->Hungry, l->HungryMax), Bg, Bar_Food);
        DrawStatus(2, Icon_Water, FormatInt(l->Water.get()) + " %", Fraction(l->Water, l->WaterMax), Bg, Bar_Water);
    }
}

}  // namespace vantor::game
