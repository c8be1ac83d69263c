// Named messages, invocations by name and routines.
#include <gtest/gtest.h>

#include "engine/world.h"

namespace vantor {
namespace {

struct Hit {
    int damage = 0;
};

class Armor : public Component {
    VANTOR_COMPONENT(Armor, Component)
public:
    int absorbed = 0;
    void OnHit(const Hit& h) { absorbed += h.damage; }
    static void Reflect(Reflector<Armor>& r) { r.message("OnHit", &Armor::OnHit); }
};

class Health : public Component {
    VANTOR_COMPONENT(Health, Component)
public:
    int hp = 100;
    int pings = 0;
    virtual void OnHit(Hit h) { hp -= h.damage; }
    void Ping() { ++pings; }
    static void Reflect(Reflector<Health>& r) {
        r.message("OnHit", &Health::OnHit);
        r.message("Ping", &Health::Ping);
    }
};

// A kind replaces its base's operation; the base's receiver reaches it.
class ToughHealth : public Health {
    VANTOR_COMPONENT(ToughHealth, Health)
public:
    void OnHit(Hit h) override { hp -= h.damage / 2; }
};

TEST(Messages, ReachEveryReceiverOfTheObjectOnly) {
    World world;
    auto& a = world.CreateObject("a");
    auto& armor = a.AddComponent<Armor>();
    auto& health = a.AddComponent<Health>();
    auto& other = world.CreateObject("b").AddComponent<Health>();
    EXPECT_EQ(world.SendMessage(a, "OnHit", Hit{10}), 2);
    EXPECT_EQ(armor.absorbed, 10);
    EXPECT_EQ(health.hp, 90);
    EXPECT_EQ(other.hp, 100);
    // A receiver without an argument takes any message of its name.
    EXPECT_EQ(world.SendMessage(a, "Ping", Hit{1}), 1);
    EXPECT_EQ(health.pings, 1);
}

TEST(Messages, KindsInheritAndReplaceReceivers) {
    World world;
    auto& a = world.CreateObject("a");
    auto& tough = a.AddComponent<ToughHealth>();
    world.SendMessage(a, "OnHit", Hit{10});
    EXPECT_EQ(tough.hp, 95);
}

TEST(Messages, RequiredReceiverLogsWhenNobodyReceived) {
    World world;
    LogCapture log(world);
    auto& a = world.CreateObject("a");
    a.AddComponent<Armor>();
    EXPECT_EQ(world.SendMessage(a, "Respawn", SendOptions::DontRequireReceiver), 0);
    EXPECT_EQ(log.Count("no receiver"), 0u);
    EXPECT_EQ(world.SendMessage(a, "Respawn", SendOptions::RequireReceiver), 0);
    EXPECT_EQ(log.Count("SendMessage Respawn has no receiver!"), 1u);
    // A wrong argument type is refused and said.
    EXPECT_EQ(world.SendMessage(a, "OnHit", 5), 0);
    EXPECT_TRUE(log.Contains("takes another argument type"));
}

// A receiver that grows its object an armor while the message goes round.
class Grower : public Component {
    VANTOR_COMPONENT(Grower, Component)
public:
    void OnHit(const Hit&) {
        if (!object().GetComponent<Armor>()) object().AddComponent<Armor>();
    }
    static void Reflect(Reflector<Grower>& r) { r.message("OnHit", &Grower::OnHit); }
};

// A receiver that sends its object another message on the way.
class Relay : public Component {
    VANTOR_COMPONENT(Relay, Component)
public:
    void OnHit(const Hit&) { world().SendMessage(object(), "Ping"); }
    static void Reflect(Reflector<Relay>& r) { r.message("OnHit", &Relay::OnHit); }
};

// The receivers an object found for a name follow its components as they come and go.
TEST(Messages, ReceiversFollowComponentsAddedAndRemoved) {
    World world;
    auto& a = world.CreateObject("a");
    auto& health = a.AddComponent<Health>();
    EXPECT_EQ(world.SendMessage(a, "OnHit", Hit{1}), 1);
    auto& armor = a.AddComponent<Armor>();
    EXPECT_EQ(world.SendMessage(a, "OnHit", Hit{2}), 2) << "a component added later is reached";
    EXPECT_EQ(armor.absorbed, 2);
    armor.SetEnabled(false);
    EXPECT_EQ(world.SendMessage(a, "OnHit", Hit{3}), 2) << "a disabled one still takes messages";
    world.Destroy(armor);
    world.Tick(0.02f);
    EXPECT_EQ(world.SendMessage(a, "OnHit", Hit{5}), 1) << "a removed one is not reached";
    EXPECT_EQ(health.hp, 100 - 1 - 2 - 3 - 5);

    // One added by a receiver during the send is reached by that send.
    auto& b = world.CreateObject("b");
    b.AddComponent<Grower>();
    EXPECT_EQ(world.SendMessage(b, "OnHit", Hit{7}), 2);
    ASSERT_NE(b.GetComponent<Armor>(), nullptr);
    EXPECT_EQ(b.GetComponent<Armor>()->absorbed, 7);
    EXPECT_EQ(world.SendMessage(b, "OnHit", Hit{1}), 2);

    // A message sent from inside another to the same object finds its own receivers.
    auto& c = world.CreateObject("c");
    c.AddComponent<Relay>();
    auto& pinged = c.AddComponent<Health>();
    EXPECT_EQ(world.SendMessage(c, "OnHit", Hit{3}), 2);
    EXPECT_EQ(pinged.pings, 1);
    EXPECT_EQ(pinged.hp, 97);
}

TEST(Messages, UpwardsAndBroadcast) {
    World world;
    auto& root = world.CreateObject("root");
    auto& child = world.CreateObject("child", &root);
    auto& rh = root.AddComponent<Health>();
    auto& ch = child.AddComponent<Health>();
    EXPECT_EQ(world.SendMessageUpwards(child, "OnHit", Hit{1}), 2);
    EXPECT_EQ(world.BroadcastMessage(root, "OnHit", Hit{1}), 2);
    EXPECT_EQ(rh.hp, 98);
    EXPECT_EQ(ch.hp, 98);
}

TEST(Invoke, DelayedRepeatingAndCancelledByName) {
    World world;
    auto& h = world.CreateObject("a").AddComponent<Health>();
    h.Invoke("Ping", 0.1f);
    for (int i = 0; i < 4; ++i) world.Tick(0.02f);
    EXPECT_EQ(h.pings, 0);
    for (int i = 0; i < 2; ++i) world.Tick(0.02f);
    EXPECT_EQ(h.pings, 1);
    EXPECT_FALSE(h.IsInvoking("Ping"));

    h.InvokeRepeating("Ping", 0.0f, 0.1f);
    for (int i = 0; i < 50; ++i) world.Tick(0.02f);  // 1 s: fires at 0, 0.1, ... 0.9 (and perhaps 1.0)
    EXPECT_GE(h.pings - 1, 10);
    EXPECT_LE(h.pings - 1, 11);
    h.CancelInvoke("Ping");
    int before = h.pings;
    for (int i = 0; i < 20; ++i) world.Tick(0.02f);
    EXPECT_EQ(h.pings, before);
}

class Blinker : public Component {
    VANTOR_COMPONENT(Blinker, Component)
public:
    std::vector<std::string> steps;
    Routine Run() {
        steps.push_back("begin@" + std::to_string(world().clock().frameCount()));
        co_await NextFrame{};
        steps.push_back("next@" + std::to_string(world().clock().frameCount()));
        co_await WaitSeconds{0.1};
        steps.push_back("waited@" + std::to_string(world().clock().frameCount()));
        co_await EndOfFrame{};
        steps.push_back("end@" + std::to_string(world().clock().frameCount()));
        co_await NextFixedStep{};
        steps.push_back("fixed@" + std::to_string(world().clock().frameCount()));
        for (;;) {
            co_await NextFrame{};
            steps.push_back("tick");
        }
    }
};

TEST(Routines, WaitAsAskedAndStopWithTheirObject) {
    World world;
    auto& obj = world.CreateObject("o");
    auto& b = obj.AddComponent<Blinker>();
    world.Tick(0.02f);  // frame 1
    b.StartRoutine(b.Run());
    EXPECT_EQ(b.steps, std::vector<std::string>{"begin@1"});
    world.Tick(0.02f);  // frame 2
    EXPECT_EQ(b.steps.back(), "next@2");
    for (int i = 0; i < 4; ++i) world.Tick(0.02f);  // 0.08 s after the wait began
    EXPECT_EQ(b.steps.back(), "next@2");
    world.Tick(0.02f);  // frame 7: 0.1 s
    EXPECT_EQ(b.steps.back(), "end@7");  // the end of the same frame follows at once
    EXPECT_EQ(b.steps[b.steps.size() - 2], "waited@7");
    world.Tick(0.02f);
    EXPECT_EQ(b.steps.back(), "fixed@8");
    world.Tick(0.02f);
    EXPECT_EQ(b.steps.back(), "tick");

    size_t n = b.steps.size();
    obj.SetActive(false);  // deactivation stops it for good
    world.Tick(0.02f);
    obj.SetActive(true);
    world.Tick(0.02f);
    EXPECT_EQ(b.steps.size(), n);
}

TEST(Routines, DestroyedObjectEndsItsRoutine) {
    World world;
    auto& obj = world.CreateObject("o");
    auto& b = obj.AddComponent<Blinker>();
    b.StartRoutine(b.Run());
    world.Tick(0.02f);
    world.Destroy(obj);
    world.Tick(0.02f);
    world.Tick(0.02f);  // would crash if the routine touched its destroyed component
    SUCCEED();
}

}  // namespace
}  // namespace vantor
