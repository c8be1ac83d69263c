// Items that must not duplicate, over real sockets: in-process clients joined to a real
// vantor-server pick one item up many times at once, and send box commands and drops with forged
// arguments; each unit is delivered once, nothing forged moves or spawns, and the server audits.
#include "e2e/e2e_apps.h"
#include "e2e/forged_client.h"
#include "game/items/character_inventory.h"
#include "game/items/item_crafter_manager.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/items/storage.h"
#include "net/network_identity.h"

namespace {

using namespace e2e;
using vantor::Quat;
using vantor::QuatIdentity;
using vantor::Vec3;
using vantor::game::CharacterInventory;
using vantor::game::CharacterSystem;
using vantor::game::ItemData;
using vantor::game::ItemStocker;
using vantor::game::Vantor;

// Tests here act through ForgedClient and judge by two views: what a client's own world shows
// (Holds, Lying, contents of a box) and what the server prints. The static helpers enter the
// client's world through In themselves, so they may be called from outside it or nested inside it.
struct ItemsIntegrityEndToEnd : LevelOnLoopback {
    void SetUp() override { Host("yard"); }

    // Units of an item in the client's own inventory.
    static int Holds(ForgedClient& c, const std::string& id) {
        // Sums over all stacks, so 3 medkits in one slot or in three give the same answer. An
        // empty slot has no Item and is skipped, and a client without a character of its own holds
        // 0.
        return c.In([&] {
            int n = 0;
            if (auto* inv = c.Me<CharacterInventory>())
                for (const auto& s : inv->Items)
                    if (s->Item && s->Item->ItemID == id) n += s->Num;
            return n;
        });
    }
    // World items (or bags) of that name the client sees, and their units.
    static ItemData* Lying(ForgedClient& c, const std::string& name, int* units = nullptr, size_t* count = nullptr) {
        // Both counters are cleared before the search, so a polling caller can reuse the same
        // variables without adding up rounds. The result belongs to that client's world; look it
        // up again after ticking rather than keep it.
        return c.In([&] {
            ItemData* first = nullptr;
            if (units) *units = 0;
            if (count) *count = 0;
            for (ItemData* d : c.world().FindObjectsOfType<ItemData>()) {
                auto* id = d->object().GetComponent<vantor::net::NetworkIdentity>();
                // An object without a network identity, or with net id 0, is passed over even when
                // the name fits.
                if (d->ItemName != name || !id || id->netId() == 0) continue;
                if (!first) first = d;
                if (units) *units += d->Quantity.get();
                if (count) ++*count;
            }
            return first;
        });
    }
    // Goes by no name, unlike Lying, so a forged drop of any kind of item shows up in the count.
    static size_t LyingCount(ForgedClient& c) {
        return c.In([&] {
            size_t n = 0;
            for (ItemData* d : c.world().FindObjectsOfType<ItemData>()) {
                auto* id = d->object().GetComponent<vantor::net::NetworkIdentity>();
                if (id && id->netId() != 0) ++n;
            }
            return n;
        });
    }
    // A point 1.6 m above the character's position. The client must have its character, as Me() is
    // not checked for null here.
    static Vec3 Eye(ForgedClient& c) {
        return c.In([&] { return c.Me()->transform().position() + Vec3(0, 1.6f, 0); });
    }
    // Sends the interaction toward `at` `times` times in one frame (one packet).
    static void Interact(ForgedClient& c, const Vec3& at, int times = 1) {
        // The eye is taken once, so every repeat carries identical arguments, and no tick falls
        // between the sends. `at` must differ from the eye, as a zero vector has no direction to
        // normalise.
        const Vec3 eye = Eye(c);
        c.In([&] {
            for (int i = 0; i < times; ++i)
                c.Me()->Command(&CharacterSystem::CmdInteractive, eye, glm::normalize(at - eye));
            return 0;
        });
    }
    static ItemData* Entry(ForgedClient& c, const std::string& id) {
        // Resolved inside the client's world, so the entry handed to DropItem comes from the same
        // world as the inventory that drops it.
        return c.In([&] { return Vantor::itemManager->GetItemDataByID(id); });
    }
    // The clients of the test: every wait ticks them all, so none falls silent and is dropped.
    std::vector<ForgedClient*> clients;
    // One frame for each client in turn. Each Tick sleeps 5 ms, so a round with two clients takes
    // at least 10 ms of real time.
    void TickClients() {
        for (ForgedClient* c : clients) c->Tick();
    }
    void TickFor(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) TickClients();
    }
    // `done` runs outside any client's world, so it must enter one through In or a helper that
    // does. It is tried before the first tick, so a condition that already holds costs no frame,
    // and once more after the deadline, so the last round still counts.
    bool Until(const std::function<bool()>& done, double seconds = 20) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            TickClients();
        }
        return done();
    }
    // Looks through the server's whole output so far, not just what is new, so a text it printed
    // earlier matches at once.
    bool ServerSaid(const std::string& text, double seconds = 20) {
        return Until([&] { return server.Output().find(text) != std::string::npos; }, seconds);
    }
    // Joins every client, one after the other.
    ::testing::AssertionResult JoinAll(std::vector<std::pair<ForgedClient*, std::pair<std::string, int>>> who) {
        // Join ticks only the client that is joining; those already in stand still until it
        // returns, and the short TickFor then moves them all together before the next one starts.
        for (auto& [c, as] : who) {
            if (!c->Join(port, as.first, as.second))
                return ::testing::AssertionFailure() << as.first << ": " << c->error() << "\n" << server.Output();
            // Added only once joined, because Tick needs the world that Join creates. The pointer
            // is not owned: the client must outlive every later tick of the fixture.
            clients.push_back(c);
            TickFor(0.2);
        }
        TickFor(1.0);
        return ::testing::AssertionSuccess();
    }
};

