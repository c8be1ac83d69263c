// Nothing duplicates through items: world items and bags deliver once, box commands and drops
// from a hostile client are refused and audited and change nothing, on a host with clients that
// joined through the player connection.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <limits>

#include "engine/log.h"
#include "engine/text.h"
#include "game/characters/character_system.h"
#include "game/items/character_inventory.h"
#include "game/items/holdings_rules.h"
#include "game/items/item_backpack.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/storage.h"
#include "game/session/player_fixture.h"
#include "net/network_identity.h"
#include "physics/collider.h"

namespace vantor::game {
namespace {

// Peer runs this before its world hosts or joins. The hero's starter stack of 5 food is the base
// for later counts: 5 - 3 = 2 after a drop or a trade, 5 + 1 = 6 after a purchase, and a drop of 6
// asks for one too many.
void DefineLevelThings(World& w) {
    auto& t = w.templates();
    t.Define("t/hero", R"({"name": "Hero", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 0.9, 0], "height": 1.8, "radius": 0.35},
        {"type": "CharacterSystem", "HP": 100, "HPmax": 100, "DestroyOnDead": false},
        {"type": "FPSRayActive"},
        {"type": "CharacterInventory", "DefaultHand": "t/hands", "FPSItemView": "Camera/View",
         "StarterItems": [{"item": "t/food", "Num": 5}]}],
        "children": [{"name": "Camera", "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
    t.Define("t/wood", R"({"name": "Wood", "components": [{"type": "NetworkIdentity"},
        {"type": "BoxCollider", "size": [0.4, 0.4, 0.4]}, {"type": "ItemData", "ItemName": "Wood", "Stack": true}]})");
    t.Define("t/bag", R"({"name": "Bag", "components": [{"type": "NetworkIdentity"},
        {"type": "BoxCollider", "size": [0.4, 0.4, 0.4]}, {"type": "ItemBackpack", "ItemName": "Bag"}]})");
    t.Define("t/stockbox", R"({"name": "StockBox", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterInventory"}, {"type": "ItemStocker"}]})");
    // Besides its own distance limit, the trader differs from the stock box by the ItemShop next
    // to its stocker; the tests expect such a stocker to be no trade box.
    t.Define("t/trader", R"({"name": "Trader", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterInventory"}, {"type": "ItemStocker", "DistanceLimit": 3.0},
        {"type": "ItemShop", "Items": ["t/food"]}]})");
    // The floor is made before the level loads, so it has to be kept across the load. It is 1 high
    // and centred at -0.5, which puts its top at y = 0.
    SceneObject& ground = w.CreateObject("Floor");
    w.DontDestroyOnLoad(ground);
    ground.transform().SetPosition({0, -0.5f, 0});
    ground.AddComponent<physics::BoxCollider>().size = {200, 1, 200};
}

// Runs a host played by Hana and a joined client played by Cleo as two worlds in one process.
// Tests queue commands inside the client's world, tick all the worlds so that packets travel, then
// compare the host's state with the client's. A result read without ticking first still shows the
// state before the command.
struct Integrity : testing::PlayerSession {
    World* host = nullptr;
    World* client = nullptr;
    SceneObject* box = nullptr;  // on the host

    void SetUp() override {
        PlayerSession::SetUp();
        host = &Peer("host");
        client = &Peer("client");
        Host(*host, "Hana");
        TickAll(3);
        Join(*client, "Cleo");
        ASSERT_TRUE(UntilPlaying(*client));
        ASSERT_TRUE(UntilPlaying(*host));
        TickAll(10);
    }
    World& Peer(const std::string& name) {
        World& w = Player(name);
        World::Scope s(w);
        DefineLevelThings(w);
        // Host and client register the same templates, because a spawn on the host has to be built
        // again on the client.
        for (const char* t : {"t/stockbox", "t/trader", "t/bag"}) Net(w).AddSpawnableTemplate(TemplateRef{t});
        return w;
    }
    template <class F>
    void On(World& w, F&& fn) {
        // The scope lasts until fn returns, so fn acts for the world w and the caller's code after
        // it does not.
        World::Scope s(w);
        fn();
    }
    static CharacterInventory& Inv(CharacterSystem* c) { return *c->object().GetComponent<CharacterInventory>(); }
    CharacterInventory& Mine() { return Inv(Playing(*client)); }
    // This is the server's copy of Cleo's inventory. Its ServerHoldings is the record that puts
    // and drops are checked against, which is separate from the slots that Mine() shows on her own
    // device.
    CharacterInventory& MineOnHost() { return Inv(Named(*host, "Cleo")); }
    // Each world has its own ItemManager and entries, so an inventory is asked with the entry of
    // the world it lives in: Entry(*client, 1) for Mine(), Entry(*host, 1) for the box on the
    // host.
    static ItemData* Entry(World& w, int i) { return w.FindObjectOfType<ItemManager>()->GetItem(i); }
    // Builds the id from the place in the catalogue: in these tests 0 is food, 1 is wood and 2 is
    // the rifle.
    static std::string Id(int i) { return "KD" + std::to_string(i); }
    Vec3 CleoOnHost() { return Named(*host, "Cleo")->transform().position(); }

