#pragma once
// What dying things leave: a dead player's whole inventory as one bag, a creature's loot draw,
// and the breakable treasure box.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/math.h"
#include "engine/ref.h"
#include "game/characters/damage_manager.h"
#include "net/network_component.h"

namespace vantor::game {

class CharacterSystem;

// The owner's device sends the inventory text; the server lays the bag where the character died.
// The bag takes the belongings: the owner comes back with its starter items.
class CharacterItemDroper : public NetworkComponent {
    VANTOR_COMPONENT(CharacterItemDroper, NetworkComponent)
public:
    TemplateRef Backpack;
    Ref<CharacterSystem> character;

    void Start() override;
    void DropItem();
    void CmdDropItem(const std::string& itemdata);
    void Respawned();

    static void Reflect(Reflector<CharacterItemDroper>& r) {
        r.field("Backpack", &CharacterItemDroper::Backpack);
        r.command("CmdDropItem", &CharacterItemDroper::CmdDropItem, Channel::Reliable);
        r.message("DropItem", &CharacterItemDroper::DropItem);
        r.message("Respawn", &CharacterItemDroper::Respawned);
    }

private:
    CharacterSystem* Character();
    bool bagDue_ = false;       // server: a death whose bag has not come yet
    bool emptiedByBag_ = false;  // owner: the belongings went into a bag
};

// Server: one random item of the loot list where the character died.
class ItemDropAfterDead : public Component {
    VANTOR_COMPONENT(ItemDropAfterDead, Component)
public:
    float DropRate = 1.0f;
    std::vector<TemplateRef> Item;
    std::vector<int32_t> DropNum;
    Vec3 Offset{0, 0.1f, 0};

    void Start() override;
    void DropItem();
    Vec3 DetectGround(const Vec3& position);

    static void Reflect(Reflector<ItemDropAfterDead>& r) {
        r.field("DropRate", &ItemDropAfterDead::DropRate);
        r.field("Item", &ItemDropAfterDead::Item);
        r.field("DropNum", &ItemDropAfterDead::DropNum);
        r.field("Offset", &ItemDropAfterDead::Offset);
        r.message("DropItem", &ItemDropAfterDead::DropItem);
    }
};

// A box that may hold one item when broken; the server alone decides and drops.
class TreasureBox : public DamageManager {
    VANTOR_COMPONENT(TreasureBox, DamageManager)
public:
    float DropRate = 1.0f;
    std::vector<TemplateRef> Item;
    Vec3 Offset{0, 0.1f, 0};

    void OnThisThingDead() override;
    void Spawn();
    Vec3 DetectGround(const Vec3& position);

    static void Reflect(Reflector<TreasureBox>& r) {
        r.field("DropRate", &TreasureBox::DropRate);
        r.field("Item", &TreasureBox::Item);
        r.field("Offset", &TreasureBox::Offset);
    }
};

// Keeps up to ItemMax random items lying in its area (its x and z scale), adding one every
// timeSpawn seconds while fewer are left.
class ItemSpawner : public Component {
    VANTOR_COMPONENT(ItemSpawner, Component)
public:
    bool SpawnOnStart = true;
    float timeSpawn = 120.0f;
    std::vector<TemplateRef> Item;
    int32_t ItemMax = 3;
    Vec3 Offset{0, 0.1f, 0};
    double timeTemp = 0;
    std::vector<Ref<SceneObject>> itemList;
    bool full = false;
    int32_t ObjectsNumber = 0;

    void Awake() override;
    void Start() override;
    void Update() override;
    void Spawn();
    void ObjectExistCheck();
    Vec3 DetectGround(const Vec3& position);

    static void Reflect(Reflector<ItemSpawner>& r) {
        r.field("SpawnOnStart", &ItemSpawner::SpawnOnStart);
        r.field("timeSpawn", &ItemSpawner::timeSpawn);
        r.field("Item", &ItemSpawner::Item);
        r.field("ItemMax", &ItemSpawner::ItemMax);
        r.field("Offset", &ItemSpawner::Offset);
    }

private:
    bool startDone_ = false;
};

}  // namespace vantor::game
