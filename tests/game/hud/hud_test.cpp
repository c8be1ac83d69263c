// The HUD and the inventory screens as shipped (assets/templates/hud), driven by the pointer and
// the keys in a world without a window.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <cmath>
#include <string>

#include "engine/animation/animator.h"
#include "engine/audio/audio.h"
#include "engine/input/input.h"
#include "engine/ui/client_types.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/mouse_lock.h"
#include "game/core/popup.h"
#include "game/core/vantor.h"
#include "game/hud/hud.h"
#include "game/hud/item_screens.h"
#include "game/items/catalogue_fixture.h"
#include "game/items/character_inventory.h"
#include "game/items/item_crafter_manager.h"
#include "game/items/storage.h"
#include "game/register.h"
#include "game/session/player_manager.h"
#include "game/vehicles/car_control.h"

namespace vantor::game {
namespace {

// Plays the shipped HUD template inside a small level made for the tests: a hero, a storage box, a
// trader, two recipes and a separate three-page menu. SetUp loads it and makes the hero the local
// player; helpers then fill inventories, press keys and drag between the centres of rectangles.
// Input takes effect in the frames run by Tick, so tests act, tick and then read panels, grids and
// inventories. Grid views are usually fetched again after a change because rows may have been
// rebuilt. The hud_rules tests check the plain calculations behind bars, texts and flashes.
constexpr const char* kLevel = R"({"objects": [
  {"name": "Boot", "components": [{"type": "VantorManager"}]},
  {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": ["t/food", "t/wood", "t/rifle", "t/helmet", "t/backpack", "t/stone"]}]},
  {"name": "Crafting", "components": [{"type": "ItemCrafterManager", "ItemCraftList": [
     {"ItemResult": "t/rifle", "CraftTime": 2, "ItemNeeds": [{"Item": "t/wood", "Num": 2}, {"Item": "t/stone", "Num": 1}]},
     {"ItemResult": "t/helmet", "CraftTime": 2, "ItemNeeds": [{"Item": "t/wood", "Num": 3}]}]}]},
  {"name": "Players", "components": [{"type": "PlayerManager", "AutoRespawn": true, "AskForRespawn": true}]},
  {"name": "Styles", "components": [{"type": "StyleManager", "Skins": ["gui/hud.json", "gui/default.json"]}]},
  {"name": "NoStyles", "components": [{"type": "StyleManager"}]},
  {"name": "Menu", "components": [{"type": "PanelsManager", "Pages": ["Menu/Home", "Menu/A", "Menu/B"]}], "children": [
     {"name": "Home", "active": false, "components": [{"type": "PanelInstance"}]},
     {"name": "A", "active": false, "components": [{"type": "PanelInstance"}, {"type": "Animator", "controller": "animation/panel.json"}]},
     {"name": "B", "components": [{"type": "PanelInstance"}]}]},
  {"name": "HUD", "template": "hud/hud"},
  {"name": "Hero", "components": [{"type": "CharacterSystem", "HP": 100, "HPmax": 100},
     {"type": "CharacterInventory", "DefaultHand": "t/hands", "FPSItemView": "Hero/View"}, {"type": "CharacterLiving"}],
   "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]},
  {"name": "Box", "components": [{"type": "CharacterInventory"}]},
  {"name": "Trader", "components": [{"type": "CharacterInventory"}, {"type": "ItemStocker"},
     {"type": "ItemShop", "ShowGUI": false, "Items": ["t/food"]}]}
]})";

// The raw pointers refer to objects inside world and own nothing. They are valid until SetUp runs
// again, which replaces the world and looks them up anew.
struct Hud : ::testing::Test {
    std::unique_ptr<World> world;
    std::shared_ptr<ScriptedInputSource> input = std::make_shared<ScriptedInputSource>();
    CharacterHUDCanvas* hud = nullptr;
    CharacterSystem* hero = nullptr;
    CharacterInventory* mine = nullptr;
    CharacterInventory* box = nullptr;

