// A hostile client's requests to act in the world, forged with any arguments: the server acts
// from the character as it has it, with the held item's own numbers, and audits what it refuses.
// A second client stands by as the victim and the honest observer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../characters/character_fixtures.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "game/building/placed_objects.h"
#include "game/characters/authority.h"
#include "game/combat/fps_item_placing.h"
#include "game/combat/fps_item_throw.h"
#include "game/environment/interactive.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/holdings_rules.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/session/game_network.h"
#include "net/testing/test_session.h"
#include "physics/rigidbody.h"

namespace vantor::game::testing {
namespace {

using net::testing::TestObject;
using net::testing::TestPeer;
using net::testing::TestSession;

// Builds a level, starts a host with two clients and sends character commands from the first
// client, then compares the host's world, and often the second client's copy, before and after.
// The table of cases feeds one parameterised test that expects nothing to change and a refusal to
// be logged; the later tests send acceptable requests and pin down units, throw force, rate and
// the placing limit. A case in the table says something only while its other arguments stay
// acceptable. Requests take effect during TickAll, which must therefore come between sending and
// checking.
void DefineLevel(World& w) {
    auto& t = w.templates();
    t.Define("a/bomb", R"({"name": "Bomb", "components": [{"type": "NetworkIdentity"},
        {"type": "BoxCollider", "isTrigger": true, "size": [0.4, 0.4, 0.4]},
        {"type": "ItemData", "ItemName": "Bomb", "Stack": true, "ItemFPS": "a/bomb_fps"}]})");
    // Force1 and Force2 are the two strengths, 15 and 5, that the throw tests expect on the host.
    t.Define("a/bomb_fps", R"({"name": "BombHeld", "components": [{"type": "FPSItemThrow", "Item": "a/thrown",
        "ItemUsed": "a/bomb", "Force1": 15, "Force2": 5}]})");
    // With a mass of 1 and no gravity, an impulse of 15 gives a speed of 15 that stays put, so the
    // tests can compare speed with force directly.
    t.Define("a/thrown", R"({"name": "Thrown", "components": [{"type": "NetworkIdentity"},
        {"type": "Rigidbody", "mass": 1.0, "useGravity": false}, {"type": "SphereCollider", "radius": 0.1}]})");
    t.Define("a/box", R"({"name": "Box", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Box", "Stack": true, "ItemFPS": "a/box_fps"}]})");
    t.Define("a/box_fps", R"({"name": "BoxHeld", "components": [{"type": "FPSItemPlacing", "Item": "a/placed",
        "ItemUsed": "a/box", "Ranged": 4}]})");
    t.Define("a/placed", R"({"name": "Placed", "components": [{"type": "NetworkIdentity"}, {"type": "ObjectPlacing"}]})");
    // The order of ItemsList fixes the ids used below: the bomb at place 0 is KD0, the box at
    // place 1 is KD1. Inserting an entry in front would shift both constants.
    t.Define("a/items", R"({"name": "Items", "components": [{"type": "ItemManager", "ItemsList": ["a/bomb", "a/box"]}]})");
    t.Define("a/door", R"({"name": "Door", "components": [{"type": "NetworkIdentity"}, {"type": "DoorFrame"}],
        "children": [{"name": "Leaf", "components": [{"type": "BoxCollider", "size": [1, 2, 0.2]},
            {"type": "DoorOpener", "Door": ""}]}]})");
    // The character's own attack: 10 damage over 50 m. The body takes hits on every peer's copy.
    t.Define("a/player", R"({"name": "Player", "tag": "Player", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterController", "center": [0, 1, 0]},
        {"type": "CharacterSystem", "HP": 108, "HPmax": 120, "Damage": 10, "DamageLength": 50},
        {"type": "CharacterMotor"}, {"type": "CharacterInventory", "FPSItemView": "Eye/ItemView"},
        {"type": "FPSRayActive"}, {"type": "FPSController"}],
      "children": [{"name": "Eye", "position": [0, 1.6, 0], "components": [{"type": "Camera"}],
         "children": [{"name": "ItemView", "position": [0.25, -0.25, 0.45],
             "components": [{"type": "ItemSticker", "equipType": 6}]}]},
         {"name": "Body", "position": [0, 1, 0], "components": [{"type": "BoxCollider", "size": [0.6, 1.8, 0.6]},
             {"type": "HitMark"}]}]})");
    SceneObject& items = w.Instantiate(TemplateRef{"a/items"});
    Vantor::itemManager = items.GetComponent<ItemManager>();
    AddFlatGround(w);
}