    // A box beside Cleo holding 8 wood and a rifle, open for her when `open`.
    CharacterInventory& BoxBeside(bool open, const char* tmpl = "t/stockbox") {
        On(*host, [&] {
            box = Net(*host).RequestSpawnObject(TemplateRef{tmpl}, CleoOnHost() + Vec3(1, 0, 0), QuatIdentity());
            auto* inv = box->GetComponent<CharacterInventory>();
            // The order of the two adds fixes the slots that the commands below name by number:
            // slot 0 holds the 8 wood, slot 1 the rifle with its 30, and there is no slot 7.
            inv->AddItemByItemData(Entry(*host, 1), 8, -1, -1);
            inv->AddItemByItemData(Entry(*host, 2), 1, 30, -1);
        });
        // The client needs its own copy of the box and its contents before the box is opened for
        // her.
        TickAll(3);
        if (open) {
            // Opens the box on the server directly, so no view ray has to hit it. Without this
            // step the server has no open box for Cleo and refuses her box commands.
            On(*host, [&] { Named(*host, "Cleo")->PickupStockCallback(box->GetComponent<ItemStocker>()); });
            TickAll(3);
        }
        return *box->GetComponent<CharacterInventory>();
    }
    // Counts the objects with this name that have a network identity, which leaves out item data
    // on purely local objects. The optional total of units is cleared first, so it reads 0 when
    // nothing is found. Objects and units differ: one object can carry 3 wood.
    static size_t Lying(World& w, const std::string& name, int32_t* units = nullptr) {
        size_t n = 0;
        if (units) *units = 0;
        for (ItemData* d : w.FindObjectsOfType<ItemData>())
            if (d->ItemName == name && d->object().GetComponent<net::NetworkIdentity>()) {
                ++n;
                if (units) *units += d->Quantity.get();
            }
        return n;
    }
    int32_t LyingUnits(const std::string& name) {
        int32_t u = 0;
        Lying(*host, name, &u);
        return u;
    }
    // What Cleo's device holds, as a text.
    std::string Holds() { return Mine().GetItemDataText(); }
};

// ---- pick-ups ----

TEST_F(Integrity, AWorldItemPickedThreeTimesInOnePacketDeliversItsUnitsOnce) {
    CharacterSystem* cleo = Playing(*client);
    const Vec3 eye = cleo->transform().position() + Vec3(0, 1.6f, 0);
    On(*host, [&] {
        // One object carries 3 units and lies 2 m along +Z at eye height, right on the ray that
        // the commands below send.
        Net(*host).RequestSpawnItem(*host->FindObjectOfType<ItemManager>()->TemplateOf(1), -1, 3, eye + Vec3(0, 0, 2),
                                    QuatIdentity());
    });
    TickAll(5);
    ASSERT_EQ(Lying(*client, "Wood"), 1u);
    On(*client, [&] {
        // No tick comes between the three commands, so the server handles them together. An item
        // that was merely marked for removal at the end of the frame could answer all three and
        // give 9 units.
        for (int i = 0; i < 3; ++i) cleo->Command(&CharacterSystem::CmdInteractive, eye, Vec3(0, 0, 1));
    });
    TickAll(8);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 3);
    EXPECT_EQ(Lying(*host, "Wood"), 0u);
    // The server's record has to rise by the same 3 units as the client's inventory, or a later
    // drop of this wood would be judged by a wrong number.
    EXPECT_EQ(MineOnHost().ServerHoldings().Units(Id(1)), 3);
}