    // Types, item catalogue and scene text are defined before LoadScene, because the level refers
    // to them by name. One test calls this again for each of its cases to start from an unhurt
    // hero.
    void SetUp() override {
        RegisterGameTypes();
        RegisterClientTypes();
        WorldOptions o;
        o.assetsDir = VANTOR_ASSETS_DIR;
        world = std::make_unique<World>(std::move(o));
        AddClientSystems(*world, input);
        World::Scope s(*world);
        // The tests press real keys such as E, Tab and Escape, which the shipped bindings turn
        // into the HUD's actions.
        Input::UseShippedBindings(*world);
        testing::DefineCatalogue(*world);
        world->templates().DefineScene("hudlevel", kLevel);
        world->LoadScene("hudlevel");
        hud = world->FindObjectOfType<CharacterHUDCanvas>();
        hero = At("Hero").GetComponent<CharacterSystem>();
        mine = At("Hero").GetComponent<CharacterInventory>();
        box = At("Box").GetComponent<CharacterInventory>();
        // Marks the hero as the local player's own and as the one being played, before the first
        // frames run.
        hero->IsMine = true;
        world->FindObjectOfType<PlayerManager>()->PlayingCharacter = hero;
        Tick(2);
    }
    void Tick(int frames = 1) {
        World::Scope s(*world);
        for (int i = 0; i < frames; ++i) world->Tick(0.02f);
    }
    // Throws on a wrong path, which gtest reports as a failure, so callers need no null check.
    // Hidden objects must be found as well, since many tests ask about closed panels.
    SceneObject& At(const std::string& path) {
        SceneObject* o = world->Find(path);
        if (!o) throw std::runtime_error("no " + path);
        return *o;
    }
    // The index follows ItemsList in the level: 0 food, 1 wood, 2 rifle, 3 helmet, 4 backpack, 5
    // stone.
    ItemData* Entry(int i) {
        World::Scope s(*world);
        return Vantor::itemManager->GetItem(i);
    }
    void Give(CharacterInventory* inv, int entry, int num) {
        World::Scope s(*world);
        // A failed ASSERT ends Give but not the test, which goes on without the item.
        ASSERT_TRUE(inv->AddItemByItemData(Entry(entry), num, -1, -1));
    }
    void Key(KeyCode k) {
        input->TapKey(k);
        Tick();
    }
    bool Locked() { return Input::Of(*world).pointerLocked(); }
    // The centre of a rectangle in window pixels from the top left.
    Vec2 Centre(SceneObject& o) {
        World::Scope s(*world);
        Rect r = o.GetComponent<UiRect>()->screenRect();
        // Turns y over from bottom-up to top-down: in a window 720 high, a rectangle at y = 100
        // with a height of 40 has its centre at 720 - 100 - 20 = 600.
        return {r.x + r.width / 2, float(Screen::height()) - r.y - r.height / 2};
    }
    void Drag(SceneObject& from, SceneObject& to) {
        // Both centres are taken before the pointer moves, so a change of layout during the drag
        // does not shift the target.
        const Vec2 a = Centre(from), b = Centre(to);
        input->MovePointer(a.x, a.y);
        Tick();
        input->PointerDown();
        Tick();
        // The way is covered in quarters with a frame after each, so the UI sees a held pointer
        // travelling rather than a jump. The fourth step lands exactly on the target, where the
        // button is released.
        for (int i = 1; i <= 4; ++i) {
            input->MovePointer(a.x + (b.x - a.x) * float(i) / 4, a.y + (b.y - a.y) * float(i) / 4);
            Tick();
        }
        input->PointerUp();
        Tick();
    }
    GUIItemLoader& PlayerGrid() { return *At("HUD/Canvas/Inventory").GetComponent<GUIPlayerItemLoader>(); }
    // The trade panel has its own grid for the player's items, separate from the one on the
    // inventory panel, so a test must pick the grid of the panel that is open.
    GUIItemLoader& TradeMineGrid() { return *At("HUD/Canvas/InventoryTrade/Mine").GetComponent<GUIPlayerItemLoader>(); }
    GUIItemLoader& StockGrid() { return *At("HUD/Canvas/InventoryTrade/Stock").GetComponent<GUIIStockItemLoader>(); }
    GUICraftListLoader& Recipes() { return *At("HUD/Canvas/Craft").GetComponent<GUICraftListLoader>(); }
};

// ---- panels ----

TEST_F(Hud, AToggleClosesTheCurrentPanelButOpensOneThatIsOnlyShown) {
    PanelsManager& menu = *At("Menu").GetComponent<PanelsManager>();
    EXPECT_EQ(menu.currentPanel.get(), At("Menu/Home").GetComponent<PanelInstance>()) << "Pages[0] opens at start";
    // B was left active in the scene but the start closed every other page; show it again by hand.
    At("Menu/B").SetActive(true);
    // Being visible is not enough to count as open for a toggle; what matters is whether the panel
    // is the current one. The return value tells whether the panel is open afterwards, so an
    // unknown name also gives false.
    EXPECT_TRUE(menu.TogglePanelByName("B")) << "shown, not current: opened";
    EXPECT_TRUE(menu.IsPanelOpened("B"));
    EXPECT_FALSE(menu.IsPanelOpened("Home"));
    EXPECT_FALSE(menu.TogglePanelByName("B")) << "current: closed";
    EXPECT_FALSE(menu.IsPanelOpened("B"));
    EXPECT_EQ(menu.currentPanel.get(), nullptr);
    EXPECT_FALSE(menu.TogglePanelByName("Nowhere"));
    EXPECT_FALSE(menu.IsPanelOpened("Nowhere"));
}

// Opening A and then B from Home leaves the history Home, A, B. Each step back must shorten it;
// otherwise the second call would go forward to B again.
TEST_F(Hud, OpenPreviousPanelGoesBackOneStepEachTime) {
    PanelsManager& menu = *At("Menu").GetComponent<PanelsManager>();
    menu.OpenPanelByName("A");
    menu.OpenPanelByName("B");
    menu.OpenPreviousPanel();
    EXPECT_TRUE(menu.IsPanelOpened("A"));
    EXPECT_FALSE(menu.IsPanelOpened("B"));
    EXPECT_EQ(menu.currentPanel->object().name(), "A");
    menu.OpenPreviousPanel();
    EXPECT_TRUE(menu.IsPanelOpened("Home"));
    EXPECT_EQ(menu.currentPanel->object().name(), "Home");
    menu.OpenPreviousPanel();  // Home was the first: nothing before it
    EXPECT_TRUE(menu.IsPanelOpened("Home"));
}

TEST_F(Hud, EveryOpeningOfAnAnimatedPanelStartsItsAnimationAfresh) {
    PanelsManager& menu = *At("Menu").GetComponent<PanelsManager>();
    PanelInstance& a = *At("Menu/A").GetComponent<PanelInstance>();
    menu.OpenPanelByName("A");
    // Three frames let the state machine move from its entry state to Shown.
    Tick(3);
    ASSERT_TRUE(a.hasAnimator);
    // This pointer dies with the component when the panel is closed, so it is not used after that
    // and the second opening fetches its own.
    Animator* first = a.animator();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->GetBool("Open"));
    EXPECT_EQ(first->currentStateName(), "Shown");
    menu.ClosePanelByName("A");
    EXPECT_FALSE(At("Menu/A").activeSelf()) << "closing is immediate";
    Tick();
    EXPECT_EQ(At("Menu/A").GetComponent<Animator>(), nullptr) << "the state machine goes with the panel";
    menu.OpenPanelByName("A");
    Animator* again = a.animator();
    ASSERT_NE(again, nullptr);
    // Read before any further frame, since a Tick could already move the machine on towards Shown.
    EXPECT_EQ(again->currentStateName(), "Hidden") << "from its entry state";
    EXPECT_TRUE(again->GetBool("Open"));
}

// ---- keys ----