// Two races over one item: repeats from one client within a frame, then two clients asking in the
// same round. Both compare totals after a wait, so a late second delivery is caught too.
TEST_F(ItemsIntegrityEndToEnd, OneItemPickedThreeTimesInOnePacketOrByTwoClientsAtOnceIsDeliveredOnce) {
    ForgedClient eve, bob;
    ASSERT_TRUE(JoinAll({{&eve, {"Eve", 1}}, {&bob, {"Bob", 1}}}));  // Medics: 3 medkits, 2 food each
    ASSERT_EQ(Holds(eve, "KD2"), 3);

    // Three medkits lie as one item; three pick-ups of it in one packet.
    eve.In([&] { return eve.Me<CharacterInventory>()->DropItem(Entry(eve, "KD2"), 3, -1); });
    int units = 0;
    // Lying runs first and refreshes `units`, so the comparison after it reads this round's sum.
    ASSERT_TRUE(Until([&] { return Lying(eve, "Medkit", &units) != nullptr && units == 3; }))
        << server.Output();
    EXPECT_EQ(Holds(eve, "KD2"), 0);
    // The position is saved while the item still lies there; once it is picked up there is nothing
    // left to aim at.
    const Vec3 medkits = eve.In([&] { return Lying(eve, "Medkit")->transform().position(); });
    Interact(eve, medkits, 3);
    // Waits for both halves of the pick-up, units in the inventory and the item gone from the
    // world. The 1.5 s after it leaves time for the second and third requests to show an effect:
    // delivered each time, 3 medkits would become 9.
    ASSERT_TRUE(Until([&] { return Holds(eve, "KD2") > 0 && !Lying(eve, "Medkit"); })) << server.Output();
    TickFor(1.5);
    EXPECT_EQ(Holds(eve, "KD2"), 3) << "3 medkits picked 3 times in one packet";
    EXPECT_EQ(Lying(bob, "Medkit"), nullptr);

    // Two cans of food; both clients pick them up in the same frame.
    eve.In([&] { return eve.Me<CharacterInventory>()->DropItem(Entry(eve, "KD0"), 2, -1); });
    ASSERT_TRUE(Until([&] { return Lying(bob, "Canned Food") != nullptr && Lying(eve, "Canned Food"); }));
    // Either client may win, so only the sum matters. With 2 cans held between them before, one
    // delivery makes 4 and a double one makes 6.
    const int before = Holds(eve, "KD0") + Holds(bob, "KD0");
    const Vec3 food = eve.In([&] { return Lying(eve, "Canned Food")->transform().position(); });
    Interact(eve, food);
    Interact(bob, food);
    // A fixed wait, not Until: stopping at the first delivery would miss a second one.
    TickFor(3.0);
    EXPECT_EQ(Holds(eve, "KD0") + Holds(bob, "KD0") - before, 2) << "2 cans picked by two clients at once";
    EXPECT_EQ(Lying(eve, "Canned Food"), nullptr);
    EXPECT_EQ(Lying(bob, "Canned Food"), nullptr);
}