TEST_F(Integrity, TwoClientsPickingOneItemAtTheSameInstantGetItOnceBetweenThem) {
    World& other = Peer("other");
    Join(other, "Lea");
    ASSERT_TRUE(UntilPlaying(other));
    TickAll(10);
    CharacterSystem* cleo = Playing(*client);
    CharacterSystem* lea = Playing(other);
    const Vec3 a = cleo->transform().position() + Vec3(0, 1.6f, 0);
    const Vec3 b = lea->transform().position() + Vec3(0, 1.6f, 0);
    // The wood lies between them, two metres from each eye along the line joining them or,
    // when they stand apart, in front of Cleo where Lea's ray crosses it too.
    const Vec3 wood = glm::distance(a, b) > 0.5f ? (a + b) * 0.5f : a + Vec3(0, 0, 2);
    On(*host, [&] {
        Net(*host).RequestSpawnItem(*host->FindObjectOfType<ItemManager>()->TemplateOf(1), -1, 4, wood,
                                    QuatIdentity());
    });
    TickAll(5);
    // The direction has a length to normalize in both cases: with the eyes more than 0.5 m apart
    // the midpoint is over 0.25 m from each, and otherwise the wood lies 2 m in front of Cleo.
    On(*client, [&] { cleo->Command(&CharacterSystem::CmdInteractive, a, glm::normalize(wood - a)); });
    On(other, [&] { lea->Command(&CharacterSystem::CmdInteractive, b, glm::normalize(wood - b)); });
    TickAll(8);
    // Which of the two wins is left open. The sum has to be 4: 8 would mean that both got the
    // stack, 0 that it was lost between them.
    const int32_t got = Mine().GetItemNum(Entry(*client, 1)) + Inv(lea).GetItemNum(Entry(other, 1));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(Lying(*host, "Wood"), 0u);
}

TEST_F(Integrity, ABagPickedRepeatedlyGivesEachItemOnce) {
    CharacterSystem* cleo = Playing(*client);
    const Vec3 eye = cleo->transform().position() + Vec3(0, 1.6f, 0);
    On(*host, [&] {
        // The lists pair up by place: 3 of KD1, 2 of KD5, and 1 of KD2 that keeps its value of 12.
        Net(*host).RequestSpawnBackpack(TemplateRef{"t/bag"}, "KD1,KD5,KD2,|3,2,1,|-1,-1,12,|-1,-1,-1,",
                                        eye + Vec3(0, 0, 2), QuatIdentity());
    });
    TickAll(5);
    // Three in one packet, then more in later frames while the bag may still be going.
    On(*client, [&] {
        for (int i = 0; i < 3; ++i) cleo->Command(&CharacterSystem::CmdInteractive, eye, Vec3(0, 0, 1));
    });
    // A single tick puts the fourth command in a later frame than the first three, so the guard
    // has to hold across frames as well as within one packet.
    TickAll(1);
    On(*client, [&] { cleo->Command(&CharacterSystem::CmdInteractive, eye, Vec3(0, 0, 1)); });
    TickAll(8);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 3);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 5)), 2);
    int rifles = 0;
    // Adds up Num over the slots that hold a rifle, so a second one shows whether it took a slot
    // of its own or raised the number in the first. Empty slots have no Item and are skipped.
    for (const auto& s : Mine().Items) rifles += s->Item && s->Item->ItemID == Id(2) ? s->Num : 0;
    EXPECT_EQ(rifles, 1);
    EXPECT_EQ(Lying(*host, "Bag"), 0u);
}

TEST_F(Integrity, AnItemTakenOnceIgnoresEveryLaterPickUpOnTheServer) {
    CharacterSystem* cleo = Named(*host, "Cleo");
    ItemData* wood = nullptr;
    On(*host, [&] {
        SceneObject* o = Net(*host).RequestSpawnItem(*host->FindObjectOfType<ItemManager>()->TemplateOf(1), -1, 2,
                                                     CleoOnHost() + Vec3(0, 1, 2), QuatIdentity());
        wood = o->GetComponent<ItemData>();
        // Calls the server's pick-up directly, without a ray or a command. The first call marks
        // the item as taken at once, and that mark is what turns away the next two calls while the
        // object still exists in the same frame.
        wood->Pickup(cleo);
        EXPECT_TRUE(wood->taken());
        wood->Pickup(cleo);
        // The mark belongs to the item and not to the character, so another player gets nothing
        // either.
        wood->Pickup(Named(*host, "Hana"));
    });
    TickAll(8);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 1)), 2);
    EXPECT_EQ(Inv(Named(*host, "Hana")).GetItemNum(Entry(*host, 1)), 0);
}