// Shots aim one metre above this point, at the centre of the Body box, which spans heights 0.1 to
// 1.9.
constexpr Vec3 kVictimAt{0, 0, 5};
// The catalogue's ids: its prefix and the entry's place in the list.
constexpr const char* kBombId = "KD0";
constexpr const char* kBoxId = "KD1";

class ServerAuthority : public ::testing::Test {
protected:
    // The order matters: types are registered before the session starts, connection ids are given
    // before anyone acts, and the victim is moved while the free placement after the spawn still
    // lasts. A later jump could be refused like the teleport in the table.
    void SetUp() override {
        RegisterTestTypes();
        s.Start();
        {
            World::Scope scope(s.host().world());
            // The downcast holds because makeSession below adds a GameNetwork as the session; with
            // another session type it would be undefined.
            Vantor::gameNetwork = static_cast<GameNetwork*>(&s.host().session());
        }
        // A fatal failure inside a helper only leaves that helper, so this wrapper is what stops
        // the set-up here.
        ASSERT_NO_FATAL_FAILURE(GiveEachPlayerItsConnectionId(s));
        On(victimPeer(), [&] { victimPeer().Player()->transform().SetPosition(kVictimAt); });
        // What is placed or thrown must be held: each player holds plenty, as its client declared.
        Hold(attackerPeer(), 50, 50);
        Hold(victimPeer(), 50, 50);
        s.TickAll(200);  // the victim settled, the free placement after the spawn over
    }
    TestPeer& attackerPeer() { return s.client(0); }
    TestPeer& victimPeer() { return s.client(1); }
    TestObject Attacker() { return attackerPeer().Player(); }
    CharacterSystem& AttackerHere() { return *Attacker().Get<CharacterSystem>(); }
    CharacterSystem& OnHost(const TestObject& o) { return *s.host().Find(o).Get<CharacterSystem>(); }
    // Runs fn at once with the peer's world in scope, so lambdas may capture locals by reference.
    // The scope ends on return, before the caller ticks.
    template <class F>
    void On(TestPeer& p, F&& fn) {
        World::Scope scope(p.world());
        fn();
    }
    // The peer's own inventory holds just these, declared to the server (an honest client
    // declares before anything leaves it).
    void Hold(TestPeer& p, int32_t bombs, int32_t boxes, bool declare = true) {
        // The inventory is emptied first, so the counts are totals and not additions, and a count
        // of zero adds no entry. With declare false the server keeps its former figure: after
        // SetUp that is 50, whatever the client now holds.
        On(p, [&] {
            CharacterInventory& inv = *p.Player()->GetComponent<CharacterInventory>();
            ItemManager& cat = *Vantor::itemManager.get();
            inv.RemoveAllItem();
            if (bombs > 0) inv.AddItemByItemData(cat.GetItemDataByID(kBombId), bombs, -1, -1);
            if (boxes > 0) inv.AddItemByItemData(cat.GetItemDataByID(kBoxId), boxes, -1, -1);
            if (declare) inv.DeclareItems();
        });
        s.TickAll(3);
    }
    // This is the ledger on the host's copy of the character, separate from the client's
    // inventory. It is a reference, so read it after the ticks that should have changed it.
    holdings::Ledger& HeldOnHost(TestPeer& p) {
        return s.host().Find(p.Player()).Get<CharacterInventory>()->ServerHoldings();
    }
    // The attacker's eye as the host has it.
public:
    Vec3 Eye() { return OnHost(Attacker()).EyePosition(); }
    // Compares the template's "name" value, such as "Placed", not its key "a/placed". Only root
    // objects count, and one already marked destroyed but still listed is skipped.
    size_t Named(TestPeer& p, const std::string& name) {
        size_t n = 0;
        for (SceneObject* o : p.world().RootObjects())
            if (o->name() == name && !o->destroyed()) ++n;
        return n;
    }