TEST_F(Hud, EscapeOverTheInventoryClosesItAndEscapeAgainOpensTheMenu) {
    EXPECT_TRUE(Locked()) << "play";
    Key(KeyCode::E);
    EXPECT_TRUE(hud->IsPanelOpened("Inventory"));
    EXPECT_FALSE(Locked());
    // The key must be used up by the inventory. If the same press also reached the menu,
    // InGameMenu would open in this frame.
    Key(KeyCode::Escape);
    EXPECT_FALSE(hud->IsPanelOpened("Inventory"));
    EXPECT_FALSE(hud->IsPanelOpened("InGameMenu")) << "one Escape closes one screen";
    EXPECT_TRUE(Locked()) << "back to play on the same frame";
    Key(KeyCode::Escape);
    EXPECT_TRUE(hud->IsPanelOpened("InGameMenu"));
    EXPECT_FALSE(Locked());
    Key(KeyCode::Escape);
    EXPECT_FALSE(hud->IsPanelOpened("InGameMenu"));
    EXPECT_TRUE(Locked());
}

// Whatever is open, one Escape closes the topmost screen and leaves play with nothing else open;
// only with nothing open does it bring up the menu.
TEST_F(Hud, OneEscapeClosesTheTopmostScreenAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void()> open;
        const char* topmost;  // what the HUD reports before Escape
    };
    // The cases share one world and run in order, so each must leave nothing open for the next.
    // The popup comes last because it adds objects that stay in the level.
    const Case cases[] = {
        {"inventory", [&] { Key(KeyCode::E); }, "Inventory"},
        {"storage box", [&] { World::Scope s(*world); hud->OpenSecondInventory(box, "Stock"); }, "InventoryTrade"},
        {"crafting", [&] { Key(KeyCode::E); World::Scope s(*world); hud->OpenPanelByName("Craft"); }, "Craft"},
        {"menu", [&] { Key(KeyCode::Escape); }, "InGameMenu"},
        {"error popup", [&] {
             Popup* popup = nullptr;
             {
                 // The test level has no popup, so a root with a Popup and an Info part is built
                 // by hand. The inner scope closes before the frame is run.
                 World::Scope s(*world);
                 SceneObject& root = world->CreateObject("Popup");
                 popup = &root.AddComponent<Popup>();
                 SceneObject& info = world->CreateObject("Info", &root);
                 popup->PopupObject = &info.AddComponent<PopUpInfo>();
             }
             Tick();  // the popup hides its parts on its first frame
             World::Scope s(*world);
             popup->ShowPopup("broken");
         }, "Popup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        Tick();
        {
            World::Scope s(*world);
            EXPECT_EQ(hud->TopmostScreen(), c.topmost);
        }
        Key(KeyCode::Escape);
        World::Scope s(*world);
        // Crafting is the telling case: it was opened over the inventory, and Escape must not
        // bring the inventory back.
        EXPECT_EQ(hud->TopmostScreen(), "") << "one Escape left something open";
        EXPECT_FALSE(PopupOpen(*world));
        EXPECT_TRUE(Locked());
        EXPECT_FALSE(MenuHoldsPlay(*world));
    }
    Key(KeyCode::Escape);
    World::Scope s(*world);
    EXPECT_EQ(hud->TopmostScreen(), "InGameMenu") << "with nothing open Escape opens the menu";
    EXPECT_TRUE(MenuHoldsPlay(*world)) << "the open menu holds the character";
}

// Crafting is reached from the inventory here, so the key that opened the inventory has two
// possible meanings. It has to end the screens and return to play.
TEST_F(Hud, EInTheCraftingViewClosesItInsteadOfGoingBackToTheInventory) {
    Key(KeyCode::E);
    {
        World::Scope s(*world);
        hud->OpenPanelByName("Craft");
    }
    Tick();
    ASSERT_TRUE(hud->IsPanelOpened("Craft"));
    Key(KeyCode::E);
    EXPECT_FALSE(hud->IsPanelOpened("Craft"));
    EXPECT_FALSE(hud->IsPanelOpened("Inventory"));
    EXPECT_TRUE(Locked());
}

TEST_F(Hud, TabOverTheInventoryShowsTheScoreboardAndLocksThePointer) {
    {
        // The scoreboard's own panel, put among the HUD's.
        World::Scope s(*world);
        SceneObject& board = world->CreateObject("Scoreboard", &At("HUD/Canvas"));
        board.AddComponent<UiRect>();
        // A panel is found by name among the HUD's Pages, so the board is added there as well as
        // to the canvas. It then starts hidden like a closed panel.
        hud->Pages.emplace_back(&board.AddComponent<PanelInstance>());
        board.SetActive(false);
    }
    Key(KeyCode::E);
    // Tab replaces the open inventory with the scoreboard in one press. The board is only looked
    // at, so the pointer goes back to being locked.
    Key(KeyCode::Tab);
    EXPECT_TRUE(hud->IsPanelOpened("Scoreboard"));
    EXPECT_FALSE(hud->IsPanelOpened("Inventory"));
    EXPECT_TRUE(Locked());
    Key(KeyCode::Tab);
    EXPECT_FALSE(hud->IsPanelOpened("Scoreboard"));
}

TEST_F(Hud, KeysTypedIntoATextFieldOpenNothing) {
    World::Scope s(*world);
    SceneObject& field = world->CreateObject("Field", &At("HUD"));
    field.AddComponent<UiRect>();
    auto& f = field.AddComponent<UiInputField>();
    // With the field being edited, the E belongs to its text and must not reach the inventory's
    // binding.
    f.ActivateInputField();
    Key(KeyCode::E);
    EXPECT_FALSE(hud->IsPanelOpened("Inventory"));
}