// ---- boxes ----

TEST_F(Integrity, HostileBoxCommandsChangeNothingAndAreAudited) {
    // One refused command: how the box is prepared, what the client sends and what the host's log
    // must say about it.
    struct Case {
        const char* name;
        bool open;
        const char* box;
        // May be null, in which case the box stays beside Cleo as BoxBeside left it.
        std::function<void(Integrity&)> setup;  // on the host, before the command
        std::function<void(CharacterInventory&)> send;
        // Alternatives are parted by '|' and one match is enough. A box moved 45 m away may be
        // refused for its distance or, if the server has closed it by then, because no box is
        // open.
        const char* audit;
    };
    // Where a request breaks several rules, the expected text shows which check speaks first:
    // 1,000,000 wood is also more than Cleo holds, yet the answer names the stack limit.
    const std::vector<Case> cases = {
        {"take 8 wood from 45 m", true, "t/stockbox",
         [](Integrity& t) { t.box->transform().SetPosition(t.CleoOnHost() + Vec3(45, 0, 0)); },
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, 8); },
         "out of the box's reach|no box is open"},
        {"put wood into a box 45 m away", true, "t/stockbox",
         [](Integrity& t) { t.box->transform().SetPosition(t.CleoOnHost() + Vec3(45, 0, 0)); },
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdAddItemSync, Id(1), 2, -1, -1); },
         "CmdAddItemSync"},
        {"take from a box never opened", false, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, 8); }, "no box is open"},
        {"write 1,000,000 wood", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdAddItemSync, Id(1), 1000000, -1, -1); },
         "above the stack limit"},
        {"put 99 rifles nobody holds", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdAddItemSync, Id(2), 99, 30, -1); },
         "does not hold 99 x KD2"},
        {"put wood nobody holds", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdAddItemSync, Id(1), 5, -1, -1); },
         "does not hold 5 x KD1"},
        {"take 0 units", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, 0); }, "below 1"},
        {"put -5 units", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdAddItemSync, Id(0), -5, -1, -1); }, "below 1"},
        {"take from a slot the box lacks", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 7, 1); }, "no slot 7"},
        {"overwrite a slot with 99 rifles", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdPutCollector, Id(2), 0, 99, 30); },
         "that no slot of the box gave up"},
        {"overwrite a slot with 1,000,000 wood", true, "t/stockbox", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdPutCollector, Id(1), 1, 1000000, -1); },
         "above the stack limit"},
        {"drag the trader's stock out", true, "t/trader", nullptr,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, 8); },
         "the trader's stock is not a box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharacterInventory& inBox = BoxBeside(c.open, c.box);
        if (c.setup) On(*host, [&] { c.setup(*this); });
        // Lets the server act on the moved box before the state is recorded, so that a change seen
        // afterwards comes from the command.
        TickAll(2);
        const std::string before = inBox.GetItemDataText();
        const std::string held = Holds();
        // The capture starts after the box is set up, so log lines from the preparation cannot
        // pass for the expected audit.
        LogCapture audit(*host);
        On(*client, [&] { c.send(Mine()); });
        TickAll(6);
        EXPECT_EQ(inBox.GetItemDataText(), before);
        EXPECT_EQ(Holds(), held);
        // A refused take or put must not spill its units on the ground either; the box and the
        // inventory alone would not show that.
        EXPECT_EQ(Lying(*host, "Wood") + Lying(*host, "Rifle") + Lying(*host, "Canned Food"), 0u);
        bool said = false;
        for (const std::string& a : Split(c.audit, '|')) said = said || audit.Contains(a);
        EXPECT_TRUE(said) << "audit lacks: " << c.audit;
        // Removes this case's box on the network and ticks, so the next case starts with one box
        // and not a growing row of them.
        On(*host, [&] { net::NetworkDestroy(*box); });
        TickAll(2);
    }
}