    // The session is built with the fixture but started only in SetUp, after the types are
    // registered. The box itself is not in the spawnable list because these tests only hold it;
    // what enters the world is a/placed.
    TestSession s{.clients = 2, .playerTemplate = "a/player",
                  .spawnable = {"a/player", "a/thrown", "a/placed", "a/bomb", "a/door"}, .setup = DefineLevel,
                  .makeSession = [](SceneObject& o) -> NetworkSession& { return o.AddComponent<GameNetwork>(); }};
};

// What the world looks like to the host and to the honest observer.
struct Scene {
    // Each count adds the host's objects to the observer's. One replicated box therefore raises
    // placed by 2, and a box that appeared on just one side would still raise it by 1.
    size_t placed = 0, thrown = 0, bombsOnGround = 0;
    // The first is the host's value, the second the one the victim's own client has, so a change
    // on either side is noticed.
    int32_t victimHP = 0, victimHPSeen = 0;
    bool doorOpen = false;
    Vec3 attackerAt{0, 0, 0};
};

struct HostileCase {
    const char* what;
    // Must be spelled exactly as the server names the command, since it serves both as log text
    // and as the key of the refusal counter.
    const char* call;  // the audit line names it
    // Runs in the requesting client's world. The fixture is passed along for cases that need the
    // host's view, such as Eye().
    std::function<void(ServerAuthority&, CharacterSystem& attacker)> forge;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's description in place of
// its raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

class HostileCommands : public ServerAuthority, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Takes both objects by their handles and looks each one up again on the peer it is read from,
    // so host and client values are never mixed up.
    Scene Look(const TestObject& victim, const TestObject& door) {
        Scene sc;
        sc.placed = Named(s.host(), "Placed") + Named(victimPeer(), "Placed");
        sc.thrown = Named(s.host(), "Thrown") + Named(victimPeer(), "Thrown");
        sc.bombsOnGround = Named(s.host(), "Bomb") + Named(victimPeer(), "Bomb");
        sc.victimHP = OnHost(victim).HP.get();
        sc.victimHPSeen = victimPeer().Find(victim).Get<CharacterSystem>()->HP.get();
        sc.doorOpen = s.host().Find(door).Get<DoorFrame>()->IsOpen.get();
        sc.attackerAt = OnHost(Attacker()).transform().position();
        return sc;
    }
};

// Takes a picture of both worlds, sends one forged request, ticks, and compares. The unchanged
// world alone would not prove a refusal, since a lost request looks the same; the log line and the
// counter show that the server received it and turned it down.
TEST_P(HostileCommands, NothingMovesNothingSpawnsNoOneIsHurtAndTheRefusalIsAudited) {
    const HostileCase& c = GetParam();
    TestObject victim = victimPeer().Player();
    // A world item and a door, both 55 m away.
    s.host().Spawn("a/bomb", {0, 0.2f, 55});
    TestObject& door = s.host().Spawn("a/door", {0, 1, -55});
    s.TickAll(5);
    const Scene before = Look(victim, door);
    // Stops early if anything has already touched the victim, because the checks below compare
    // with the literal 108.
    ASSERT_EQ(before.victimHP, 108);
    // Capturing starts after the spawns have settled, so only lines logged from here on are
    // counted.
    LogCapture audit(s.host().world());
    On(attackerPeer(), [&] { c.forge(*this, AttackerHere()); });
    s.TickAll(20);
    const Scene after = Look(victim, door);
    EXPECT_EQ(after.placed, before.placed) << c.what;
    EXPECT_EQ(after.thrown, before.thrown) << c.what;
    EXPECT_EQ(after.bombsOnGround, before.bombsOnGround) << c.what;
    EXPECT_EQ(after.victimHP, 108) << c.what;
    EXPECT_EQ(after.victimHPSeen, 108) << c.what;
    EXPECT_EQ(after.doorOpen, before.doorOpen) << c.what;
    // Half a metre leaves room for small settling movements, while the 42 m teleport would still
    // fail clearly.
    EXPECT_LT(glm::distance(after.attackerAt, before.attackerAt), 0.5f) << c.what;
    EXPECT_GE(audit.Count(std::string(c.call) + " for"), 1u) << c.what;
    EXPECT_TRUE(audit.Contains("refused")) << c.what;
    EXPECT_GE(game::Authority(s.host().world()).refused[c.call], 1u) << c.what;
}

