// What a player's device asks the server for through its character, and what the server hands
// back to that one device.
#include <exception>

#include "engine/audio/audio.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/core/prototypes.h"
#include "game/characters/authority.h"
#include "game/characters/authority_rules.h"
#include "game/characters/character_services.h"
#include "game/characters/character_system.h"
#include "game/characters/fps_controller.h"
#include "game/combat/fps_item_placing.h"
#include "game/combat/fps_item_throw.h"
#include "game/core/popup.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/players/players_rules.h"
#include "game/items/character_inventory.h"
#include "game/items/item_backpack.h"
#include "game/items/item_data.h"
#include "game/items/item_manager.h"
#include "game/persistence/player_save.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "game/session/sync_access.h"
#include "net/network_identity.h"
#include "physics/rigidbody.h"

namespace vantor::game {

// Commands travel from the owning client to the server, target calls from the server to that one
// client, and an rpc from the server to the clients. The message entries are different: other
// components call them by name through CallMessage, so the string and the method must stay paired.
// A new request needs its entry here as well as its definition.
void CharacterSystem::ReflectRequests(Reflector<CharacterSystem>& r) {
    r.command("CmdInteractive", &CharacterSystem::CmdInteractive, Channel::Reliable);
    r.target("TargetReciveItem", &CharacterSystem::TargetReciveItem, Channel::Reliable);
    r.target("TargetReciveItemBackpack", &CharacterSystem::TargetReciveItemBackpack, Channel::Reliable);
    r.target("TargetReciveStock", &CharacterSystem::TargetReciveStock, Channel::Reliable);
    r.target("TargetStockInUse", &CharacterSystem::TargetStockInUse, Channel::Reliable);
    r.command("CmdRequestSpawnObject", &CharacterSystem::CmdRequestSpawnObject, Channel::Reliable);
    r.command("CmdRequestThrowObject", &CharacterSystem::CmdRequestThrowObject, Channel::Reliable);
    r.command("CmdSendMessage", &CharacterSystem::CmdSendMessage, Channel::Reliable);
    r.rpc("RpcGotMessage", &CharacterSystem::RpcGotMessage, Channel::Reliable);
    r.message("PickupItemCallback", &CharacterSystem::PickupItemCallback);
    r.message("PickupItemBackpackCallback", &CharacterSystem::PickupItemBackpackCallback);
    r.message("PickupStockCallback", &CharacterSystem::PickupStockCallback);
}

namespace {

// The reference holds a plain Component, and CharacterRayActions is a separate interface, so the
// cast has to cross over at run time. An empty reference gives nullptr, because dynamic_cast
// passes null through, and callers then skip the ray.
CharacterRayActions* Rays(const Ref<Component>& c) { return dynamic_cast<CharacterRayActions*>(c.get()); }

void TellPlayer(World& w, const std::string& text) {
    w.log().info("{}", text);
    if (Popup* popup = w.FindObjectOfType<Popup>()) popup->ShowPopup(text);
}

// The catalogue's held equipment of kind T (a placer, a thrower) for an entry, or nullptr.
template <class T>
T* HeldEquipment(World& w, const std::string& itemID) {
    ItemManager* cat = Vantor::itemManager.get();
    ItemData* entry = cat ? cat->GetItemDataByID(itemID) : nullptr;
    SceneObject* held = entry ? PrototypeOf(w, entry->ItemFPS) : nullptr;
    T* user = held ? held->GetComponent<T>() : nullptr;
    // Equipment with an empty Item has nothing to spawn, so it counts as no equipment at all, and
    // both spawn requests then refuse the id.
    return user && !user->Item.empty() ? user : nullptr;
}

// The squared length must lie strictly between 0.25 and 4, which is a length between 0.5 and 2. A
// quaternion of length 1.1 gives 1.21 and passes, while a zero one gives 0 and fails. A non-finite
// one is mapped to 0 and fails too. Both spawn requests normalise the rotation after this test, so
// the division by its length stays well defined.
bool ValidTurn(const Quat& q) {
    const float len2 = IsFinite(q) ? glm::dot(q, q) : 0.0f;
    return len2 > 0.25f && len2 < 4.0f;
}

// A client of the server, not the host's own player or the server's characters.
bool FromRemoteClient(const CharacterSystem& c) {
    const net::NetworkConnection* from = c.connectionToClient();
    return from && !from->isLocal();
}

// The key of a player's spawn counts: its user id, else its character id.
std::string PlayerKey(const CharacterSystem& c) { return c.UserID.get().empty() ? c.ID.get() : c.UserID.get(); }

}  // namespace

void CharacterSystem::Checking(const Vec3& origin, const Vec3& direction) {
    if (CharacterRayActions* rays = Rays(rayActive)) rays->CheckingRay(origin, direction);
}

// The same look is used twice: the server casts its own ray through CmdInteractive, and the owner
// casts a local one at once, without waiting for an answer.
void CharacterSystem::Interactive(const Vec3& origin, const Vec3& direction) {
    if (!IsMine) return;  // only the player's own character interacts, and not even locally otherwise
    Command(&CharacterSystem::CmdInteractive, origin, direction);
    if (CharacterRayActions* rays = Rays(rayActive)) rays->ActiveLocalRay(origin, direction);
}

// The reference point for the reach checks of this file. An eye that is the character's own
// transform counts as no separate eye, and the position plus DamageOffset is used instead. The
// offset is added in world axes without turning: a character at (2, 0, 3) with an offset of (0,
// 1.5, 0) gets (2, 1.5, 3).
Vec3 CharacterSystem::EyePosition() const {
    if (const auto* fps = object().GetComponent<FPSController>())
        if (const Transform& eye = fps->Eye(); &eye != &transform()) return eye.position();
    return transform().position() + DamageOffset;
}

void CharacterSystem::CmdInteractive(const Vec3& origin, const Vec3& direction) {
    world().log().debug("interaction of {} from ({}, {}, {}) toward ({}, {}, {})", UserName.get(), origin.x, origin.y,
                        origin.z, direction.x, direction.y, direction.z);
    // The ray starts at the character as the server has it; the client only says where it looks.
    std::string why;
    // The direction is normalised further down, and a vector of nearly zero length has no usable
    // direction to normalise.
    if (!IsFinite(direction) || glm::length(direction) < 1e-4f) {
        AuditRefused("CmdInteractive", "a look without a direction");
        return;
    }
    // The origin is compared with the server's own idea of the eye for remote clients alone; for
    // the host's player both are on the same machine. NearEye fills why when it refuses, and that
    // text goes into the audit.
    if (FromRemoteClient(*this) && !authority::NearEye(origin, EyePosition(), authority::kEyeSlack, why)) {
        AuditRefused("CmdInteractive", why);
        return;
    }
    if (!IsAlive) {
        AuditRefused("CmdInteractive", "the character is dead");
        return;
    }
    // Normalising drops the length the client sent, so a longer vector cannot stretch the ray.
    if (CharacterRayActions* rays = Rays(rayActive)) rays->ActiveRay(origin, glm::normalize(direction));
}

// Reached by name on the character that picked something up. The id, tag and quantity are sent
// instead of the object, and the receiving device looks the id up in its own catalogue.
void CharacterSystem::PickupItemCallback(ItemData* item) {
    if (!item || !isServer()) return;
    Target(&CharacterSystem::TargetReciveItem, item->ItemID, item->NumTag.get(), item->Quantity.get());
}

void CharacterSystem::PickupItemBackpackCallback(ItemBackpack* item) {
    if (!item || !isServer()) return;
    Target(&CharacterSystem::TargetReciveItemBackpack, item->SyncItemdata);
}

void CharacterSystem::TargetReciveItem(const std::string& itemid, int32_t numtag, int32_t num) {
    CharacterInventory* inv = inventory.get();
    ItemManager* cat = Vantor::itemManager.get();
    ItemData* entry = cat ? cat->GetItemDataByID(itemid) : nullptr;
    if (!inv || !entry) return;
    // Room is tested before anything is added, so the units go either into the inventory or back
    // into the world, and never to both.
    if (!inv->AddItemTest(entry, num)) {
        // The world item is gone already: put the units back into the world, so none is lost.
        inv->DropIntoWorld(entry, num, numtag);
        TellPlayer(world(), kInventoryFull);
        return;
    }
    inv->AddItemByItemData(entry, num, numtag, -1);
    if (!entry->SoundPickup.empty()) AudioSource::PlayClipAtPoint(world(), entry->SoundPickup, transform().position());
}

void CharacterSystem::TargetReciveItemBackpack(const std::string& itemdata) {
    if (CharacterInventory* inv = inventory.get(); inv && !itemdata.empty()) inv->AddItemFromText(itemdata);
}

// Opens a box on the server. It links the two inventories through PeerTrade in both directions,
// then tells the client which box it is by net id, since a pointer means nothing on another
// device.
void CharacterSystem::PickupStockCallback(Component* stocker) {
    CharacterInventory* mine = inventory.get();
    if (!stocker || !mine || !isServer()) return;
    auto* box = stocker->object().GetComponent<CharacterInventory>();
    auto* boxId = stocker->object().GetComponent<net::NetworkIdentity>();
    if (!box || !boxId) return;
    // One character trades with a box at a time, or two could name slots the other just moved.
    if (CharacterInventory* other = box->PeerTrade.get(); other && other != mine) {
        auto* partner = other->object().GetComponent<CharacterSystem>();
        const float apart = glm::distance(other->transform().position(), stocker->transform().position());
        if (partner && partner->IsAlive && apart <= kStockReach) {
            Target(&CharacterSystem::TargetStockInUse);
            return;
        }
    }
    mine->PeerTrade.Reset(box);
    box->PeerTrade.Reset(mine);
    Target(&CharacterSystem::TargetReciveStock, boxId->netId());
}

// The client's half of opening a box: it finds the object by net id, repeats the PeerTrade links
// on its own copies and then calls the stocker.
void CharacterSystem::TargetReciveStock(uint32_t objectid) {
    CharacterInventory* mine = inventory.get();
    net::NetworkIdentity* id = net::NetworkIdentity::Find(world(), objectid);
    if (!mine || !id) return;
    // The box's stocker: whatever on it opens a box for a character.
    Component* stocker = nullptr;
    // The stocker is recognised by its PickUpStock message and not by its type. The loop does not
    // stop at the first match, so with two such components the later one is called.
    for (auto& c : id->object().components())
        if (!c->destroyed() && c->GetType().FindMessage("PickUpStock")) stocker = c.get();
    auto* box = id->object().GetComponent<CharacterInventory>();
    if (!stocker || !box) return;
    mine->PeerTrade.Reset(box);
    box->PeerTrade.Reset(mine);
    CallMessage(stocker, "PickUpStock", static_cast<Component*>(this));
}

void CharacterSystem::TargetStockInUse() { TellPlayer(world(), kBoxInUse); }

// The order matters: first the checks, then the spawn, then the bookkeeping. A refusal or a failed
// spawn returns before a unit is taken or the object is counted. The holdings, reach and budget
// checks apply to remote clients only.
void CharacterSystem::CmdRequestSpawnObject(const Vec3& position, const Quat& rotation, const std::string& itemID,
                                            const std::string& itemData) {
    World& w = world();
    GameNetwork* net = Vantor::gameNetwork.get();
    // The client names just an item id. The range, the fire rate and the object to spawn are read
    // from the server's own catalogue entry.
    FPSItemPlacing* placer = HeldEquipment<FPSItemPlacing>(w, itemID);
    if (!net) return;
    if (!placer) {
        AuditRefused("CmdRequestSpawnObject", "'" + itemID + "' is nothing a character places");
        return;
    }
    if (!ValidTurn(rotation)) {
        AuditRefused("CmdRequestSpawnObject", "not a valid rotation");
        return;
    }
    HeldUnit unit;
    if (FromRemoteClient(*this)) {
        std::string why;
        if (!IsAlive || transform().parent()) {
            AuditRefused("CmdRequestSpawnObject", "the character is dead or seated");
            return;
        }
        if (!authority::WithinReach(position, EyePosition(), placer->Ranged + authority::kPlaceSlack, why)) {
            AuditRefused("CmdRequestSpawnObject", why);
            return;
        }
        // What is placed leaves the character's holdings here, or nothing is placed.
        unit = UnitOf(*placer, itemID);
        // CheckHeld answers with the reason for a refusal, so an empty string means the character
        // does hold the unit.
        if (why = CheckHeld(inventory.get(), unit); !why.empty()) {
            AuditRefused("CmdRequestSpawnObject", why);
            return;
        }
        AuthorityRecord& record = Authority(w);
        AuthorityRecord::Player& mine = record.players[PlayerKey(*this)];
        const authority::SpawnCaps caps{record.maxPlacedPerPlayer, authority::SpawnRate(placer->FireRate),
                                        authority::kSpawnBurst};
        // The budget is asked last, so a request refused for its reach or its holdings does not
        // get this far. The limit compares against LiveCount, the placed objects that still exist,
        // so one that is gone makes room for another.
        if (!mine.placingBudget.Allow(caps, LiveCount(mine.placed), w.clock().time(), why)) {
            AuditRefused("CmdRequestSpawnObject", "placed objects: " + why);
            return;
        }
    }
    SceneObject* placed = net->RequestSpawnObject(placer->Item, position, glm::normalize(rotation));
    if (!placed) return;
    // The unit is taken only now that the object exists. For the host's player and the server's
    // characters, unit is still as it was constructed, because the block that fills it was
    // skipped.
    if (unit.spent) inventory->ServerHoldings().Take(unit.id, 1);
    // Recorded for local characters too, although the caps are tested for remote clients only.
    Authority(w).players[PlayerKey(*this)].placed.emplace_back(placed);
    // An object without ObjectPlacing stays in the world but gets no ids or data. With no player
    // save at hand, the unique id passed on is an empty string.
    Component* placing = GetComponentByTypeName(*placed, "ObjectPlacing");
    if (!placing) return;
    PlayerSave* save = Vantor::playerSave.get();
    CallMessage(placing, "SetItemUID", save ? save->GetUniqueID() : std::string());
    CallMessage(placing, "SetItemID", itemID);
    CallMessage(placing, "SetItemData", itemData);
}

// Follows the same order as placing, with three differences: the start is tested against the eye
// and not against a placing range, the cap is a fixed one for thrown objects, and the force is
// worked out before anything else is checked.
void CharacterSystem::CmdRequestThrowObject(const Vec3& position, const Quat& rotation, const std::string& itemID,
                                            const Vec3& force) {
    World& w = world();
    GameNetwork* net = Vantor::gameNetwork.get();
    FPSItemThrow* thrower = HeldEquipment<FPSItemThrow>(w, itemID);
    if (!net) return;
    if (!thrower) {
        AuditRefused("CmdRequestThrowObject", "'" + itemID + "' is nothing a character throws");
        return;
    }
    std::string why;
    // The item's own force along the asked direction, never the client's strength.
    const std::optional<Vec3> impulse = authority::ThrowImpulse(force, thrower->Force2, thrower->Force1, why);
    if (!impulse) {
        AuditRefused("CmdRequestThrowObject", why);
        return;
    }
    if (!ValidTurn(rotation)) {
        AuditRefused("CmdRequestThrowObject", "not a valid rotation");
        return;
    }
    HeldUnit unit;
    if (FromRemoteClient(*this)) {
        if (!IsAlive || transform().parent()) {
            AuditRefused("CmdRequestThrowObject", "the character is dead or seated");
            return;
        }
        if (!authority::NearEye(position, EyePosition(), authority::kEyeSlack, why)) {
            AuditRefused("CmdRequestThrowObject", why);
            return;
        }
        // What is thrown leaves the character's holdings here, or nothing is thrown.
        unit = UnitOf(*thrower, itemID);
        if (why = CheckHeld(inventory.get(), unit); !why.empty()) {
            AuditRefused("CmdRequestThrowObject", why);
            return;
        }
        AuthorityRecord::Player& mine = Authority(w).players[PlayerKey(*this)];
        const authority::SpawnCaps caps{authority::kMaxThrownPerPlayer, authority::SpawnRate(thrower->FireRate),
                                        authority::kSpawnBurst};
        if (!mine.throwBudget.Allow(caps, LiveCount(mine.thrown), w.clock().time(), why)) {
            AuditRefused("CmdRequestThrowObject", "thrown objects: " + why);
            return;
        }
    }
    SceneObject* thrown = net->RequestSpawnObject(thrower->Item, position, glm::normalize(rotation));
    if (!thrown) return;
    if (unit.spent) inventory->ServerHoldings().Take(unit.id, 1);
    Authority(w).players[PlayerKey(*this)].thrown.emplace_back(thrown);
    // The damage it does is the thrower's, under the thrower's team.
    if (Component* dealer = GetComponentByTypeName(*thrown, "DamageBase")) {
        SetSyncedValue<std::string>(dealer, "OwnerID", ID.get());
        SetSyncedValue<std::string>(dealer, "OwnerTeam", Team.get());
    }
    // Without a rigidbody the object is spawned where it was asked for, but gets no push.
    if (auto* body = thrown->GetComponent<physics::Rigidbody>()) body->AddForce(*impulse, physics::ForceMode::Impulse);
}

void CharacterSystem::CmdSendMessage(const std::string& text) {
    // A line must carry the sender's own name, or a client could speak for others; what follows
    // is relayed cleaned, so it cannot start a line of its own or colour the log.
    std::string line, why;
    // RelayedChatLine writes the text to relay into line, and the rpc sends that line, not the
    // text as it arrived.
    if (!players_rules::RelayedChatLine(UserName.get(), text, line, why)) {
        AuditRefused("CmdSendMessage", why);
        return;
    }
    // A flood from one player is dropped, not relayed to everyone.
    NetworkSyncObject* session = Vantor::NetworkObject();
    // The relay is asked after the line itself has passed, so a malformed line is refused before
    // the sender's budget comes into play.
    if (auto* relay = dynamic_cast<ChatRelay*>(session ? session->chatLog.get() : nullptr))
        if (!relay->AllowMessage(ID.get())) {
            AuditRefused("CmdSendMessage", "too many chat lines");
            return;
        }
    Rpc(&CharacterSystem::RpcGotMessage, line);
}

// Runs on the receiving devices. Where there is no session object or chat log yet, the line is
// dropped.
void CharacterSystem::RpcGotMessage(const std::string& text) {
    NetworkSyncObject* session = Vantor::NetworkObject();
    if (!session) return;
    if (Component* chat = session->chatLog.get()) CallMessage(chat, "AddLog", text);
}

}  // namespace vantor::game
