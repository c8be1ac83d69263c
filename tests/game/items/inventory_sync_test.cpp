// Inventories between peers: what the owner publishes, pick-ups and drops through the server,
// and trading with a box, on a host with clients that joined through the player connection.
#include <gtest/gtest.h>

#include "engine/log.h"
#include "game/characters/character_system.h"
#include "game/combat/fps_ray_active.h"
#include "game/items/character_inventory.h"
#include "game/items/inventory_keys.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/item_sticker.h"
#include "game/session/player_connector.h"
#include "game/session/player_fixture.h"
#include "net/network_identity.h"
#include "net/wire.h"
#include "physics/collider.h"

namespace vantor::game {
namespace {

// Stands in for a storage box's stocker: opening it is all these tests need.
class TestStocker : public Component {
    VANTOR_COMPONENT(TestStocker, Component)
public:
    int opened = 0;
    void PickUpStock(Component*) { ++opened; }
    // The method is registered by name so that the character's code, which gets the stocker as a
    // plain Component, can reach it without knowing this test's type.
    static void Reflect(Reflector<TestStocker>& r) { r.message("PickUpStock", &TestStocker::PickUpStock); }
};

// Heroes with a head sticker, ray actions and a body to be looked at; wood lies in the world
// with a collider, and a box with an inventory can be spawned.
void DefineTraders(World& w) {
    auto& t = w.templates();
    // The hero has a body to stand on the floor, ray actions for looking at items, and five units
    // of food, the number the counts below start from.
    t.Define("t/hero", R"({"name": "Hero", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 0.9, 0], "height": 1.8, "radius": 0.35},
        {"type": "CharacterSystem", "HP": 100, "HPmax": 100, "DestroyOnDead": false},
        {"type": "FPSRayActive"},
        {"type": "CharacterInventory", "DefaultHand": "t/hands", "FPSItemView": "Camera/View",
         "StarterItems": [{"item": "t/food", "Num": 5}]}],
        "children": [{"name": "Head", "position": [0, 1.6, 0], "components": [{"type": "ItemSticker", "equipType": 2}]},
                     {"name": "Camera", "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
    // The collider is what the look ray hits; without it, an item in the world could not be picked
    // up by looking at it.
    t.Define("t/wood", R"({"name": "Wood", "components": [{"type": "NetworkIdentity"},
        {"type": "BoxCollider", "size": [0.4, 0.4, 0.4]}, {"type": "ItemData", "ItemName": "Wood", "Stack": true}]})");
    // The box has an inventory but no character, so it can take part in a trade without owning a
    // connection.
    t.Define("t/box", R"({"name": "Box", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterInventory"}, {"type": "TestStocker"}]})");
    // The ground the heroes stand on.
    SceneObject& ground = w.CreateObject("Floor");
    // Joining loads a level, and the floor is made before that, so it must survive the change. Its
    // top lies at y = 0.
    w.DontDestroyOnLoad(ground);
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {200, 1, 200};
}

struct Trading : testing::PlayerSession {
    World* host = nullptr;
    World* client = nullptr;