// The scalar part comes first: 1, 0, 0, 0 is the identity rotation, unlike the all-zero quaternion
// used in one case below.
const Quat kNoTurn{1, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Authority, HostileCommands,
    ::testing::Values(
        HostileCase{"a pickup from 55 m", "CmdInteractive",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // The claimed origin at z 54 lies one metre in front of the bomb at z 55
                        // and looks straight at it. The request would succeed if the server
                        // believed the origin, so the refusal must come from where the character
                        // really is.
                        a.Command(&CharacterSystem::CmdInteractive, Vec3(0, 0.2f, 54), Vec3(0, 0, 1));
                    }},
        HostileCase{"a door opened from 55 m", "CmdInteractive",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // The same on the other side: from z -54 the door leaf at z -55 is within
                        // arm's reach of the claimed origin.
                        a.Command(&CharacterSystem::CmdInteractive, Vec3(0, 1, -54), Vec3(0, 0, -1));
                    }},
        HostileCase{"an interaction without a direction", "CmdInteractive",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // The origin is the character's own eye height; only the direction is
                        // wrong. A zero vector has no length to divide by and cannot be
                        // normalised.
                        a.Command(&CharacterSystem::CmdInteractive, a.transform().position() + Vec3(0, 1.6f, 0),
                                  Vec3(0, 0, 0));
                    }},
        HostileCase{"a box placed 300 m away", "CmdRequestSpawnObject",
                    [](ServerAuthority&, CharacterSystem& a) {
                        a.Command(&CharacterSystem::CmdRequestSpawnObject, Vec3(300, 0, 0), kNoTurn,
                                  std::string(kBoxId), std::string());
                    }},
        HostileCase{"something no one places", "CmdRequestSpawnObject",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // The bomb's held template has a throwing component and no placing one.
                        // The character holds 50 bombs and the position is its own, so only the
                        // kind of item is at fault.
                        a.Command(&CharacterSystem::CmdRequestSpawnObject, a.transform().position(), kNoTurn,
                                  std::string(kBombId), std::string());
                    }},
        HostileCase{"a box at a rotation that is none", "CmdRequestSpawnObject",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // Two metres away is within the box's range of 4 and the box is held,
                        // which leaves the zero-length quaternion as the only reason to refuse.
                        a.Command(&CharacterSystem::CmdRequestSpawnObject, a.transform().position() + Vec3(0, 0, 2),
                                  Quat(0, 0, 0, 0), std::string(kBoxId), std::string());
                    }},
        HostileCase{"a grenade 200 m away", "CmdRequestThrowObject",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // The strength of 15 is the bomb's own Force1, so the distance of the
                        // starting point is what is tested.
                        a.Command(&CharacterSystem::CmdRequestThrowObject, Vec3(0, 1, 200), kNoTurn,
                                  std::string(kBombId), Vec3(0, 0, 15));
                    }},
        HostileCase{"a grenade thrown too hard", "CmdRequestThrowObject",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // Here the starting point is acceptable and the strength is not: 1000
                        // against the item's largest force of 15.
                        a.Command(&CharacterSystem::CmdRequestThrowObject, a.transform().position() + Vec3(0, 1.6f, 0),
                                  kNoTurn, std::string(kBombId), Vec3(0, 0, 1000));
                    }},
        HostileCase{"something no one throws", "CmdRequestThrowObject",
                    [](ServerAuthority&, CharacterSystem& a) {
                        a.Command(&CharacterSystem::CmdRequestThrowObject, a.transform().position() + Vec3(0, 1.6f, 0),
                                  kNoTurn, std::string(kBoxId), Vec3(0, 0, 15));
                    }},
        HostileCase{"a box placed that is not held", "CmdRequestSpawnObject",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // SetUp declared 50 boxes, so the inventory is emptied and declared again
                        // before the request goes out. Without that the server would still count
                        // 50 and this would be an acceptable placement.
                        a.inventory->RemoveAllItem();
                        a.inventory->DeclareItems();
                        a.Command(&CharacterSystem::CmdRequestSpawnObject, a.transform().position() + Vec3(2, 0, 0),
                                  kNoTurn, std::string(kBoxId), std::string());
                    }},
        HostileCase{"a grenade thrown that is not held", "CmdRequestThrowObject",
                    [](ServerAuthority& t, CharacterSystem& a) {
                        a.inventory->RemoveAllItem();
                        a.inventory->DeclareItems();
                        // Starts beside the host's view of the eye, with a strength of 15, so
                        // nothing but the lack of a unit can cause the refusal.
                        a.Command(&CharacterSystem::CmdRequestThrowObject, t.Eye() + Vec3(-0.6f, -0.25f, 0), kNoTurn,
                                  std::string(kBombId), Vec3(-15, 0, 0));
                    }},
        HostileCase{"a shot of -1000", "CmddoDamage",
                    [](ServerAuthority&, CharacterSystem& a) {
                        const Vec3 from = a.transform().position() + Vec3(0, 1, 0);
                        // The ray is aimed at the victim's body and would hit. A damage of -1000
                        // taken at face value would raise the victim's HP above 108.
                        a.DoDamage(from, {glm::normalize(kVictimAt + Vec3(0, 1, 0) - from)}, -1000, 50, 1, a.ID.get(),
                                   a.Team.get());
                    }},
        HostileCase{"a shot of 0", "CmddoDamage",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // A shot of 0 could not change any HP even if it were accepted, so in this
                        // case the log line and the counter carry the proof.
                        const Vec3 from = a.transform().position() + Vec3(0, 1, 0);
                        a.DoDamage(from, {glm::normalize(kVictimAt + Vec3(0, 1, 0) - from)}, 0, 50, 1, a.ID.get(),
                                   a.Team.get());
                    }},
        HostileCase{"an overlap of -1000", "CmddoOverlapDamage",
                    [](ServerAuthority&, CharacterSystem& a) {
                        a.Command(&CharacterSystem::CmddoOverlapDamage, a.transform().position() + Vec3(0, 1, 0),
                                  Vec3(0, 0, 1), int32_t{-1000}, 50.0f, -1.0f, a.ID.get(), a.Team.get());
                    }},
        HostileCase{"a teleport", "CmdUpdateTransform",
                    [](ServerAuthority&, CharacterSystem& a) {
                        // The rotation is unchanged and only the position jumps, by 42 m within a
                        // single update.
                        a.Command(&CharacterSystem::CmdUpdateTransform, a.transform().position() + Vec3(0, 0, 42),
                                  kNoTurn);
                    }}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a case name and needs the
        // names to be unique. "a shot of -1000" becomes "a_shot_of__1000"; two descriptions that
        // differ only in punctuation would collide.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The same requests made honestly do happen: the refusals above are not a server that refuses all.