TEST_F(Integrity, UnitsPutIntoABoxLeaveTheSendersRecordSoTheyCannotBeStoredOrDroppedTwice) {
    CharacterInventory& inBox = BoxBeside(true);
    LogCapture audit(*host);
    On(*client, [&] {
        // The declaration goes first, so the record holds 5 food when the puts arrive. The
        // client's own slots are left alone here, as they would be if she kept sending units she
        // had already given away.
        Mine().DeclareItems();  // 5 food
        for (int i = 0; i < 2; ++i) Mine().Command(&CharacterInventory::CmdAddItemSync, Id(0), 5, -1, -1);
        // The first put uses up all 5 units. The second put and this drop then ask for 5 of 0,
        // which makes the two audit lines counted below.
        Mine().Command(&CharacterInventory::CmdDropitem, Id(0), -1, 5, Playing(*client)->transform().position(),
                       QuatIdentity());
    });
    TickAll(6);
    EXPECT_EQ(inBox.GetItemNum(Entry(*host, 0)), 5);
    EXPECT_EQ(LyingUnits("Canned Food"), 0);
    EXPECT_EQ(audit.Count("does not hold 5 x KD0"), 2u);
    EXPECT_EQ(MineOnHost().ServerHoldings().Units(Id(0)), 0);
}

TEST_F(Integrity, TwoSlotsOfABoxTradePlacesAndNothingIsWritten) {
    CharacterInventory& inBox = BoxBeside(true);
    On(*client, [&] {
        // The screen's swap of the box's two slots: each receives the other's contents.
        Mine().Command(&CharacterInventory::CmdPutCollector, Id(2), 0, 1, 30);
        // One half alone would double the rifle and lose the wood. Together they leave the totals
        // as they were, 8 wood and one rifle, which sets them apart from a put of units that no
        // slot gave up.
        Mine().Command(&CharacterInventory::CmdPutCollector, Id(1), 1, 8, -1);
    });
    TickAll(6);
    EXPECT_EQ(inBox.GetItemDataText(), "KD2,KD1,|1,8,|30,-1,|-1,-1,");
}

TEST_F(Integrity, AnHonestTradeWithABoxKeepsEveryUnitAndAWalkAwayLosesNone) {
    CharacterInventory& inBox = BoxBeside(true);
    // Opening the box has paired Cleo's inventory with the client's copy of it. MoveToBox works on
    // that copy, while the counts are checked on the host's box.
    CharacterInventory* boxCopy = Mine().PeerTrade.get();
    ASSERT_NE(boxCopy, nullptr);
    ItemCollector* food = Mine().Slot(0);
    ASSERT_NE(food, nullptr);
    // Moves 3 of the 5 starter food: the host's box ends with 3 and Cleo with 2, still 5 in all.
    On(*client, [&] { EXPECT_TRUE(trade::MoveToBox(Mine(), *boxCopy, food, 3)); });
    TickAll(6);
    EXPECT_EQ(inBox.GetItemNum(Entry(*host, 0)), 3);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 0)), 2);
    // The server has the box away when the next two units arrive: they come back.
    On(*host, [&] { box->transform().SetPosition(CleoOnHost() + Vec3(30, 0, 0)); });
    On(*client, [&] {
        // These are the two halves of a move to the box: send the units, then take them from the
        // slot. The sending has to come first, because removing 2 of 2 leaves nothing in the slot
        // to describe.
        Mine().AddItemByCollectorSync(Mine().Slot(0), 2, -1);
        Mine().RemoveItemByCollector(Mine().Slot(0), 2);
    });
    TickAll(8);
    EXPECT_EQ(inBox.GetItemNum(Entry(*host, 0)), 3);
    // Cleo had 0 after the removal, so the 2 seen here are the units that the server sent back.
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 0)), 2);
}