// The bag holds several kinds of item, so each kind is counted by itself, and the repeats come
// both within one frame and a moment later.
TEST_F(ItemsIntegrityEndToEnd, ADeathBagPickedRepeatedlyGivesEachItemOnce) {
    ForgedClient ann, bob;
    ASSERT_TRUE(JoinAll({{&ann, {"Ann", 1}}, {&bob, {"Bob", 1}}}));  // Medics: machete, 3 medkits, 2 food
    // Ann fells Bob with axe blows (an attack the server allows any character), one at a time.
    auto bobDead = [&] { return server.Output().find("Bob died") != std::string::npos; };
    // At most 12 blows. Until returns as soon as the death is printed, otherwise it spaces the
    // blows 0.9 s apart, so the loop ends within about 11 s even if Bob survives.
    for (int blow = 0; blow < 12 && !bobDead(); ++blow) {
        const Vec3 eye = Eye(ann);
        // Eye and chest are read afresh for each blow, Bob's from his own world, so the direction
        // still fits if either has moved.
        const Vec3 chest = bob.In([&] { return bob.Me()->transform().position() + Vec3(0, 1.2f, 0); });
        ann.In([&] {
            CharacterSystem* me = ann.Me();
            return me->Command(&CharacterSystem::CmddoDamage, eye, std::vector<Vec3>{glm::normalize(chest - eye)},
                               int32_t(40), 2.0f, uint8_t(1), me->ID.get(), me->Team.get());
        });
        Until(bobDead, 0.9);
    }
    ASSERT_TRUE(bobDead()) << server.Output();
    ItemData* bag = nullptr;
    ASSERT_TRUE(Until([&] { return (bag = Lying(ann, "Bag")) != nullptr; }))
        << server.Output();
    const Vec3 at = ann.In([&] { return bag->transform().position(); });
    // Ann is a Medic like Bob and starts with the same kinds of item, so the bag's share shows
    // only as a difference: 3 medkits before, 6 after.
    const int medkits = Holds(ann, "KD2"), food = Holds(ann, "KD0"), machetes = Holds(ann, "KD10");
    Interact(ann, at, 3);
    TickFor(0.1);
    // Two more requests after 0.1 s reach the server apart from the first three. If all five paid
    // out, Ann would gain 15 medkits instead of 3.
    Interact(ann, at, 2);
    TickFor(3.0);
    EXPECT_EQ(Holds(ann, "KD2") - medkits, 3) << "the bag's 3 medkits";
    EXPECT_EQ(Holds(ann, "KD0") - food, 2);
    EXPECT_EQ(Holds(ann, "KD10") - machetes, 1);
}