TEST_F(Hud, ASecondOpenSecondInventoryWhileTradingClosesItWithoutLoadingTheNewOne) {
    World::Scope s(*world);
    // As a storage box asks for it: the message with the box's inventory.
    EXPECT_EQ(world->SendMessage(At("HUD"), "OpenSecondInventory", static_cast<Component*>(box)), 1);
    Tick();
    EXPECT_TRUE(hud->IsPanelOpened("InventoryTrade"));
    EXPECT_EQ(StockGrid().Type, "Stock");
    EXPECT_FALSE(Locked());
    // The call names another inventory on purpose: the trade panel closes, and the grid still
    // refers to the box, so the new one was not taken over.
    hud->OpenSecondInventory(mine, "Stock");
    EXPECT_FALSE(hud->IsPanelOpened("InventoryTrade"));
    EXPECT_EQ(StockGrid().currentInventory.get(), box);
    Tick();
    EXPECT_TRUE(Locked());
}

// ---- bars and texts ----

TEST_F(Hud, AValueBarFollowsTheValueAndItsCustomTextReplacesTheNumber) {
    // The width is 200 * 50 / 100 = 100. A maximum of 0 gives an empty bar instead of a division
    // by zero, and whole numbers are written without decimals.
    EXPECT_FLOAT_EQ(hud_rules::BarWidth(200, 50, 100), 100);
    EXPECT_FLOAT_EQ(hud_rules::BarWidth(200, 5, 0), 0) << "no maximum";
    EXPECT_EQ(hud_rules::BarText(12.5f, ""), "12.5");
    EXPECT_EQ(hud_rules::BarText(50, ""), "50");
    hero->HP = 50;
    Tick(2);
    UiRect& fill = *At("HUD/Canvas/Bars/Health/BG/Fill").GetComponent<UiRect>();
    UiRect& bg = *At("HUD/Canvas/Bars/Health/BG").GetComponent<UiRect>();
    // The hero has 50 of 100 points, so the fill is half as wide as its background and keeps the
    // full height.
    EXPECT_FLOAT_EQ(fill.size().x, bg.size().x / 2);
    EXPECT_FLOAT_EQ(fill.size().y, bg.size().y);
    UiText& text = *At("HUD/Canvas/Bars/Health/Value").GetComponent<UiText>();
    EXPECT_EQ(text.text, "50");
    // The bar goes on following the points, but the text stays as set although the value falls to
    // 40.
    hud->HPbar->CustomText = "low";
    hero->HP = 40;
    Tick(2);
    EXPECT_EQ(text.text, "low");
}

TEST_F(Hud, TheAfterDeathPanelCountsWholeSecondsAndHidesTheButtonWhileRespawningItself) {
    // Seconds are cut off, not rounded, so 2.7 reads as 2. Exactly one takes the singular, and
    // zero takes the plural.
    for (const auto& [left, text] : std::vector<std::pair<float, std::string>>{
             {2.7f, "respawn in 2 seconds"}, {1.2f, "respawn in 1 second"}, {0.4f, "respawn in 0 seconds"}})
        EXPECT_EQ(hud_rules::RespawnText(true, left), text) << left;
    EXPECT_EQ(hud_rules::RespawnText(false, 2.7f), "");
    PlayerManager& pm = *world->FindObjectOfType<PlayerManager>();
    hud->OpenPanelByName("Afterdead");
    // 2.7 leaves room for the frame that follows: even 0.02 seconds less still reads as 2 seconds.
    pm.respawnTimer = 2.7f;
    Tick();
    EXPECT_EQ(At("HUD/Afterdead/Countdown").GetComponent<UiText>()->text, "respawn in 2 seconds");
    EXPECT_FALSE(At("HUD/Afterdead/Respawn").activeSelf());
    // Without automatic respawn there is nothing to count down, so the text empties and the button
    // appears for the player to press.
    pm.AutoRespawn = false;
    Tick();
    EXPECT_EQ(At("HUD/Afterdead/Countdown").GetComponent<UiText>()->text, "");
    EXPECT_TRUE(At("HUD/Afterdead/Respawn").activeSelf());
}

// ---- layers ----

// The driver's status line never covers the shortcut bar, whatever the window.
TEST_F(Hud, TheCarStatusLineStaysAboveTheShortcutBar) {
    for (Vec2 size : {Vec2(1280, 720), Vec2(1920, 1080), Vec2(1024, 768), Vec2(800, 600), Vec2(2560, 1080)}) {
        SCOPED_TRACE(std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)));
        {
            World::Scope s(*world);
            Screen::SetSize(*world, int(size.x), int(size.y));
        }
        Tick(2);
        World::Scope s(*world);
        const Rect bar = At("HUD/Canvas/Shortcuts").GetComponent<UiRect>()->screenRect();
        // screenRect counts from the bottom, the status line from the top, so the bar's upper edge
        // is turned over before the two are compared.
        const float barTop = size.y - bar.yMax();  // from the top left, as the line's rectangle
        const Rect line = ChaseCamera::StatusLineRect(size);
        // y grows downwards here, so the line's yMax is its lower edge, and it must not go below
        // the bar's upper one.
        EXPECT_LE(line.yMax(), barTop) << "the line reaches into the bar";
        EXPECT_GE(line.y, size.y / 2) << "still in the lower half";
    }
}

// ---- being hit ----

