#pragma once
// Levels with the player's managers (player manager, player save, character presets, spawn
// points, an after-death panel) and peers that join them through the player connector.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/preferences.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/vantor.h"
#include "game/items/catalogue_fixture.h"
#include "game/items/character_inventory.h"
#include "game/persistence/player_save.h"
#include "game/session/player_manager.h"
#include "game/session/session_fixture.h"

namespace vantor::game::testing {

// "t/hero": a character with a catalogue inventory (2 canned food to start) and a hands view.
// Levels "lvl_a" and "lvl_b" hold the managers; "lvl_a" has spawn points S1 (0,0,10), S0 (0,0,5)
// (in that scene order) and the HUD "Hud" with "Afterdead".
inline void DefinePlayerAssets(World& w, const std::string& managerExtra = "") {
    DefineSessionAssets(w);
    DefineCatalogue(w);
    auto& t = w.templates();
    t.Define("t/connector", R"({"name": "Connector", "components": [{"type": "NetworkIdentity"},
        {"type": "PlayerConnector", "SpawnwDelay": 1.0}]})");
    t.Define("t/hero", R"({"name": "Hero", "components": [{"type": "NetworkIdentity"},
        {"type": "CharacterSystem", "HP": 100, "HPmax": 100, "DestroyOnDead": false},
        {"type": "CharacterInventory", "DefaultHand": "t/hands", "FPSItemView": "Camera/View",
         "StarterItems": [{"item": "t/food", "Num": 2}]}],
        "children": [{"name": "Camera", "children": [{"name": "View", "components": [{"type": "ItemSticker", "equipType": 6}]}]}]})");
    auto level = [&](const std::string& name, const std::string& spawns) {
        t.DefineScene(name, R"({"objects": [
            {"name": "Boot", "components": [{"type": "VantorManager", "GameKeyVersion": "test_build"}]},
            {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": )" +
                                std::string(kCatalogueList) + R"(}]},
            {"name": "Characters", "components": [{"type": "CharacterManager", "CharacterPresets": [
                {"CharacterPrefab": "t/hero", "Name": "Hero"}]}]},
            {"name": "Players", "components": [{"type": "PlayerManager", "SaveInterval": 1)" +
                                managerExtra + R"(}]},
            {"name": "Save", "components": [{"type": "PlayerSave"}]},
            {"name": "Hud", "components": [{"type": "CharacterHUDCanvas", "Pages": ["Hud/Afterdead"]}],
             "children": [{"name": "Afterdead", "active": false, "components": [{"type": "PanelInstance"}]}]})" +
                                    spawns + "]}");
    };
    level("lvl_a", R"(,
        {"name": "S1", "position": [0, 0, 10], "components": [{"type": "PlayerSpawner"}]},
        {"name": "S0", "position": [0, 0, 5], "components": [{"type": "PlayerSpawner"}]})");
    level("lvl_b", "");
}

struct PlayerSession : SessionFixture {
    std::string managerExtra;
    std::string assetsDir;  // "" = only the templates defined here

    // A peer in the menu whose session gives every connection a player connector. Without a
    // store, an in-memory one.
    World& Player(const std::string& name, std::unique_ptr<Preferences> prefs = nullptr) {
        WorldOptions o;
        o.name = name;
        o.preferences = std::move(prefs);
        if (!assetsDir.empty()) o.assetsDir = assetsDir;
        worlds.push_back(std::make_unique<World>(std::move(o)));
        World& w = *worlds.back();
        World::Scope s(w);
        DefinePlayerAssets(w, managerExtra);
        w.LoadScene("menu");
        auto h = hub;
        Net(w).TransportFactory = [h] { return h->CreateTransport(); };
        Net(w).playerTemplate = TemplateRef{"t/connector"};
        return w;
    }
    void Host(World& w, const std::string& name, const std::string& level = "lvl_a") {
        World::Scope s(w);
        Manager(w).UserName = name;
        Manager(w).StartGame(level, VantorGameType::HostLan);
    }
    void Join(World& w, const std::string& name) {
        World::Scope s(w);
        Manager(w).UserName = name;
        Manager(w).StartGame("", VantorGameType::Connect);
    }
    // "Hana" hosts on `host`, then "Cleo" joins from `client`.
    void HostAndJoin(World& host, World& client) {
        Host(host, "Hana");
        TickAll(3);
        Join(client, "Cleo");
    }
    static std::vector<CharacterSystem*> Characters(World& w) { return w.FindObjectsOfType<CharacterSystem>(); }
    static CharacterSystem* Named(World& w, const std::string& userName) {
        for (CharacterSystem* c : Characters(w))
            if (c->UserName.get() == userName) return c;
        return nullptr;
    }
    static PlayerManager& Players(World& w) { return *w.FindObjectOfType<PlayerManager>(); }
    static CharacterSystem* Playing(World& w) { return Players(w).PlayingCharacter.get(); }
    bool UntilPlaying(World& w, int frames = 300) {
        return TickUntil([&] { return w.FindObjectOfType<PlayerManager>() && Playing(w); }, frames);
    }
    // Lowers the character's hit points on the host, as a hit does.
    static void Kill(World& host, CharacterSystem& onHost) {
        World::Scope s(host);
        onHost.ApplyDamage(1000, {0, 0, 1}, "", "");
    }
};

}  // namespace vantor::game::testing