// First an honest craft, placing, opening and deposit set up a known box; then each forged command
// must leave the box, Bea's wood and the ground as they were; last, the same is tried from beyond
// 40 m.
TEST_F(ItemsIntegrityEndToEnd, BoxCommandsFromAfarWithBadAmountsOrOverwritingASlotAreRefusedAndAudited) {
    ForgedClient bea, eve;
    ASSERT_TRUE(JoinAll({{&bea, {"Bea", 2}}, {&eve, {"Eve", 1}}}));  // a Builder (12 wood) and a Medic
    // Bea crafts a storage box from six wood and places it beside her.
    bea.In([&] {
        auto* crafts = Vantor::itemCraftManager.get();
        // Craft takes no recipe as an argument, so the one that yields KD14 has to be selected
        // first. The item arrives only after further ticks, hence the long wait below.
        for (const auto& recipe : crafts->ItemCraftList) {
            ItemData* result = vantor::game::crafting::Entry(bea.world(), recipe.ItemResult);
            if (result && result->ItemID == "KD14") crafts->CraftSelected(recipe);
        }
        return crafts->Craft(bea.Me<CharacterInventory>());
    });
    ASSERT_TRUE(Until([&] { return Holds(bea, "KD14") == 1; }, 30)) << "no storage box crafted";
    const Vec3 at = bea.In([&] { return bea.Me()->transform().position() + bea.Me()->transform().forward() * 1.2f; });
    bea.In([&] {
        bea.Me<CharacterInventory>()->DeclareItems();  // as her client does before it places
        return bea.Me()->Command(&CharacterSystem::CmdRequestSpawnObject, at, QuatIdentity(), std::string("KD14"),
                                 std::string());
    });
    // The box as Bea's client sees it (found afresh each time: it may go with her connection).
    auto box = [&]() -> ItemStocker* { return bea.In([&] { return bea.world().FindObjectOfType<ItemStocker>(); }); };
    // The placeholder text keeps a vanished box from being dereferenced and makes the comparisons
    // with `stored` fail with a readable value.
    auto contents = [&] { return bea.In([&] { return box() ? box()->DataText.get() : std::string("(no box)"); }); };
    ASSERT_TRUE(Until([&] { return box() != nullptr; })) << server.Output();
    const Vec3 boxAt = bea.In([&] { return box()->transform().position() + Vec3(0, 0.4f, 0); });
    Interact(bea, boxAt);
    // The deposit needs the box open on Bea's side, so this waits until her world names this very
    // box as the open one.
    ASSERT_TRUE(Until([&] { return bea.In([&] { return ItemStocker::OpenOn(bea.world()); }) == box(); }))
        << server.Output();
    // Four wood in, honestly.
    bea.In([&] {
        CharacterInventory* mine = bea.Me<CharacterInventory>();
        for (const auto& s : mine->Items)
            if (s->Item && s->Item->ItemID == "KD3")
                return vantor::game::trade::MoveToBox(*mine, *box()->inventory, s.get(), 4);
        return false;
    });
    // rfind from position 0 matches only at the start, so this asks that the text begin with 4
    // units of KD3.
    ASSERT_TRUE(Until([&] { return contents().rfind("KD3,|4,", 0) == 0; })) << contents() << "\n" << server.Output();
    const std::string stored = contents();
    const int beaWood = Holds(bea, "KD3");
    // 12 wood at the start, less 6 for the box and 4 put in it.
    EXPECT_EQ(beaWood, 2);

    // `from` is the client that sends, `send` gets that client's own inventory, and `audit` is a
    // part of the line the server must print.
    struct Case {
        const char* name;
        ForgedClient* from;
        std::function<void(CharacterInventory&)> send;
        const char* audit;
    };
    // Sent straight as commands, past the client's own trade code. The box holds 4 wood in slot 0,
    // so a plain subtraction of -8 would leave 12. Eve's amount is a fair one; only the box she
    // never opened makes it wrong.
    const std::vector<Case> cases = {
        {"1,000,000 wood put in", &bea,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdAddItemSync, std::string("KD3"), 1000000, -1, -1); },
         "above the stack limit"},
        {"99 assault rifles nobody holds put in", &bea,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdAddItemSync, std::string("KD7"), 99, 30, -1); },
         "does not hold 99 x KD7"},
        {"the wood's slot overwritten with 99 assault rifles", &bea,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdPutCollector, std::string("KD7"), 0, 99, 30); },
         "that no slot of the box gave up"},
        {"the wood's slot overwritten with 1,000,000 wood", &bea,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdPutCollector, std::string("KD3"), 0, 1000000, -1); },
         "above the stack limit"},
        {"no wood taken", &bea, [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, 0); },
         "below 1"},
        {"minus eight wood taken", &bea,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, -8); }, "below 1"},
        {"wood taken by one who never opened the box", &eve,
         [](CharacterInventory& m) { m.Command(&CharacterInventory::CmdRemoveItemSync, 0, 4); }, "no box is open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.from->In([&] {
            c.send(*c.from->Me<CharacterInventory>());
            return 0;
        });
        EXPECT_TRUE(ServerSaid(c.audit)) << "audit lacks: " << c.audit << "\n" << server.Output();
        // The audit line alone does not show that nothing changed; this gives any effect time to
        // reach Bea's client before the comparisons.
        TickFor(0.5);
        EXPECT_EQ(contents(), stored);
        EXPECT_EQ(Holds(bea, "KD3"), beaWood);
        EXPECT_EQ(LyingCount(bea), 0u);
    }

    // From afar: Bea walks off (the box closes on her side and the server's), then takes.
    // Walking pace: a tenth of a metre a frame, straight away from the box.
    const Vec3 start = bea.In([&] { return bea.Me()->transform().position(); });
    Vec3 away = start - boxAt;
    away.y = 0;
    // Standing almost on the box leaves no usable direction, and normalising a zero vector gives
    // NaN, so a fixed axis stands in.
    away = glm::length(away) > 0.1f ? glm::normalize(away) : Vec3(1, 0, 0);
    for (int i = 0; i < 460; ++i) {
        bea.In([&] {
            // Each position is worked out from `start`, so whatever moves her between frames does
            // not add up. 460 steps of 0.1 m make 46 m, enough to pass the 40 m asked for below.
            bea.Me()->transform().SetPosition(start + away * (0.1f * float(i + 1)));
            return 0;
        });
        TickClients();
    }
    TickFor(1.0);
    const float apart = bea.In([&] { return glm::distance(bea.Me()->transform().position(), boxAt); });
    ASSERT_GT(apart, 40.0f);
    // Her own client's distance is not enough, as the refusal depends on where the server has her.
    // This reads the server's own report, on the ground plane only, and last() is null until there
    // is one.
    EXPECT_TRUE(Until(
        [&] {
            const Track t = TrackOf(server.Output(), "Bea");
            return t.last() && std::hypot(t.last()->x - boxAt.x, t.last()->z - boxAt.z) > 40.0;
        },
        10))
        << "the server did not see Bea walk off";
    bea.In([&] { return bea.Me<CharacterInventory>()->Command(&CharacterInventory::CmdRemoveItemSync, 0, 4); });
    bea.In([&] {
        // As if the box were still open: the client's pairing put back by hand.
        CharacterInventory* mine = bea.Me<CharacterInventory>();
        mine->PeerTrade.Reset(box()->inventory.get());
        return mine->Command(&CharacterInventory::CmdPutCollector, std::string("KD7"), 0, 99, 30);
    });
    TickFor(2.0);
    const std::string s = server.Output();
    // Either reason will do: the box may already be closed for her, or still be open and too far
    // away.
    EXPECT_TRUE(s.find("CmdRemoveItemSync for") != std::string::npos &&
                (s.find("no box is open") != std::string::npos || s.find("out of the box's reach") != std::string::npos))
        << s;
    EXPECT_EQ(contents(), stored);
    EXPECT_EQ(Holds(bea, "KD3"), beaWood);
}