TEST_F(Integrity, ATradersShopOpensWithoutItsStockBecomingABox) {
    CharacterInventory& stock = BoxBeside(true, "t/trader");
    ItemStocker* onClient = nullptr;
    // There is one stocker in the client's world, the trader's, so the last one found is the one
    // wanted.
    for (ItemStocker* s : client->FindObjectsOfType<ItemStocker>()) onClient = s;
    ASSERT_NE(onClient, nullptr);
    EXPECT_FALSE(onClient->IsTradeBox());
    EXPECT_EQ(onClient->characterTemp.get(), Playing(*client));  // the shop shows
    EXPECT_EQ(Mine().PeerTrade.get(), nullptr);                  // nothing to drag from
    EXPECT_EQ(ItemStocker::OpenOn(*client), onClient);
    // Buying still adds one unit and charges nothing.
    On(*client, [&] { EXPECT_TRUE(onClient->object().GetComponent<ItemShop>()->Buy(Entry(*client, 0))); });
    // The purchase adds to the 5 starter food, and the 8 wood in the trader's stock stay where
    // they are.
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 0)), 6);
    EXPECT_EQ(stock.GetItemNum(Entry(*host, 1)), 8);
}

// ---- drops ----

TEST_F(Integrity, HostileDropsSpawnNothingAndAreAudited) {
    // One refused drop. The offset is added to the position the client sees for herself, so a zero
    // offset leaves the amount, the id or the record as the reason for refusal.
    struct Case {
        const char* name;
        std::string id;
        int32_t num;
        Vec3 offset;  // from the character's position on the client
        const char* audit;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"1,000,000 rifles", Id(2), 1000000, {0, 0, 0}, "above the stack limit"},
        {"food 500 m away", Id(0), 1, {500, 0, 0}, "out of reach"},
        {"food at a position that is no number", Id(0), 1, {nan, 0, 0}, "non-finite"},
        {"no units", Id(0), 0, {0, 0, 0}, "below 1"},
        {"fewer than none", Id(0), -3, {0, 0, 0}, "below 1"},
        {"an id not in the catalogue", "KD99", 1, {0, 0, 0}, "not in the catalogue"},
        {"more food than held", Id(0), 6, {0, 0, 0}, "does not hold 6 x KD0"},
        {"a rifle never held", Id(2), 1, {0, 0, 0}, "does not hold 1 x KD2"},
    };
    // Puts the 5 food on the server's record, so that asking for 6 fails by one unit and the cases
    // with a single food fail for their position.
    On(*client, [&] { Mine().DeclareItems(); });
    TickAll(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string held = Holds();
        LogCapture audit(*host);
        On(*client, [&] {
            Mine().Command(&CharacterInventory::CmdDropitem, c.id, -1, c.num,
                           Playing(*client)->transform().position() + c.offset, QuatIdentity());
        });
        TickAll(5);
        EXPECT_EQ(Holds(), held);
        EXPECT_EQ(Lying(*host, "Canned Food") + Lying(*host, "Rifle"), 0u);
        EXPECT_TRUE(audit.Contains(c.audit)) << "audit lacks: " << c.audit;
    }
    // None of the refused drops may take from the record, including those that named food Cleo
    // really holds.
    EXPECT_EQ(MineOnHost().ServerHoldings().Units(Id(0)), 5);
}

// Refused item commands take from the connection's refusal budget: a flood of them is capped,
// written as a bounded number of lines, and closes the sender's connection.
TEST_F(Integrity, TwoHundredDropsInOnePacketAreCappedTheirAuditLinesBoundedAndTheSenderClosed) {
    On(*client, [&] {
        // Cleo holds and declares 200 wood, one for each drop, so a refusal has to come from the
        // rate of the drops and not from a lack of units.
        Mine().AddItemByItemData(Entry(*client, 1), 200, -1, -1);
        Mine().DeclareItems();
        for (int i = 0; i < 200; ++i)
            Mine().Command(&CharacterInventory::CmdDropitem, Id(1), -1, 1, Playing(*client)->transform().position(),
                           QuatIdentity());
    });
    LogCapture audit(*host);
    // Counted before the ticks, since the host may close the connection while it works through the
    // packet.
    const size_t peers = Net(*host).connections().size();
    TickAll(6);
    const size_t spawned = Lying(*host, "Wood");
    // At least one drop has to pass, so that the limit does not shut out honest drops, and the
    // upper bound follows the burst that the rules allow.
    EXPECT_GE(spawned, 1u);
    EXPECT_LE(spawned, static_cast<size_t>(holdings::kDropBurst) + 2);
    EXPECT_TRUE(audit.Contains("drops too fast"));
    // 200 commands may leave fewer than 30 lines, so a flood of refusals cannot flood the log as
    // well.
    EXPECT_LT(audit.Count("CmdDropitem for"), 30u);  // not one line per refused drop
    // Exactly one connection goes: the sender is closed and nobody else with her.
    EXPECT_TRUE(TickUntil([&] { return Net(*host).connections().size() == peers - 1; }, 120));
    EXPECT_TRUE(audit.Contains("closed after"));
}