// A hit flashes the screen's edge toward the attacker, plays the pain sound and remembers who
// it was; the after-death panel names that one, the AI by its kind.
TEST_F(Hud, AHitFlashesTheEdgeTowardTheAttackerAndTheDeathPanelNamesIt) {
    struct Case {
        const char* name;
        const char* object;    // the attacker's object name
        const char* userName;  // a player's name, or none for the AI
        Vec3 at;
        const char* brightest;  // the edge that flashes most ("" when all alike)
        const char* killer;
    };
    // Positions are relative to a hero at the origin who looks along positive z: z = 3 is ahead
    // and flashes the top edge, x = -3 is to the left. The names also cover the endings "(Clone)"
    // and " 2", which must not show up in the killer's name.
    const Case cases[] = {
        {"a walker ahead", "Walker(Clone)", "", {0, 0, 3}, "Top", "Zombie"},
        {"a runner behind", "Runner", "", {0, 0, -3}, "Bottom", "Runner"},
        {"a wolf to the left", "Wolf 2", "", {-3, 0, 0}, "Left", "Wolf"},
        {"a player to the right, far off", "Scout", "Mara", {40, 0, 0}, "Right", "Mara"},
        {"nobody", "", "", {0, 0, 0}, "", ""},
    };
    const char* edges[] = {"Top", "Bottom", "Left", "Right"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new world for each case, so the points, the last attacker and the flash start
        // afresh. The flash must be looked up after this, not before the loop.
        SetUp();
        HitFlash* flash = world->FindObjectOfType<HitFlash>();
        ASSERT_NE(flash, nullptr);
        {
            World::Scope s(*world);
            hero->ID = "hero";
            if (*c.object) {
                SceneObject& a = world->CreateObject(c.object);
                a.transform().SetPosition(c.at);
                auto& cs = a.AddComponent<CharacterSystem>();
                cs.UserName = std::string(c.userName);
                // Only the player's hit leaves an ID, which is how Mara is found from 40 units
                // away. The AI attackers have neither name nor ID, so they have to be recognised
                // by standing close to the hero.
                if (*c.userName) {
                    cs.ID = "mara";
                    hero->LastHitByID = "mara";
                }
            }
        }
        // The HUD needs a frame with the full 100 points, so that the drop below is seen as a hit.
        Tick();
        const size_t pains = Audio::Recording(*world)->Count("sounds/pain.wav");
        {
            World::Scope s(*world);
            // The hit is nothing but the fall from 100 to 70 points; no damage call is made, so
            // the flash has to notice the change itself.
            hero->HP = 70;
        }
        Tick();
        EXPECT_EQ(Audio::Recording(*world)->Count("sounds/pain.wav"), pains + 1) << "the pain sound";
        float best = 0, least = 1;
        std::string brightest;
        for (const char* e : edges) {
            SceneObject& edge = At(std::string("HUD/HitFlash/") + e);
            // A hidden edge counts as fully transparent. For a visible one the first graphic's
            // alpha is the strength of the flash.
            const float a = edge.activeSelf() ? edge.GetComponentsInChildren<UiGraphic>()[0]->color.a : 0.0f;
            if (a > best) best = a, brightest = e;
            least = std::min(least, a);
        }
        EXPECT_GT(best, 0.05f) << "no flash";
        if (*c.brightest) {
            EXPECT_EQ(brightest, c.brightest);
        } else {
            // With no attacker there is no direction, so the four edges must be equally bright
            // while still flashing.
            EXPECT_NEAR(least, best, 1e-4f) << "every edge alike without an attacker";
        }
        EXPECT_EQ(flash->LastAttacker, c.killer);
        Tick(20);  // 0.4 s: the flash has faded
        for (const char* e : edges) EXPECT_FALSE(At(std::string("HUD/HitFlash/") + e).activeSelf()) << e;
        {
            World::Scope s(*world);
            // The hero is marked dead by hand and the panel is shown directly. The name must come
            // from the attacker remembered at the hit 21 frames earlier.
            hero->HP = 0;
            hero->IsAlive = false;
            At("HUD/Afterdead").SetActive(true);
        }
        Tick();
        const std::string text = At("HUD/Afterdead/Killer").GetComponent<UiText>()->text;
        EXPECT_EQ(text, *c.killer ? std::string("killed by ") + c.killer : std::string());
    }
}

TEST(HudRules, TheFlashFadesAndGrowsWithTheHitAndPointsAtTheAttacker) {
    // The arguments are the points lost, the seconds since the hit and the duration. Losing 30
    // gives full strength, and a loss of 1 is lifted to 0.5. Half the duration leaves half the
    // strength, and nothing lost gives 0 in spite of that lower limit.
    EXPECT_FLOAT_EQ(hud_rules::FlashStrength(30, 0, 0.3f), 1.0f);
    EXPECT_FLOAT_EQ(hud_rules::FlashStrength(60, 0, 0.3f), 1.0f) << "capped";
    EXPECT_FLOAT_EQ(hud_rules::FlashStrength(1, 0, 0.3f), 0.5f) << "a scratch still shows";
    EXPECT_NEAR(hud_rules::FlashStrength(30, 0.15, 0.3f), 0.5f, 1e-5f);
    EXPECT_EQ(hud_rules::FlashStrength(30, 0.3, 0.3f), 0.0f);
    EXPECT_EQ(hud_rules::FlashStrength(0, 0, 0.3f), 0.0f);
    const auto diagonal = hud_rules::FlashEdges({1, 5, 1});  // ahead and to the right; height ignored
    // The edges come as top, bottom, left, right. The direction (1, 1) on the ground has length
    // sqrt(2), so top and right get about 0.707 each and the opposite edges stay at 0.
    EXPECT_NEAR(diagonal[0], std::sqrt(0.5f), 1e-5f);
    EXPECT_EQ(diagonal[1], 0.0f);
    EXPECT_EQ(diagonal[2], 0.0f);
    EXPECT_NEAR(diagonal[3], std::sqrt(0.5f), 1e-5f);
    // A user name goes before the object's name. Without one, the number or bracket at the end is
    // dropped, and a Walker is called Zombie.
    EXPECT_EQ(hud_rules::KillerName("", "Walker3"), "Zombie");
    EXPECT_EQ(hud_rules::KillerName("Bo", "Walker"), "Bo");
    EXPECT_EQ(hud_rules::KillerName("", "Deer (1)"), "Deer");
}

TEST_F(Hud, GetSkinCountsNegativesAsTheFirstAndNothingBeyondTheList) {
    World::Scope s(*world);
    StyleManager& styles = *At("Styles").GetComponent<StyleManager>();
    // Checked first because the next lines compare against this skin; with two nulls the
    // comparison for -3 would pass without meaning anything.
    ASSERT_NE(styles.GetSkin(0), nullptr);
    EXPECT_EQ(styles.GetSkin(-3), styles.GetSkin(0));
    EXPECT_NE(styles.GetSkin(1), styles.GetSkin(0));
    // The list has two skins, so index 2 lies just past its end and gives null. A manager without
    // a list gives null even for 0.
    EXPECT_EQ(styles.GetSkin(2), nullptr);
    EXPECT_EQ(At("NoStyles").GetComponent<StyleManager>()->GetSkin(0), nullptr);
    EXPECT_EQ(hud_rules::SkinIndex(-3, 2), 0);
    EXPECT_EQ(hud_rules::SkinIndex(2, 2), -1);
}