    void SetUp() override {
        PlayerSession::SetUp();
        // The type is asked for before any template is built, because t/box names it by a string
        // and the lookup needs it to be known by then.
        TypeOf<TestStocker>();
        host = &Trader("host");
        client = &Trader("client");
        // The host must be running before the client can join. The last ten ticks let the starter
        // items and their first updates settle, so that the tests count from a quiet state.
        Host(*host, "Hana");
        TickAll(3);
        Join(*client, "Cleo");
        ASSERT_TRUE(UntilPlaying(*client));
        ASSERT_TRUE(UntilPlaying(*host));
        TickAll(10);
    }
    World& Trader(const std::string& name) {
        World& w = Player(name);
        World::Scope s(w);
        DefineTraders(w);
        // Each peer registers the box itself, since the client has to build its own copy when the
        // host spawns one.
        Net(w).AddSpawnableTemplate(TemplateRef{"t/box"});
        return w;
    }
    static CharacterInventory& Inv(CharacterSystem* c) { return *c->object().GetComponent<CharacterInventory>(); }
    CharacterInventory& Mine() { return Inv(Playing(*client)); }
    // Mine and MineOnHost are the same character seen from two worlds: the owner's copy, where
    // changes are made, and the server's, where they must arrive.
    CharacterInventory& MineOnHost() { return Inv(Named(*host, "Cleo")); }
    static ItemData* Entry(World& w, int i) { return w.FindObjectOfType<ItemManager>()->GetItem(i); }
    uint64_t CommandsSent() {
        World::Scope s(*client);
        NetworkConnection* c = Net(*client).clientConnection();
        // The counter covers all messages of channel 0 since the connection began, so tests
        // compare the difference around an action. Without a connection it reads as 0.
        return c ? c->stats().channel[0].messagesSent : 0;
    }
    template <class F>
    void On(World& w, F&& fn) {
        World::Scope s(w);
        fn();
    }
    // The server drops four wood in the world.
    void FourWoodAt(const Vec3& at) {
        On(*host, [&] {
            ItemManager* cat = host->FindObjectOfType<ItemManager>();
            // The units travel as one item with quantity 4 and tag -1, not as four objects. World
            // counts below therefore expect 1, and inventories 4.
            Net(*host).RequestSpawnItem(*cat->TemplateOf(1), -1, 4, at, QuatIdentity());
        });
    }
    // This counts lying objects and not units; tests that care about units add up Quantity
    // instead.
    static size_t WorldItems(World& w, const std::string& name) {
        size_t n = 0;
        for (ItemData* d : w.FindObjectsOfType<ItemData>())
            if (d->ItemName == name && d->object().GetComponent<net::NetworkIdentity>()) ++n;
        return n;
    }
};

// Each of the three calls raises the change counter, but the owner publishes once per frame. The
// one message carries the final counter, so the server ends at the same value without seeing the
// steps between.
TEST_F(Trading, ThreeChangesInOneFrameSendOneUpdateCarryingTheLastCounter) {
    const uint64_t before = CommandsSent();
    On(*client, [&] {
        Mine().AddItemByItemData(Entry(*client, 3), 1, -1, -1);  // helmet
        Mine().AddItemByItemData(Entry(*client, 1), 4, -1, -1);
        Mine().EquipItemByItemIndex(3);
    });
    TickAll(1);
    EXPECT_EQ(CommandsSent() - before, 1u);
    const int32_t sent = Mine().LateUpdateCount;
    // The bound is a minimum because joining and the starter items have already raised the
    // counter.
    EXPECT_GE(sent, 3);
    TickAll(3);
    EXPECT_EQ(MineOnHost().LateUpdateCount, sent);
    // The server's sticker text has to match what the owner would build now, which shows that the
    // helmet equipped last was part of the single update.
    EXPECT_EQ(MineOnHost().StickerTextData.get(), Mine().GenStickerTextData());
}

TEST_F(Trading, ACounterOnlyChangeReachesTheServerAndLeavesTheStickersAlone) {
    // Updates still on their way are let through first, or they would spoil the message count and
    // the values noted below.
    TickAll(3);
    const std::string stickers = MineOnHost().StickerTextData.get();
    const int32_t counter = MineOnHost().UpdateCount.get();
    const uint64_t before = CommandsSent();
    // Wood is added but not equipped, so no sticker changes. The owner still sends one message,
    // yet the sticker text and UpdateCount on the server's copy keep their values.
    On(*client, [&] { Mine().AddItemByItemData(Entry(*client, 1), 2, -1, -1); });
    TickAll(3);
    EXPECT_EQ(CommandsSent() - before, 1u);
    EXPECT_EQ(MineOnHost().StickerTextData.get(), stickers);
    EXPECT_EQ(MineOnHost().UpdateCount.get(), counter);
}

// The helmet goes on before the third peer exists, so that peer never sees the change itself. It
// has to build the model from the state it gets on joining.
TEST_F(Trading, ALateJoinerShowsAHelmetWithinAFrameOfTheCharactersState) {
    On(*client, [&] {
        Mine().AddItemByItemData(Entry(*client, 3), 1, -1, -1);
        Mine().EquipItemByItemIndex(3);
    });
    TickAll(5);
    World& late = Trader("late");
    Join(late, "Lea");
    ASSERT_TRUE(TickUntil([&] { return Named(late, "Cleo") != nullptr; }));
    // A single tick after the character appears is all the sticker gets; a longer wait would hide
    // a helmet that shows up late.
    TickAll(1);
    CharacterSystem* cleo = Named(late, "Cleo");
    ItemSticker* sticker = nullptr;
    for (ItemSticker* st : cleo->object().GetComponentsInChildren<ItemSticker>(true))
        if (st->object().name() == "Head") sticker = st;
    ASSERT_NE(sticker, nullptr);
    EXPECT_EQ(sticker->ItemIndex, 3);
    EXPECT_TRUE(Inv(cleo).IsReady);
    EXPECT_GT(sticker->object().transform().childCount(), 0u);  // the helmet's model
}

