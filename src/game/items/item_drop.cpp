/*
 * Turns deaths and timers into networked objects on the ground. For a death bag, the server marks
 * the death, the owner's device sends its inventory as text, and the server trims that text to its
 * own record before spawning. The loot, treasure and spawner parts run on the server alone: each
 * picks a random list entry, finds the ground below a point and asks GameNetwork to spawn there.
 * Respawning closes the bag exchange and restores starter items if a bag was sent.
 */
#include "game/items/item_drop.h"

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/prototypes.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/holdings_rules.h"
#include "game/items/item_audit.h"
#include "game/items/item_data.h"
#include "game/items/item_drop_rules.h"
#include "game/session/game_network.h"
#include "net/network_session.h"

namespace vantor::game {

namespace {

bool ServerHere(World& w) {
    const NetworkSession* s = NetworkSession::Get(w);
    return s && s->isServerActive();
}

// The world is scoped first because Vantor::gameNetwork takes no world argument. The result can be
// null, so callers test it before spawning.
GameNetwork* Spawns(World& w) {
    World::Scope scope(w);
    return Vantor::gameNetwork.get();
}

}  // namespace

// ---- death bag ----

void CharacterItemDroper::Start() { Character(); }

CharacterSystem* CharacterItemDroper::Character() {
    // Looked up on first need and again whenever the reference is empty, so a caller may still get
    // null.
    if (!character) character = object().GetComponent<CharacterSystem>();
    return character.get();
}

// Runs on the server and on the owner's device, with a different part for each: the server notes
// that a bag is due, and the owner sends the contents and empties its inventory.
void CharacterItemDroper::DropItem() {
    CharacterSystem* c = Character();
    // Comes before the ownership test, since the server must also record deaths of characters that
    // other devices own. CmdDropItem refuses any bag without this mark.
    if (isServer()) bagDue_ = true;
    if (!c || !c->IsMine) return;
    CharacterInventory* inv = c->inventory.get();
    if (!inv) return;
    // The text has to be taken before RemoveAllItem below, or the bag would be described as empty.
    const std::string text = inv->GetItemDataText();
    inv->DeclareItems();
    Command(&CharacterItemDroper::CmdDropItem, text);
    inv->RemoveAllItem();
    emptiedByBag_ = true;
}

void CharacterItemDroper::CmdDropItem(const std::string& itemdata) {
    CharacterSystem* c = Character();
    // One bag per death, from a dead character: else a client could lay bags at will.
    if (!c || !bagDue_ || c->HP.get() >= 1) {
        AuditItemRefusal(*this, "CmdDropItem", "no death to leave a bag for");
        return;
    }
    // Cleared before the remaining checks, so one death is used up by the first accepted command,
    // even when no Backpack template is set.
    bagDue_ = false;
    if (Backpack.empty()) return;
    // The bag holds what the character held as far as the server knows, each slot within the
    // stack limit; the rest of the text is refused. The belongings are in the bag now.
    std::string contents = itemdata;
    if (CharacterInventory* inv = c->inventory.get()) {
        // TakeListed must see the holdings before Clear wipes them. It reports in left how many
        // listed units the record did not cover, and those are only logged.
        int64_t left = 0;
        contents = holdings::TakeListed(inv->ServerHoldings(), itemdata, CharacterInventory::kMaxSlots, &left);
        inv->ServerHoldings().Clear();
        if (left > 0)
            AuditItemRefusal(*this, "CmdDropItem", FormatInt(left) + " units the character did not hold left out of the bag");
    }
    const Vec3 at = c->transform().position();
    GameNetwork* net = Spawns(world());
    if (net && net->RequestSpawnBackpack(Backpack, contents, at, QuatIdentity()))
        world().log().info("bag of '{}' at ({}, {}, {})", c->UserName.get(), FormatFixed(at.x, 2), FormatFixed(at.y, 2),
                           FormatFixed(at.z, 2));
}

// Ends the wait for a bag, so a command arriving after the respawn is refused. Starter items are
// given only where this peer emptied the inventory into a bag; otherwise the character keeps what
// it has.
void CharacterItemDroper::Respawned() {
    bagDue_ = false;
    if (!emptiedByBag_) return;
    emptiedByBag_ = false;
    CharacterSystem* c = Character();
    if (CharacterInventory* inv = c ? c->inventory.get() : nullptr) inv->SetupStarterItem();
}

// ---- death loot ----

void ItemDropAfterDead::Start() { DropNum = drop_rules::DropCounts(DropNum, Item.size()); }

Vec3 ItemDropAfterDead::DetectGround(const Vec3& position) { return drop_rules::DetectGround(world(), position, Offset); }

void ItemDropAfterDead::DropItem() {
    World& w = world();
    if (!ServerHere(w)) return;
    Random& random = w.random();
    // With a DropRate of 0.25 the threshold is 0.75 * 99 = 74.25, so draws 75 to 99 drop: 25 in
    // 100. A rate of 1 puts the threshold at 0 and drops every time.
    if (!drop_rules::DrawDrop(random, DropRate) || Item.empty()) return;
    const size_t i = static_cast<size_t>(random.Range(0, static_cast<int>(Item.size())));
    const Transform& tr = transform();
    // The object's scale serves as the size of the drop area: an x scale of 7 gives whole offsets
    // from -3 to 2, and a scale below 2 gives none.
    const Vec3 at = DetectGround(drop_rules::AreaPoint(random, tr.position(), tr.localScale()));
    const ItemData* proto = PrototypeComponent<ItemData>(w, Item[i]);
    // Start makes DropNum cover the list; the fallback of one keeps the index in range if the
    // lists differ later.
    const int32_t num = i < DropNum.size() ? DropNum[i] : 1;
    if (GameNetwork* net = Spawns(w))
        net->RequestSpawnItem(Item[i], proto ? proto->NumTag.get() : -1, num, at, QuatIdentity());
}

// ---- treasure box ----

Vec3 TreasureBox::DetectGround(const Vec3& position) { return drop_rules::DetectGround(world(), position, Offset); }

void TreasureBox::OnThisThingDead() {
    // The loot is placed first, so Spawn reads the box's position before the base class handles
    // the death.
    Spawn();
    DamageManager::OnThisThingDead();
}

void TreasureBox::Spawn() {
    World& w = world();
    if (!isServer()) return;
    Random& random = w.random();
    if (!drop_rules::DrawDrop(random, DropRate) || Item.empty()) return;
    const size_t i = static_cast<size_t>(random.Range(0, static_cast<int>(Item.size())));
    // The search starts one unit up so that a floor level with the box's origin is still below it.
    // For a box at y 5 on a floor at 5, the ray starts at 6 and the default Offset puts the item
    // at 5.1.
    const Vec3 at = DetectGround(transform().position() + Vec3(0, 1, 0));
    if (GameNetwork* net = Spawns(w)) net->RequestSpawnObject(Item[i], at, QuatIdentity());
}

// ---- item spawner ----

void ItemSpawner::Awake() {
    // Every peer must know what the server will spawn.
    if (NetworkSession* session = NetworkSession::Get(world()))
        for (const TemplateRef& t : Item)
            if (!t.empty()) session->RegisterSpawnable(t);
}

void ItemSpawner::Start() { full = false; }

Vec3 ItemSpawner::DetectGround(const Vec3& position) { return drop_rules::DetectGround(world(), position, Offset); }

// Adds one item without checking ItemMax; Update does that for the timed spawns.
void ItemSpawner::Spawn() {
    World& w = world();
    if (!ServerHere(w) || Item.empty()) return;
    Random& random = w.random();
    const size_t i = static_cast<size_t>(random.Range(0, static_cast<int>(Item.size())));
    const Transform& tr = transform();
    const Vec3 at = DetectGround(drop_rules::AreaPoint(random, tr.position(), tr.localScale()));
    const ItemData* proto = PrototypeComponent<ItemData>(w, Item[i]);
    GameNetwork* net = Spawns(w);
    if (!net) return;
    SceneObject* made = net->RequestSpawnItem(Item[i], proto ? proto->NumTag.get() : -1,
                                              proto ? proto->Quantity.get() : 1, at, QuatIdentity());
    if (!made) return;
    // Only the count of existing items matters: forget the picked-up ones.
    std::erase_if(itemList, [](const Ref<SceneObject>& o) { return !o; });
    itemList.emplace_back(made);
}

void ItemSpawner::ObjectExistCheck() {
    ObjectsNumber = static_cast<int32_t>(
        std::count_if(itemList.begin(), itemList.end(), [](const Ref<SceneObject>& o) { return o.get() != nullptr; }));
}

void ItemSpawner::Update() {
    World& w = world();
    if (!ServerHere(w)) return;
    // The start spawn waits for the server, which may come up after the level.
    if (!startDone_) {
        // Set before spawning, so the start spawn is tried once even if it yields nothing.
        startDone_ = true;
        if (SpawnOnStart) Spawn();
    }
    ObjectExistCheck();
    const double now = w.clock().time();
    if (ObjectsNumber < ItemMax) {
        // The wait starts when a place becomes free, not at the last spawn. With timeSpawn 120 and
        // a full area, an item taken at 500 is replaced just after 620.
        if (full) {
            timeTemp = now;
            full = false;
        }
        if (now > timeTemp + timeSpawn) {
            Spawn();
            // Restarted whether or not Spawn made anything, so a failed spawn waits a full
            // timeSpawn before the next try.
            timeTemp = now;
        }
    } else {
        full = true;
    }
}

}  // namespace vantor::game