// ---- grids ----

TEST_F(Hud, TheSixthOfSevenSlotsStartsTheSecondRow) {
    for (int i = 0; i < 7; ++i) Give(mine, 2, 1);  // rifles do not stack: 7 slots
    GUIItemLoader& grid = PlayerGrid();
    // Five cells to a row put the sixth view, index 5, in the first column of the second row. With
    // cells of 64 its x is 3 and its y is -(3 + 64 + 3) = -70, since y falls towards the bottom.
    // Two rows need (64 + 3) * 2 = 134 of height.
    grid.Size = 5;
    grid.Spacing = 3;
    Key(KeyCode::E);
    Tick();
    auto views = grid.Views();
    ASSERT_EQ(views.size(), 7u);
    UiRect& sixth = *views[5]->GetComponent<UiRect>();
    const Vec2 size = sixth.size();
    EXPECT_FLOAT_EQ(sixth.anchoredPosition.x, 3);
    EXPECT_FLOAT_EQ(sixth.anchoredPosition.y, -(3 + size.y + 3));
    EXPECT_FLOAT_EQ(grid.Canvas->size().y, (size.y + 3) * 2);
    const GridCell cell = GridPlace(5, 5, 3, Vec2(64, 64));
    EXPECT_EQ(cell.position, Vec2(3, -70));
    EXPECT_FLOAT_EQ(cell.contentHeight, 134);
}

TEST_F(Hud, ASlotEmptiedByATradeLeavesTheGridWithinAFrame) {
    Give(box, 0, 3);
    Give(box, 1, 4);
    {
        World::Scope s(*world);
        hud->OpenSecondInventory(box, "Stock");
    }
    Tick();
    ASSERT_EQ(StockGrid().Views().size(), 2u);
    EXPECT_EQ(StockGrid().Views()[0]->Type, "Stock");
    {
        World::Scope s(*world);
        // Takes all three cans, so the slot itself goes away and not just part of its amount.
        ASSERT_TRUE(box->RemoveItemByCollector(box->Slot(0), 3));
    }
    Tick();
    // Fetched again because the view of the emptied slot no longer belongs to the grid.
    auto views = StockGrid().Views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]->Item->Item.get(), Entry(1)) << "the wood stays";
}

TEST_F(Hud, ClickingARecipeRowTwiceExpandsAndCollapsesItsIngredients) {
    Give(mine, 1, 5);
    {
        World::Scope s(*world);
        hud->OpenPanelByName("Craft");
    }
    Tick();
    ASSERT_EQ(Recipes().Rows().size(), 2u);
    // Selects the first recipe, the rifle with wood and stone. Its row is then rebuilt as a
    // crafting row with one row per ingredient under it.
    Recipes().Rows()[0]->GetComponent<GUICraft>()->Craft();
    Tick();
    auto rows = Recipes().Rows();
    ASSERT_EQ(rows.size(), 4u) << "the selected row, its two ingredients, the other recipe";
    EXPECT_NE(rows[0]->GetComponent<GUICrafting>(), nullptr);
    EXPECT_NE(rows[1]->GetComponent<GUIItemDataNeed>(), nullptr);
    EXPECT_NE(rows[2]->GetComponent<GUIItemDataNeed>(), nullptr);
    // Five pieces of wood cover the two needed, so the row says Ready. No stone is held, and its
    // row shows the bare amount.
    EXPECT_EQ(rows[1]->GetComponent<GUIItemDataNeed>()->Num->text, "X 2 Ready");
    EXPECT_EQ(rows[2]->GetComponent<GUIItemDataNeed>()->Num->text, "X 1") << "no stone";
    // The rows follow each other: the next recipe starts below the ingredients.
    const float below = rows[2]->GetComponent<UiRect>()->anchoredPosition.y - rows[2]->GetComponent<UiRect>()->size().y;
    EXPECT_FLOAT_EQ(rows[3]->GetComponent<UiRect>()->anchoredPosition.y, below);
    // The list was rebuilt, so this goes through the new row and not the one clicked before.
    // Selecting the chosen recipe again clears the selection to -1.
    rows[0]->GetComponent<GUICraft>()->Craft();
    Tick();
    EXPECT_EQ(Recipes().Rows().size(), 2u);
    EXPECT_EQ(Recipes().indexSelected, -1);
}

// ---- drag and drop ----

TEST_F(Hud, DroppingASlotOnAShortcutSwapsTheirShortcuts) {
    Give(mine, 0, 2);
    Give(mine, 1, 3);
    // Shortcuts count from 0 while the keys on screen count from 1, so Shortcut 0 belongs to Key1.
    mine->Slot(0)->Shortcut = 0;  // food on key 1
    mine->Slot(1)->Shortcut = 2;  // wood on key 3
    Key(KeyCode::E);
    Tick();
    auto views = PlayerGrid().Views();
    ASSERT_EQ(views.size(), 2u);
    // Only the key assignments change places; wood and food stay in their slots. Had the food kept
    // 0, two slots would claim the same key.
    Drag(views[1]->object(), At("HUD/Canvas/Shortcuts/Key1"));
    EXPECT_EQ(mine->Slot(1)->Shortcut, 0) << "wood now on key 1";
    EXPECT_EQ(mine->Slot(0)->Shortcut, 2) << "food takes wood's old key";
    Tick();
    EXPECT_EQ(At("HUD/Canvas/Shortcuts/Key1").GetComponent<GUIItemCollector>()->Item.get(), mine->Slot(1));
    EXPECT_FALSE(At("HUD/DragIcon").activeSelf()) << "the drag icon goes with the drop";
}