TEST_F(ServerAuthority, HonestRequestsFromTheCharactersOwnEyeAreCarriedOut) {
    TestObject victim = victimPeer().Player();
    s.host().Spawn("a/bomb", {0, 0.2f, 1.5f});
    TestObject& door = s.host().Spawn("a/door", {0, 1, -1.5f});
    s.TickAll(5);
    // Taken from the host before sending, because the server judges the requests by its own copy
    // of the character.
    const Vec3 eye = Eye();
    On(attackerPeer(), [&] {
        CharacterSystem& a = AttackerHere();
        a.Command(&CharacterSystem::CmdInteractive, eye, glm::normalize(Vec3(0, 0.2f, 1.5f) - eye));
        a.Command(&CharacterSystem::CmdInteractive, eye, glm::normalize(Vec3(0, 1, -1.5f) - eye));
        // Three metres to the side is within the box's range of 4.
        a.Command(&CharacterSystem::CmdRequestSpawnObject, a.transform().position() + Vec3(3, 0, 0), kNoTurn,
                  std::string(kBoxId), std::string());
        a.Command(&CharacterSystem::CmdRequestThrowObject, eye + Vec3(-0.6f, -0.25f, 0), kNoTurn,
                  std::string(kBombId), Vec3(-15, 0, 0));  // away from the victim
    });
    s.TickAll(20);
    EXPECT_EQ(Named(s.host(), "Bomb"), 0u) << "picked up";
    EXPECT_TRUE(s.host().Find(door).Get<DoorFrame>()->IsOpen.get()) << "the door heard the player";
    // Counted on the other client, so this also shows that the spawned objects were replicated.
    EXPECT_EQ(Named(victimPeer(), "Placed"), 1u);
    EXPECT_EQ(Named(victimPeer(), "Thrown"), 1u);
    // An honest shot hurts, through the same path that refused the healing one.
    s.TickAll(30);
    On(attackerPeer(), [&] {
        CharacterSystem& a = AttackerHere();
        const Vec3 from = a.transform().position() + Vec3(0, 1, 0);
        a.DoDamage(from, {glm::normalize(kVictimAt + Vec3(0, 1, 0) - from)}, 10, 50, 1, a.ID.get(), a.Team.get());
    });
    s.TickAll(10);
    // 108 less the shot's 10 is 98.
    EXPECT_EQ(OnHost(victim).HP.get(), 98);
}