TEST_F(Trading, DroppingThreeOfFiveLeavesTwoAndOneWorldItemOfThree) {
    ASSERT_EQ(Mine().GetItemNum(Entry(*client, 0)), 5);
    // The call already reports success on the client, before the server has answered. The split is
    // then checked from both sides: 5 - 3 = 2 units stay in the inventory, and one item of 3 lies
    // in both worlds.
    On(*client, [&] { EXPECT_TRUE(Mine().DropItem(Entry(*client, 0), 3, -1)); });
    TickAll(5);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 0)), 2);
    for (World* w : {host, client}) {
        std::vector<ItemData*> lying;
        for (ItemData* d : w->FindObjectsOfType<ItemData>())
            if (d->object().GetComponent<net::NetworkIdentity>() && d->ItemName == "Canned Food") lying.push_back(d);
        ASSERT_EQ(lying.size(), 1u) << w->name();
        EXPECT_EQ(lying[0]->Quantity.get(), 3) << w->name();
    }
}

TEST_F(Trading, LookingAtWoodAndInteractingPicksItUpOnce) {
    CharacterSystem* cleo = Playing(*client);
    const Vec3 eye = cleo->transform().position() + Vec3(0, 1.6f, 0);
    // The eye is 1.6 above the feet, as high as the Head child, and the wood lies two units ahead
    // along z, straight in the line of the look direction used below.
    FourWoodAt(eye + Vec3(0, 0, 2));
    TickAll(5);
    ASSERT_EQ(WorldItems(*client, "Wood"), 1u);
    On(*client, [&] { cleo->Interactive(eye, {0, 0, 1}); });
    TickAll(5);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 4);
    // The item must be gone in both worlds. If it stayed in either one, the same four units could
    // be taken again.
    EXPECT_EQ(WorldItems(*client, "Wood"), 0u);
    EXPECT_EQ(WorldItems(*host, "Wood"), 0u);
}

// The client has a copy of Hana's character but does not own it. The message count has to stay
// equal, which shows that the attempt ends on the client and is not merely refused by the server.
TEST_F(Trading, InteractionThroughSomebodyElsesCharacterDoesNothingAtAll) {
    CharacterSystem* hana = Named(*client, "Hana");
    ASSERT_NE(hana, nullptr);
    const Vec3 eye = hana->transform().position() + Vec3(0, 1.6f, 0);
    FourWoodAt(eye + Vec3(0, 0, 2));
    TickAll(5);
    const uint64_t before = CommandsSent();
    On(*client, [&] { hana->Interactive(eye, {0, 0, 1}); });
    TickAll(5);
    EXPECT_EQ(CommandsSent(), before);
    EXPECT_EQ(WorldItems(*host, "Wood"), 1u);
    // Hana's inventory is read on the host, because that is where a pick-up wrongly credited to
    // her would show.
    EXPECT_EQ(Inv(Named(*host, "Hana")).GetItemNum(Entry(*host, 1)), 0);
}

TEST_F(Trading, APickUpWithNoRoomLosesNoUnitAndSaysSo) {
    On(*client, [&] {
        Mine().Limited = true;
        // The limit is set on the client's copy alone, so it is the client that finds no room for
        // the wood. The units must then go back into the world, which is why this test waits
        // longer than the other pick-ups.
        Mine().LimitedSlot = 1;  // the food fills it
    });
    LogCapture log(*client);
    CharacterSystem* cleo = Playing(*client);
    const Vec3 eye = cleo->transform().position() + Vec3(0, 1.6f, 0);
    FourWoodAt(eye + Vec3(0, 0, 2));
    TickAll(5);
    On(*client, [&] { cleo->Interactive(eye, {0, 0, 1}); });
    TickAll(10);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 0);
    EXPECT_TRUE(log.Contains(CharacterSystem::kInventoryFull));
    // The units lie in the world again, all four.
    int32_t lying = 0;
    // Units are added up, not objects, so the check holds however the returned wood is split.
    for (ItemData* d : host->FindObjectsOfType<ItemData>())
        if (d->ItemName == "Wood" && d->object().GetComponent<net::NetworkIdentity>()) lying += d->Quantity.get();
    EXPECT_EQ(lying, 4);
}