TEST_F(Hud, DraggingAShortcutOntoASlotChangesNothing) {
    Give(mine, 0, 2);
    Give(mine, 1, 3);
    mine->Slot(0)->Shortcut = 0;
    Key(KeyCode::E);
    Tick();
    // The whole inventory as text, so a change in any slot, amount or shortcut it records shows up
    // in one comparison.
    const std::string before = mine->GetItemDataText();
    auto views = PlayerGrid().Views();
    ASSERT_EQ(views.size(), 2u);
    Drag(At("HUD/Canvas/Shortcuts/Key1"), views[1]->object());
    EXPECT_EQ(mine->GetItemDataText(), before);
    EXPECT_EQ(mine->Slot(0)->Shortcut, 0);
    EXPECT_EQ(mine->Slot(0)->Item.get(), Entry(0));
}

TEST_F(Hud, DroppingASlotOnAnotherSwapsThemInThePlayersInventory) {
    Give(mine, 0, 2);
    Give(mine, 1, 3);
    Key(KeyCode::E);
    Tick();
    auto views = PlayerGrid().Views();
    ASSERT_EQ(views.size(), 2u);
    Drag(views[0]->object(), views[1]->object());
    EXPECT_EQ(mine->Slot(0)->Item.get(), Entry(1));
    EXPECT_EQ(mine->Slot(1)->Item.get(), Entry(0));
    // The amount travels with the item: the three pieces of wood now fill the first slot.
    EXPECT_EQ(mine->Slot(0)->Num, 3);
}

TEST_F(Hud, ASlotDroppedOnTheOtherPanelOfAStorageAsksForTheAmount) {
    Give(box, 1, 6);
    {
        World::Scope s(*world);
        hud->OpenSecondInventory(box, "Stock");
    }
    Tick(2);
    auto views = StockGrid().Views();
    ASSERT_EQ(views.size(), 1u);
    // The drop alone moves nothing. It opens a question that remembers the box's slot, and the
    // amount is transferred once that is answered.
    Drag(views[0]->object(), At("HUD/Canvas/InventoryTrade/Mine/Grid"));
    TradePrompt& prompt = TradePrompt::Of(*world);
    EXPECT_TRUE(prompt.visible());
    EXPECT_EQ(prompt.item().get(), box->Slot(0));
    prompt.Cancel();
    // The same drag within one panel is no trade, so it must not ask.
    Drag(views[0]->object(), At("HUD/Canvas/InventoryTrade/Stock/Grid"));
    EXPECT_FALSE(prompt.visible()) << "dropped back on its own panel";
    Drag(views[0]->object(), At("HUD/Canvas/InventoryTrade/Mine/Grid"));
    ASSERT_TRUE(prompt.visible());
    Key(KeyCode::Escape);  // the question goes, the panel under it stays
    EXPECT_FALSE(prompt.visible());
    EXPECT_TRUE(hud->IsPanelOpened("InventoryTrade"));
    // Cancel and Escape both end the question without a transfer, so the six pieces are still in
    // the box.
    EXPECT_EQ(box->Slot(0)->Num, 6);
    Drag(views[0]->object(), At("HUD/Canvas/InventoryTrade/Mine/Grid"));
    ASSERT_TRUE(prompt.visible());
    {
        World::Scope s(*world);
        hud->CloseSecondInventory();  // the panel goes, and its question with it
    }
    Tick();
    EXPECT_FALSE(prompt.visible());
    EXPECT_EQ(box->Slot(0)->Num, 6);
}

TEST_F(Hud, ABoxSlotDroppedOnAPlayersSlotAsksForTheAmountAndOverwritesNothing) {
    Give(mine, 0, 2);
    Give(box, 2, 1);  // a rifle
    {
        World::Scope s(*world);
        hud->OpenSecondInventory(box, "Stock");
    }
    Tick(2);
    auto boxViews = StockGrid().Views();
    auto myViews = TradeMineGrid().Views();
    ASSERT_EQ(boxViews.size(), 1u);
    ASSERT_EQ(myViews.size(), 1u);
    // Kept as text to prove that the drop itself changes neither side. Swapping slots, as within
    // one inventory, would overwrite an item across two owners.
    const std::string mineBefore = mine->GetItemDataText(), boxBefore = box->GetItemDataText();
    Drag(boxViews[0]->object(), myViews[0]->object());
    TradePrompt& prompt = TradePrompt::Of(*world);
    EXPECT_TRUE(prompt.visible()) << "the box's own transfer asks first";
    EXPECT_EQ(mine->GetItemDataText(), mineBefore);
    EXPECT_EQ(box->GetItemDataText(), boxBefore);
    prompt.Cancel();
}

TEST_F(Hud, ARifleClickedInAnOpenBoxOffersNoUseAndNeverReachesTheHands) {
    Give(box, 2, 1);
    Give(mine, 0, 2);
    {
        World::Scope s(*world);
        hud->OpenSecondInventory(box, "Stock");
    }
    Tick(2);
    auto boxViews = StockGrid().Views();
    ASSERT_EQ(boxViews.size(), 1u);
    // Moves, presses and releases in separate frames, so the UI sees the hover before the press
    // and the press before the release.
    auto click = [&](SceneObject& o) {
        const Vec2 c = Centre(o);
        input->MovePointer(c.x, c.y);
        Tick();
        input->PointerDown();
        Tick();
        input->PointerUp();
        Tick();
    };
    click(boxViews[0]->object());  // the menu's first showing
    ASSERT_TRUE(At("HUD/UseMenu").activeSelf());
    EXPECT_TRUE(At("HUD/UseMenu/Stock").activeSelf());
    // Two objects whose names differ in the case of one letter; both hold the player's own actions
    // and must stay hidden for a box's slot.
    for (const char* own : {"HUD/UseMenu/inventory", "HUD/UseMenu/Inventory"})
        EXPECT_FALSE(At(own).activeSelf()) << own;
    // Even asked directly, the menu's actions leave a box's slot where it is.
    {
        World::Scope s(*world);
        TooltipUsing* menu = TooltipUsing::Instance(*world);
        menu->Item = box->Items[0];
        menu->Use();
        // Set again so that Delete is tried on the box's slot whatever Use did with the menu's
        // item.
        menu->Item = box->Items[0];
        menu->Delete();
        mine->EquipItemByCollector(box->Items[0]);
    }
    Tick(2);
    EXPECT_NE(mine->collectorAttachedTemp, box->Items[0]);
    // The rifle must still be in the box and not in the player's inventory, so neither using,
    // deleting nor equipping reached it.
    EXPECT_EQ(box->GetItemNum(Entry(2)), 1);
    EXPECT_EQ(mine->GetItemNum(Entry(2)), 0);
    // The player's own slot still offers them.
    ASSERT_EQ(TradeMineGrid().Views().size(), 1u);
    click(TradeMineGrid().Views()[0]->object());
    EXPECT_TRUE(At("HUD/UseMenu/Inventory").activeSelf());
}