// Each placed or thrown object takes one declared unit on the server: one held box places once,
// however many requests come in one packet.
TEST_F(ServerAuthority, PlacingAndThrowingTakeTheUnitFromWhatTheCharacterHolds) {
    Hold(attackerPeer(), 1, 1);
    LogCapture audit(s.host().world());
    const Vec3 eye = Eye();
    On(attackerPeer(), [&] {
        CharacterSystem& a = AttackerHere();
        // Six requests go out without a tick between them. The first of each kind takes the only
        // unit and the other two of each kind find none, hence two refusals per id below. The
        // farthest box is about 2.8 m away, still within range 4.
        for (int i = 0; i < 3; ++i) {
            a.Command(&CharacterSystem::CmdRequestSpawnObject, a.transform().position() + Vec3(2, 0, float(i)),
                      kNoTurn, std::string(kBoxId), std::string());
            a.Command(&CharacterSystem::CmdRequestThrowObject, eye + Vec3(-0.6f, -0.25f, 0), kNoTurn,
                      std::string(kBombId), Vec3(-15, 0, 0));
        }
    });
    s.TickAll(10);
    EXPECT_EQ(Named(s.host(), "Placed"), 1u);
    EXPECT_EQ(Named(s.host(), "Thrown"), 1u);
    EXPECT_EQ(audit.Count("does not hold " + std::string(kBoxId)), 2u);
    EXPECT_EQ(audit.Count("does not hold " + std::string(kBombId)), 2u);
    // The ledger ends at exactly zero: a refused request takes nothing, so it does not go down to
    // -2.
    EXPECT_EQ(HeldOnHost(attackerPeer()).Units(kBoxId), 0);
    EXPECT_EQ(HeldOnHost(attackerPeer()).Units(kBombId), 0);
}

// The honest client's own throw declares what it holds first: the server follows its count down
// to none, and then throws nothing more.
TEST_F(ServerAuthority, AnHonestThrowDeclaresItsHoldingsAndSpendsOneUnitEach) {
    // Two bombs on the client, while the server still counts the 50 from SetUp. If the throw did
    // not declare first, the ledger would end at 48 and not at 0.
    Hold(attackerPeer(), 2, 0, /*declare=*/false);
    const Vec3 eye = Eye();
    FPSItemThrow* thrower = nullptr;
    On(attackerPeer(), [&] {
        // Placed beside the eye and turned towards -x, so the bombs start outside the thrower and
        // fly away from the victim.
        SceneObject& held = attackerPeer().world().Instantiate(TemplateRef{"a/bomb_fps"}, eye + Vec3(-0.6f, -0.25f, 0),
                                                                LookRotation(Vec3(-1, 0, 0)));
        thrower = held.GetComponent<FPSItemThrow>();
        // This copy was instantiated directly and not attached through the inventory, so its
        // character and item id are set by hand.
        thrower->character.Reset(&AttackerHere());
        thrower->ItemID = kBombId;
    });
    // Three actions on two bombs take the count from 2 to 1 to 0; the third must throw nothing.
    // The 30 ticks between them keep the item's rate out of the result.
    for (int i = 0; i < 3; ++i) {
        On(attackerPeer(), [&] { thrower->OnAction(); });
        s.TickAll(30);
    }
    EXPECT_EQ(Named(s.host(), "Thrown"), 2u);
    EXPECT_EQ(HeldOnHost(attackerPeer()).Units(kBombId), 0);
    On(attackerPeer(), [&] {
        EXPECT_EQ(AttackerHere().inventory->GetItemNum(Vantor::itemManager->GetItemDataByID(kBombId)), 0);
    });
}