// Single forged drops come first, each with its own reason for refusal, then a flood in which
// every drop looks fair by itself and only the number is wrong.
TEST_F(ItemsIntegrityEndToEnd, HostileDropsSpawnNothingAndAFloodIsCappedAndSummedUp) {
    ForgedClient eve, ann;  // Ann watches what lies in the world after Eve is closed
    ASSERT_TRUE(JoinAll({{&eve, {"Eve", 1}}, {&ann, {"Ann", 0}}}));  // Eve a Medic: 3 medkits, 2 food
    eve.In([&] {
        eve.Me<CharacterInventory>()->DeclareItems();
        return 0;
    });
    // `offset` is added to Eve's position at the time of sending, so zero means at her feet.
    struct Case {
        const char* name;
        std::string id;
        int32_t num;
        Vec3 offset;
        const char* audit;
    };
    // The audit text also fixes which rule answers first: 1,000,000 of KD7 is more than she holds
    // as well, yet it must be refused for the stack limit.
    const std::vector<Case> cases = {
        {"1,000,000 assault rifles", "KD7", 1000000, {0, 0, 0}, "above the stack limit"},
        {"a medkit 500 m away", "KD2", 1, {500, 0, 0}, "a drop out of reach"},
        {"no medkit", "KD2", 0, {0, 0, 0}, "an amount below 1 (0)"},
        {"minus three medkits", "KD2", -3, {0, 0, 0}, "an amount below 1 (-3)"},
        {"four medkits of three", "KD2", 4, {0, 0, 0}, "does not hold 4 x KD2"},
        {"an assault rifle never held", "KD7", 1, {0, 0, 0}, "does not hold 1 x KD7"},
        {"an item that does not exist", "KD999", 1, {0, 0, 0}, "an item id not in the catalogue"},
    };
    const std::string held = eve.In([&] { return eve.Me<CharacterInventory>()->GetItemDataText(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eve.In([&] {
            return eve.Me<CharacterInventory>()->Command(&CharacterInventory::CmdDropitem, c.id, -1, c.num,
                                                         eve.Me()->transform().position() + c.offset, QuatIdentity());
        });
        EXPECT_TRUE(ServerSaid(c.audit)) << "audit lacks: " << c.audit << "\n" << server.Output();
        TickFor(0.5);
        EXPECT_EQ(LyingCount(eve), 0u);
        EXPECT_EQ(eve.In([&] { return eve.Me<CharacterInventory>()->GetItemDataText(); }), held);
    }

    // 200 drops of one medkit in one packet: what she holds (3) lies, the rest is refused, the
    // refusals are summed up rather than written one by one, and the flood closes her connection.
    const size_t linesBefore = Count(server.Output(), "CmdDropitem for");
    // No tick falls between the 200 sends. Her 3 medkits cover three of them, which leaves 197 to
    // refuse.
    eve.In([&] {
        for (int i = 0; i < 200; ++i)
            eve.Me<CharacterInventory>()->Command(&CharacterInventory::CmdDropitem, std::string("KD2"), -1, 1,
                                                  eve.Me()->transform().position(), QuatIdentity());
        return 0;
    });
    ASSERT_TRUE(ServerSaid("more refused CmdDropitem", 30)) << server.Output();
    TickFor(1.0);
    size_t lying = 0;
    // Asked of Ann, since Eve's connection is about to close and her view can no longer be relied
    // on.
    Lying(ann, "Medkit", nullptr, &lying);
    EXPECT_EQ(lying, 3u) << "200 medkit drops in one packet";
    // The count from before the flood is taken off, so the single drops above do not weigh in. At
    // most 25 new lines for 197 refusals shows that they were summed up.
    EXPECT_LE(Count(server.Output(), "CmdDropitem for") - linesBefore, 25u) << server.Output();
    EXPECT_TRUE(ServerSaid("closed after", 30)) << server.Output();
    // The server's line comes first; Eve's client learns of the close only while it is ticked,
    // which Until does.
    EXPECT_TRUE(Until([&] { return !eve.connected(); }, 30)) << "the flooding client is still connected";
}

}  // namespace