// Whoever opens the box first holds it while near. The second is turned away with a message, and
// the box is freed by distance and not by an explicit close.
TEST_F(Trading, ABoxTradesWithOneCharacterAtATime) {
    SceneObject* box = nullptr;
    On(*host, [&] { box = Net(*host).RequestSpawnObject(TemplateRef{"t/box"}, {0, 0, 5}, QuatIdentity()); });
    ASSERT_NE(box, nullptr);
    TickAll(3);
    CharacterSystem* hana = Named(*host, "Hana");
    CharacterSystem* cleo = Named(*host, "Cleo");
    LogCapture clientLog(*client);
    On(*host, [&] {
        // Hana stands half a unit from the box, near enough to keep it. Both requests fall in the
        // same frame, so their order alone decides who wins.
        hana->transform().SetPosition({0, 0, 5.5f});
        hana->PickupStockCallback(box->GetComponent<TestStocker>());
        cleo->PickupStockCallback(box->GetComponent<TestStocker>());
    });
    TickAll(5);
    auto* boxInv = box->GetComponent<CharacterInventory>();
    EXPECT_EQ(boxInv->PeerTrade.get(), &Inv(hana));
    EXPECT_EQ(Inv(cleo).PeerTrade.get(), nullptr);
    EXPECT_TRUE(clientLog.Contains(CharacterSystem::kBoxInUse));
    // Once the first walks away, the second may open it.
    On(*host, [&] {
        // At z = 20 she is 15 units away from the box. Nothing is called to end her trade; the
        // next request finds her gone and hands the box over.
        hana->transform().SetPosition({0, 0, 20});
        cleo->PickupStockCallback(box->GetComponent<TestStocker>());
    });
    TickAll(5);
    EXPECT_EQ(boxInv->PeerTrade.get(), &Inv(cleo));
    SceneObject* boxOnClient = nullptr;
    for (auto* s : client->FindObjectsOfType<TestStocker>()) boxOnClient = &s->object();
    ASSERT_NE(boxOnClient, nullptr);
    // Cleo asked twice but was let in once. A count of 2 would mean that the refused request had
    // opened the box on the client too.
    EXPECT_EQ(boxOnClient->GetComponent<TestStocker>()->opened, 1);
    // The link is resolved within each world: on the client it points at the client's copy of the
    // box, not at the host's object.
    EXPECT_EQ(Mine().PeerTrade.get(), boxOnClient->GetComponent<CharacterInventory>());
}

TEST_F(Trading, MovingUnitsIntoTheBoxAndBackKeepsEveryUnit) {
    SceneObject* box = nullptr;
    On(*host, [&] { box = Net(*host).RequestSpawnObject(TemplateRef{"t/box"}, {0, 0, 5}, QuatIdentity()); });
    TickAll(3);
    On(*host, [&] { Named(*host, "Cleo")->PickupStockCallback(box->GetComponent<TestStocker>()); });
    TickAll(5);
    CharacterInventory& mine = Mine();
    ItemCollector* food = mine.Slot(0);
    ASSERT_NE(food, nullptr);
    On(*client, [&] {
        // The call with Sync sends the units to the trade partner through the server, and the
        // plain one changes the owner's own slot. Adding comes first because it reads the slot
        // that the removal then shrinks from 5 to 2.
        mine.AddItemByCollectorSync(food, 3, -1);
        mine.RemoveItemByCollector(food, 3);
    });
    TickAll(5);
    auto* boxInv = box->GetComponent<CharacterInventory>();
    // The box is read on the host, whose copy is the one that counts. The sum 3 + 2 shows that no
    // unit was lost or doubled.
    EXPECT_EQ(boxInv->GetItemNum(Entry(*host, 0)), 3);
    EXPECT_EQ(mine.GetItemNum(Entry(*client, 0)), 2);
    // Back again: the client names the box's slot by its place in its copy of the box.
    CharacterInventory* boxCopy = mine.PeerTrade.get();
    ASSERT_NE(boxCopy, nullptr);
    On(*client, [&] {
        // The client's copy of the box is filled by hand, so that there is a slot to name in the
        // request.
        boxCopy->AddItemByItemData(Entry(*client, 0), 3, -1, -1);  // the box's contents as published
        ItemCollector* inBox = boxCopy->Slot(0);
        // The units are added before they are removed, since removing all three empties the box's
        // slot that the pointer refers to. Afterwards the box is back at 0 and the player at 5.
        mine.AddItemByCollector(inBox, 3);
        mine.RemoveItemByCollectorSync(inBox, 3);
    });
    TickAll(5);
    EXPECT_EQ(boxInv->GetItemNum(Entry(*host, 0)), 0);
    EXPECT_EQ(mine.GetItemNum(Entry(*client, 0)), 5);
}