TEST_F(ServerAuthority, AThrowGetsTheItemsOwnForceWhateverTheClientAsks) {
    struct Case {
        Vec3 asked;
        float speed;  // unit mass: the impulse's strength
    } cases[] = {{{0, 0, 4}, 5}, {{0, 0, -15.5f}, 15}, {{11, 0, 0}, 15}, {{0.5f, 0, 0}, 5}};
    // The expected speeds fit the nearer of the item's two forces, 15 and 5. Asking for 11 is 4
    // away from 15 and 6 away from 5, so it gives 15; asking for 0.5 gives 5. The asked vector
    // must not be zero, since it is normalised for the starting point.
    for (const Case& c : cases) {
        const Vec3 from = Eye() + glm::normalize(c.asked) * 0.6f;  // out of the thrower's own body
        On(attackerPeer(), [&] {
            AttackerHere().Command(&CharacterSystem::CmdRequestThrowObject, from, kNoTurn, std::string(kBombId),
                                   c.asked);
        });
        s.TickAll(2);
        SceneObject* newest = nullptr;
        // The new bomb is recognised by being near its start. At 50 ticks a second, two ticks at
        // speed 15 carry it about 0.6 m, inside the 1 m limit; more ticks would let it escape the
        // search.
        for (SceneObject* o : s.host().world().RootObjects())
            if (o->name() == "Thrown" && glm::distance(o->transform().position(), from) < 1.0f) newest = o;
        ASSERT_NE(newest, nullptr) << c.asked.x << "," << c.asked.z;
        EXPECT_NEAR(glm::length(newest->GetComponent<physics::Rigidbody>()->velocity()), c.speed, 0.1f)
            << c.asked.x << "," << c.asked.z;
        // Removed at once, so a later case cannot pick up this bomb by mistake.
        s.host().world().DestroyImmediate(*newest);
    }
}

TEST_F(ServerAuthority, PlacedObjectsPerPlayerStopAtTheSettingAndComeInAtTheItemsRate) {
    // Set on the host, where the limit is enforced. It is far below the 50 boxes held, so the
    // units cannot run out first.
    game::Authority(s.host().world()).maxPlacedPerPlayer = 4;
    LogCapture audit(s.host().world());
    auto place = [&](int n) {
        On(attackerPeer(), [&] {
            CharacterSystem& a = AttackerHere();
            for (int i = 0; i < n; ++i)
                a.Command(&CharacterSystem::CmdRequestSpawnObject, a.transform().position() + Vec3(2, 0, 0), kNoTurn,
                          std::string(kBoxId), std::string());
        });
        s.TickAll(5);
    };
    place(10);  // in one packet: the burst, then the rate
    const size_t burst = Named(s.host(), "Placed");
    // The exact size of the burst is left open: some requests must pass and some must be held back
    // by the rate.
    EXPECT_GE(burst, 2u);
    EXPECT_LT(burst, 10u);
    EXPECT_TRUE(audit.Contains("faster than"));
    // One request every 30 ticks or more is slow enough for the rate. Ten more on top of the burst
    // would go well beyond 4, so what stops the count is the limit per player.
    for (int i = 0; i < 10; ++i) {
        s.TickAll(30);
        place(1);
    }
    EXPECT_EQ(Named(s.host(), "Placed"), 4u);
    EXPECT_TRUE(audit.Contains("4 of the player's are in the world already (at most 4)"));
    // Another player has its own count.
    On(victimPeer(), [&] {
        CharacterSystem& v = *victimPeer().Player().Get<CharacterSystem>();
        v.Command(&CharacterSystem::CmdRequestSpawnObject, v.transform().position() + Vec3(2, 0, 0), kNoTurn,
                  std::string(kBoxId), std::string());
    });
    s.TickAll(5);
    // Four from the first player and one from the second: the limit is not shared.
    EXPECT_EQ(Named(s.host(), "Placed"), 5u);
}

}  // namespace
}  // namespace vantor::game::testing