TEST_F(Hud, ATradersStockShowsAsGoodsThatAreBoughtOneUnitADropAndNeverDraggedOut) {
    CharacterInventory* stock = At("Trader").GetComponent<CharacterInventory>();
    // The stock holds two kinds, but the shop's list names food alone. The rifle therefore shows
    // in the grid without being for sale.
    Give(stock, 0, 6);
    Give(stock, 2, 1);  // a rifle in the stock, not among the goods
    Give(mine, 1, 2);
    {
        World::Scope s(*world);
        ItemStocker* trader = At("Trader").GetComponent<ItemStocker>();
        trader->UpdateStock();  // what a server would have published
        trader->PickUpStock(hero);
        // As the HUD's message opens any box: as a "Stock".
        hud->OpenSecondInventory(stock, "Stock");
    }
    Tick(2);
    auto goods = StockGrid().Views();
    ASSERT_EQ(goods.size(), 2u);
    // Opened as Stock, yet the slots turn into Shop goods because the inventory belongs to a
    // trader. No trade partner is set either, so the rules for boxes do not apply.
    EXPECT_EQ(goods[0]->Type, "Shop");
    EXPECT_EQ(mine->PeerTrade.get(), nullptr);
    const std::string before = stock->GetItemDataText();
    // The drop buys a single can at once, without asking for an amount, although six are in stock.
    Drag(goods[0]->object(), At("HUD/Canvas/InventoryTrade/Mine/Grid"));
    EXPECT_FALSE(TradePrompt::Of(*world).visible());
    EXPECT_EQ(mine->GetItemNum(Entry(0)), 1) << "one can bought";
    Drag(StockGrid().Views()[1]->object(), At("HUD/Canvas/InventoryTrade/Mine/Grid"));
    EXPECT_EQ(mine->GetItemNum(Entry(2)), 0) << "the rifle is not for sale";
    // The player's wood dropped on the trader's panel or slot moves nothing.
    ASSERT_EQ(TradeMineGrid().Views().size(), 2u);
    Drag(TradeMineGrid().Views()[0]->object(), At("HUD/Canvas/InventoryTrade/Stock/Grid"));
    // Whether a question appears is left open. If one does, it is answered with Ok, and even then
    // nothing may reach the trader.
    if (TradePrompt::Of(*world).visible()) {
        TradePrompt::Of(*world).Ok();
        Tick(2);
    }
    Drag(TradeMineGrid().Views()[0]->object(), StockGrid().Views()[0]->object());
    if (TradePrompt::Of(*world).visible()) {
        TradePrompt::Of(*world).Ok();
        Tick(2);
    }
    // The text was taken before the purchase, so this also shows that selling a can leaves the
    // trader's stock as it was.
    EXPECT_EQ(stock->GetItemDataText(), before);
    EXPECT_EQ(mine->GetItemNum(Entry(1)), 2);
    EXPECT_EQ(mine->GetItemNum(Entry(0)), 1);
}

// ---- tooltips ----

TEST_F(Hud, NoTooltipOrDragIconStaysWhileThePointerIsLocked) {
    Give(mine, 0, 2);
    Key(KeyCode::E);
    Tick();
    auto views = PlayerGrid().Views();
    ASSERT_EQ(views.size(), 1u);
    const Vec2 c = Centre(views[0]->object());
    input->MovePointer(c.x, c.y);
    Tick(3);
    SceneObject& tip = At("HUD/Tooltip");
    ASSERT_TRUE(tip.activeSelf()) << "hovering a slot shows its details";
    EXPECT_EQ(At("HUD/Tooltip/Header").GetComponent<UiText>()->text, "Canned Food");
    {
        World::Scope s(*world);
        // Asks for a place 5 pixels from the right edge, where the tooltip cannot fit, so it has
        // to be moved back inside the window.
        TooltipDetails::Instance(*world)->ShowTooltip(mine->Items[0], Vec2(float(Screen::width()) - 5, 5));
        const Rect r = tip.GetComponent<UiRect>()->screenRect();
        EXPECT_LE(r.xMax(), float(Screen::width()) + 0.5f) << "kept on the screen";
        EXPECT_GE(r.y, -0.5f);
    }
    // Shown by hand to stand for a drag still under way when play resumes.
    At("HUD/DragIcon").SetActive(true);
    Key(KeyCode::E);  // back to play: the pointer is locked
    Tick();
    EXPECT_TRUE(Locked());
    EXPECT_FALSE(tip.activeSelf());
    EXPECT_FALSE(At("HUD/DragIcon").activeSelf());
    {
        World::Scope s(*world);
        // Covers the other order: the pointer is already locked when the tooltip is asked for, so
        // the call must have no effect.
        TooltipDetails::Instance(*world)->ShowTooltip(mine->Items[0], Vec2(100, 100));
    }
    EXPECT_FALSE(tip.activeSelf()) << "not shown while locked";
}

}  // namespace
}  // namespace vantor::game