// This is the upper bound for the inventory text. Anyone who raises kMaxSlots or adds a column
// must keep the result within the wire's string limit, or a full inventory could no longer be
// sent.
TEST_F(Trading, TheLargestInventorysTextTravelsWhole) {
    CharacterInventory& onHost = MineOnHost();
    std::string text;
    On(*host, [&] {
        // Every slot with the longest numbers a slot can hold.
        CharacterInventory& scratch = Inv(Named(*host, "Hana"));
        scratch.RemoveAllItem();
        // Item 2 takes a slot per unit, so asking for kMaxSlots units fills all slots. INT32_MIN
        // is the longest 32-bit number in text, with eleven characters including the sign.
        ASSERT_TRUE(scratch.AddItemByItemDataNoLimit(Entry(*host, 2), int32_t(CharacterInventory::kMaxSlots),
                                                     INT32_MIN, INT32_MIN));
        for (size_t i = 0; i < scratch.Items.size(); ++i) scratch.Items[i]->Shortcut = INT32_MIN;
        text = scratch.GetItemDataText();
        // Even the call without a limit stops at kMaxSlots; one more unit is refused.
        EXPECT_FALSE(scratch.AddItemByItemDataNoLimit(Entry(*host, 2), 1, -1, -1));
        Named(*host, "Cleo")->Target(&CharacterSystem::TargetReciveItemBackpack, text);
    });
    (void)onHost;
    // The text is already sent but not yet received, as no tick has run. Clearing the starter food
    // now leaves room for all the slots that arrive.
    On(*client, [&] { Mine().RemoveAllItem(); });
    TickAll(5);
    EXPECT_LE(text.size(), net::WireLimits{}.maxStringBytes);
    ASSERT_EQ(Mine().Items.size(), CharacterInventory::kMaxSlots);
    // The last slot is the first to suffer if the text is cut short, so its tag shows that the end
    // arrived intact.
    EXPECT_EQ(Mine().Items.back()->NumTag, INT32_MIN);
}

TEST_F(Trading, TheDropKeyPutsTheHeldSlotIntoTheWorldWhole) {
    auto& keys = Playing(*client)->object().AddComponent<InventoryKeys>();
    // No amount is given: the whole slot goes, so all five units of food leave together, unlike
    // the partial drop above.
    On(*client, [&] { EXPECT_TRUE(keys.DropHeldOrFirst()); });
    TickAll(5);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 0)), 0);
    int32_t lying = 0;
    for (ItemData* d : host->FindObjectsOfType<ItemData>())
        if (d->ItemName == "Canned Food" && d->object().GetComponent<net::NetworkIdentity>()) lying += d->Quantity.get();
    EXPECT_EQ(lying, 5);
    On(*client, [&] { EXPECT_FALSE(keys.DropHeldOrFirst()); });  // nothing left
}

// Two refusals at different ends. A command through an inventory the client does not own fails
// before sending, while the chat line goes through her own character and must be rejected by the
// server for the name it carries.
TEST_F(Trading, RequestsThroughSomebodyElsesInventoryOrNameAreRefused) {
    CharacterInventory& hanasCopy = Inv(Named(*client, "Hana"));
    LogCapture clientLog(*client);
    LogCapture hostLog(*host);
    const uint64_t before = CommandsSent();
    On(*client, [&] {
        // The request asks for 50 units of food from Hana's inventory, far more than she has; none
        // may appear in the world.
        EXPECT_FALSE(hanasCopy.Command(&CharacterInventory::CmdDropitem, std::string("KD0"), -1, 50, Vec3(0.0f),
                                       QuatIdentity()));
        // A chat line that names another player is dropped by the server.
        Playing(*client)->Command(&CharacterSystem::CmdSendMessage, std::string("<color=yellow>Hana : </color>hi"));
    });
    TickAll(5);
    EXPECT_TRUE(clientLog.Contains("does not own"));
    EXPECT_EQ(CommandsSent() - before, 1u);  // only the chat line left
    EXPECT_EQ(WorldItems(*host, "Canned Food"), 0u);
    EXPECT_TRUE(hostLog.Contains("CmdSendMessage"));
}