// One kind of refused command sent many times over. The name also becomes part of the test's name,
// and the call is the command's name as the audit lines write it.
struct Flood {
    const char* name;
    const char* call;
    bool open;  // a box beside the sender, open for her
    std::function<void(CharacterInventory&)> send;
};
// GoogleTest finds this function through the namespace of Flood and prints the name with it;
// without it the parameter would show up as raw bytes.
void PrintTo(const Flood& f, std::ostream* os) { *os << f.name; }

// Integrity is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second ::testing::Test base.
struct ItemFloods : Integrity, ::testing::WithParamInterface<Flood> {};

TEST_P(ItemFloods, CloseTheSendersConnectionAndChangeNothing) {
    const Flood& f = GetParam();
    // Without a box the pointer stays null, and the comparison of the contents further down is
    // skipped.
    CharacterInventory* inBox = f.open ? &BoxBeside(true) : nullptr;
    const std::string before = inBox ? inBox->GetItemDataText() : std::string();
    const size_t peers = Net(*host).connections().size();
    LogCapture audit(*host);
    On(*client, [&] {
        // All 150 commands leave in one frame, with no tick between them for the host to answer
        // in.
        for (int i = 0; i < 150; ++i) f.send(Mine());
    });
    EXPECT_TRUE(TickUntil([&] { return Net(*host).connections().size() == peers - 1; }, 120)) << f.name;
    EXPECT_TRUE(audit.Contains("closed after")) << f.name;
    // Bounded from both sides: the refusals must be written at least once, yet stay under 30 lines
    // for 150 commands.
    EXPECT_GE(audit.Count(std::string(f.call) + " for"), 1u) << f.name;
    EXPECT_LT(audit.Count(std::string(f.call) + " for"), 30u) << f.name;
    if (inBox) {
        EXPECT_EQ(inBox->GetItemDataText(), before) << f.name;
    }
    EXPECT_EQ(Lying(*host, "Wood") + Lying(*host, "Rifle") + Lying(*host, "Canned Food"), 0u) << f.name;
}

INSTANTIATE_TEST_SUITE_P(
    Integrity, ItemFloods,
    ::testing::Values(
        Flood{"drops of a rifle never held", "CmdDropitem", false,
              [](CharacterInventory& m) {
                  m.Command(&CharacterInventory::CmdDropitem, std::string("KD2"), 30, 1, m.transform().position(),
                            QuatIdentity());
              }},
        Flood{"overwrites of a box slot", "CmdPutCollector", true,
              [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdPutCollector, std::string("KD2"), 0, 99, 30); }},
        Flood{"puts of wood nobody holds", "CmdAddItemSync", true,
              [](CharacterInventory& m) {
                  m.Command(&CharacterInventory::CmdAddItemSync, std::string("KD1"), 5, -1, -1);
              }},
        Flood{"takes from a box never opened", "CmdRemoveItemSync", false,
              [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, 8); }}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest wants plain characters in test names, so "drops of a rifle never held"
        // becomes "drops_of_a_rifle_never_held". The cast to unsigned char is needed because
        // isalnum is undefined for negative values.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Integrity, AnHonestDropSpawnsTheUnitsItRemoved) {
    // DropItem does both halves: it takes 3 of the 5 food from Cleo and asks the server to spawn
    // them.
    On(*client, [&] { EXPECT_TRUE(Mine().DropItem(Entry(*client, 0), 3, -1)); });
    TickAll(6);
    EXPECT_EQ(Mine().GetItemNum(Entry(*client, 0)), 2);
    EXPECT_EQ(LyingUnits("Canned Food"), 3);
    // The record follows the drop without the test declaring anything: 5 - 3 = 2, the same as on
    // Cleo's device.
    EXPECT_EQ(MineOnHost().ServerHoldings().Units(Id(0)), 2);
}

}  // namespace
}  // namespace vantor::game
