// A death and a transform over real UDP sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "character_fixtures.h"
#include "game/world/ai_controller.h"
#include "nav/nav_mesh_agent.h"
#include "net/enet_transport.h"
#include "net/network_identity.h"
#include "net/network_session.h"

namespace vantor::game::testing {
namespace {

TEST(CharactersOverEnet, AClientSeesAWalkerWalkAndDie) {
    RegisterTestTypes();
    // Both ends run in one process, each with a world of its own. A block that acts on one of them
    // opens a World::Scope first, so that the right world is current.
    WorldOptions ho, co;
    ho.name = "enet-host";
    co.name = "enet-client";
    World host(std::move(ho)), client(std::move(co));
    NetworkSession* hs = nullptr;
    NetworkSession* cs = nullptr;
    {
        World::Scope scope(host);
        // The walker's motor stands on it.
        SceneObject& ground = host.CreateObject("Ground");
        // The box is 1 high and centred at -0.5, which puts its top at y = 0, the height at which
        // the walker is spawned.
        ground.transform().SetPosition({0, -0.5f, 0});
        ground.AddComponent<physics::BoxCollider>().size = {100, 1, 100};
        hs = &host.CreateObject("Session").AddComponent<NetworkSession>();
        hs->networkAddress = "127.0.0.1";
        hs->serverBindToAddress = true;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The client
        // must therefore connect to listenPort(), and only after StartHost() has succeeded.
        hs->networkPort = 0;
        hs->RegisterSpawnable(TemplateRef{"characters/walker"});
        ASSERT_TRUE(hs->StartHost());
    }
    {
        World::Scope scope(client);
        cs = &client.CreateObject("Session").AddComponent<NetworkSession>();
        cs->RegisterSpawnable(TemplateRef{"characters/walker"});
        ASSERT_TRUE(cs->StartClient(std::make_unique<net::EnetTransport>(), "127.0.0.1", hs->listenPort()));
    }
    auto tick = [&] {
        {
            World::Scope scope(host);
            host.Tick(0.02f);
        }
        {
            World::Scope scope(client);
            client.Tick(0.02f);
        }
        // Simulated time advances 0.02 s per round, but datagrams need real time to pass through
        // the sockets, so each round also waits briefly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Gives up after 1500 rounds, 30 simulated seconds. The condition is evaluated once more at
    // the end, so one met by the very last tick still counts.
    auto tickUntil = [&](auto done) {
        for (int i = 0; i < 1500 && !done(); ++i) tick();
        return done();
    };
    ASSERT_TRUE(tickUntil([&] { return cs->isClientConnected() && cs->clientConnection()->isReady(); }));

    SceneObject* walker = nullptr;
    {
        World::Scope scope(host);
        walker = hs->SpawnTemplate(TemplateRef{"characters/walker"}, {0, 0, 0}, QuatIdentity());
    }
    ASSERT_NE(walker, nullptr);
    const uint32_t id = walker->GetComponent<NetworkIdentity>()->netId();
    ASSERT_TRUE(tickUntil([&] { return cs->FindLocalObject(id) != nullptr; }));
    SceneObject* seen = cs->FindLocalObject(id);

    auto* sys = walker->GetComponent<CharacterSystem>();
    {
        // Moved by hand here, not by its AI.
        World::Scope scope(host);
        walker->GetComponent<AIController>()->SetEnabled(false);
        walker->GetComponent<nav::NavMeshAgent>()->SetEnabled(false);
    }
    walker->GetComponent<CharacterMotor>()->IsServerControl = true;  // as the AI marks it, on the server
    sys->isSeeAround = true;
    // Fifty steps of 0.04 make 2 units in one simulated second.
    for (int i = 0; i < 50; ++i) {
        walker->transform().Translate({0.04f, 0, 0});
        tick();
    }
    // The client's copy trails behind the host, so the test keeps ticking until the two are within
    // 0.01 instead of comparing at once.
    ASSERT_TRUE(tickUntil([&] { return glm::length(seen->transform().position() - walker->transform().position()) < 0.01f; }));

    {
        World::Scope scope(host);
        sys->ApplyDamage(1000, {0, 0, 3}, "", "");
    }
    auto* seenSys = seen->GetComponent<CharacterSystem>();
    // Death is waited for first, and the body separately below, as the client makes it from its
    // own template. The hit points end at 100 - 1000 = -900.
    ASSERT_TRUE(tickUntil([&] { return !seenSys->IsAlive; }));
    EXPECT_EQ(seenSys->HP.get(), -900);
    EXPECT_TRUE(tickUntil([&] { return client.FindObjectsWithTag("DeadBody").size() == 1; }));
    EXPECT_EQ(cs->clientConnection()->stats().malformed, 0u);

    {
        // The client leaves while the host is still running, and each session is stopped with its
        // own world current.
        World::Scope scope(client);
        cs->StopClient();
    }
    World::Scope scope(host);
    hs->StopHost();
}

}  // namespace
}  // namespace vantor::game::testing
