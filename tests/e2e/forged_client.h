#pragma once
// A game client in the test's own process, joined to a real server over ENet on 127.0.0.1. It
// plays the game's own code, so a test can also call any command with arguments a real client
// would never send (the hostile client of the server's authority tests):
//
//   ForgedClient eve;
//   ASSERT_TRUE(eve.Join(port, "Eve"));
//   eve.Me<CharacterInventory>()->Command(&CharacterInventory::CmdPutCollector, "KD3", 0, 1000000, 0);
//   eve.TickFor(1.0);
//
// Each client has its own world (several may live in one test), ticked by the test: nothing
// moves unless the test ticks it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/input/input.h"
#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/app/app.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "game/items/link_active.h"
#include "game/register.h"
#include "game/session/game_network.h"

namespace e2e {

class ForgedClient {
public:
    static constexpr float kFrame = 1.0f / 50.0f;

    ForgedClient() = default;
    ForgedClient(const ForgedClient&) = delete;
    ForgedClient& operator=(const ForgedClient&) = delete;
    ~ForgedClient() { Leave(); }

    // Joins the server on 127.0.0.1:`port` as `character` (created from `preset`) and waits,
    // up to `seconds` of real time, until its own character has spawned. False (with the reason in
    // `error`) when it did not.
    bool Join(const std::string& port, const std::string& character, int preset = 0, double seconds = 60.0) {
        vantor::game::RegisterGameTypes();
        vantor::WorldOptions wo;
        wo.name = "forged-" + character;
        wo.wallClock = true;
        wo.drawsNothing = true;
        world_ = std::make_unique<vantor::World>(std::move(wo));  // an in-memory store
        vantor::World& w = *world_;
        vantor::World::Scope scope(w);
        vantor::game::LinkActive::SetOpener(w, [](const std::string&) {});
        if (!w.GetSystem<vantor::InputSystem>()) w.AddSystem<vantor::InputSystem>(w);
        if (!vantor::Input::UseShippedBindings(w)) return Fail("no input bindings");
        input_ = std::make_shared<vantor::ScriptedInputSource>();
        w.Statics<vantor::InputState>().SetSource(input_);
        try {
            w.LoadScene("mainmenu");
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
        vantor::game::PlayAs(w, vantor::game::CharacterChoice{character, preset});
        Tick(2);  // the character is chosen before the connection announces its name
        auto* net = vantor::game::Vantor::gameNetwork.get();
        auto* gm = vantor::game::Vantor::gameManager.get();
        if (!net || !gm) return Fail("the menu scene has no session manager");
        session_ = vantor::Ref<vantor::game::GameNetwork>(net);
        net->networkAddress = "127.0.0.1";
        net->networkPort = std::stoi(port);
        net->MatchSelected.reset();
        net->offlineScene.clear();  // a lost session stays lost: the test looks at what is left
        gm->StartGame("", vantor::game::VantorGameType::Connect);
        if (!TickUntil([&] { return Me() != nullptr; }, seconds))
            return Fail("no own character after " + std::to_string(int(seconds)) + " s" +
                        (net->lastError().empty() ? "" : ": " + net->lastError()));
        return true;
    }

    // Closes the connection (the server sees a clean leave).
    void Leave() {
        if (!world_) return;
        vantor::World::Scope scope(*world_);
        if (auto* n = session_.get()) {
            n->offlineScene.clear();
            n->Disconnect();
        }
        Tick(3);
        world_.reset();
    }

    vantor::World& world() { return *world_; }
    vantor::ScriptedInputSource& input() { return *input_; }
    const std::string& error() const { return error_; }

    // Whether the connection to the server still stands.
    bool connected() {
        vantor::World::Scope scope(*world_);
        auto* n = session_.get();
        return n && n->isClientConnected();
    }

    // This client's own character, or null before it spawned (or after it went).
    vantor::game::CharacterSystem* Me() {
        vantor::World::Scope scope(*world_);
        for (auto* c : world_->FindObjectsOfType<vantor::game::CharacterSystem>())
            if (c->isLocalPlayer()) return c;
        return nullptr;
    }
    // A component of the own character (for its commands).
    template <class T>
    T* Me() {
        auto* c = Me();
        return c ? c->object().GetComponentInChildren<T>() : nullptr;
    }

    // Runs `fn` inside this client's world (commands must be sent from there).
    template <class F>
    auto In(F&& fn) {
        vantor::World::Scope scope(*world_);
        return fn();
    }

    // `frames` frames, each a fixed step of game time, paced at real time so the server sees
    // what a real client would send.
    void Tick(int frames = 1) {
        vantor::World::Scope scope(*world_);
        for (int i = 0; i < frames; ++i) {
            world_->Tick(kFrame);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void TickFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) Tick();
    }
    // Ticks until `done` holds or `seconds` of real time passed; whether it held.
    bool TickUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (In(done)) return true;
            Tick();
        }
        return In(done);
    }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    std::unique_ptr<vantor::World> world_;
    std::shared_ptr<vantor::ScriptedInputSource> input_;
    vantor::Ref<vantor::game::GameNetwork> session_;
    std::string error_;
};

// Ticks every client given for `seconds` of real time, in turn.
template <class... C>
void TickAll(double seconds, C&... clients) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) (clients.Tick(), ...);
}

}  // namespace e2e