// A level with wood placed in its scene file (not spawned at run time), hosted by a server that
// plays no character of its own, as `vantor-server` does, or by a player's host.
struct SceneItems : Trading {
    // The server's own connection asks for no character.
    class NoOwnCharacter : public WorldSystem {
    public:
        explicit NoOwnCharacter(World& w) : w_(w) {}
        // The flag is cleared at the start of each frame because the connector appears some time
        // after hosting begins. On the server's world only its own connection is the local player,
        // so the client's connector keeps AutoSpawn and still gets a character.
        void BeginFrame() override {
            for (PlayerConnector* c : w_.FindObjectsOfType<PlayerConnector>())
                if (c->isLocalPlayer()) c->AutoSpawn = false;
        }

    private:
        World& w_;
    };
    // The usual setup is switched off because the test calls Start itself, once for each kind of
    // server.
    void SetUp() override {}
    void Start(bool dedicated) {
        // Each run gets its own hub, so the second session cannot meet peers of the first.
        hub = net::MemoryHub::Create();
        PlayerSession::SetUp();
        TypeOf<TestStocker>();
        host = &Trader("server");
        client = &Trader("client");
        // Both worlds define the level under the same name, since each peer loads it for itself.
        // The wood comes from the scene on both sides and has to be matched up, not spawned.
        for (World* w : {host, client}) {
            World::Scope s(*w);
            w->templates().DefineScene("lvl_w", R"({"objects": [
                {"name": "Boot", "components": [{"type": "VantorManager", "GameKeyVersion": "test_build"}]},
                {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": )" +
                                                     std::string(testing::kCatalogueList) + R"(}]},
                {"name": "Characters", "components": [{"type": "CharacterManager", "CharacterPresets": [
                    {"CharacterPrefab": "t/hero", "Name": "Hero"}]}]},
                {"name": "Players", "components": [{"type": "PlayerManager"}]},
                {"name": "Save", "components": [{"type": "PlayerSave"}]},
                {"name": "S0", "position": [0, 0, 5], "components": [{"type": "PlayerSpawner"}]},
                {"name": "LyingWood", "template": "t/wood", "position": [0, 1.6, 7]}
            ]})");
        }
        // The system has to be in place before hosting starts, or the server's own connection
        // could ask for a character first.
        if (dedicated) host->AddSystem<NoOwnCharacter>(*host);
        Host(*host, "Hana", "lvl_w");
        TickAll(3);
        Join(*client, "Cleo");
        // The wait is for the client alone, because a dedicated server has no character that could
        // start playing.
        ASSERT_TRUE(UntilPlaying(*client));
        TickAll(10);
    }
};

TEST_F(SceneItems, AClientPicksUpWoodPlacedInTheLevelFromADedicatedServerOrAHost) {
    for (const bool dedicated : {true, false}) {
        SCOPED_TRACE(dedicated ? "dedicated server" : "player's host");
        // A failed ASSERT inside Start would end just that function; this wrapper ends the test as
        // well, before null or half-joined peers are used.
        ASSERT_NO_FATAL_FAILURE(Start(dedicated));
        ASSERT_EQ(WorldItems(*client, "Wood"), 1u);
        CharacterSystem* cleo = Playing(*client);
        const Vec3 eye = cleo->transform().position() + Vec3(0, 1.6f, 0);
        const Vec3 wood = client->FindObjectOfType<ItemData>()->transform().position();
        // The look direction is worked out from where the wood and the character really are, so
        // the ray still hits if the character did not come to stand exactly on the spawn point.
        On(*client, [&] { cleo->Interactive(eye, glm::normalize(wood - eye)); });
        TickAll(5);
        EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 1);
        EXPECT_EQ(WorldItems(*client, "Wood"), 0u);
        EXPECT_EQ(WorldItems(*host, "Wood"), 0u);
        // The session is closed by hand so that the second round starts fresh. The test framework
        // calls TearDown once more at the end, so it must bear being run on a session that is
        // already closed.
        TearDown();
    }
}

}  // namespace
}  // namespace vantor::game
