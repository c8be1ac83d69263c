// What a player's device asks the server for through its character, and what the server hands
// back to that one device.
#include <exception>

#include "engine/audio/audio.h"
#include "engine/log.h"
#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/core/prototypes.h"
#include "game/characters/character_services.h"
#include "game/characters/character_system.h"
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

CharacterRayActions* Rays(const Ref<Component>& c) { return dynamic_cast<CharacterRayActions*>(c.get()); }

void TellPlayer(World& w, const std::string& text) {
    w.log().info("{}", text);
    if (Popup* popup = w.FindObjectOfType<Popup>()) popup->ShowPopup(text);
}

// The object template that an entry's held equipment of `kind` (a placer, a thrower) makes.
TemplateRef HeldObjectTemplate(World& w, const std::string& itemID, std::string_view kind) {
    ItemManager* cat = Vantor::itemManager.get();
    ItemData* entry = cat ? cat->GetItemDataByID(itemID) : nullptr;
    SceneObject* held = entry ? PrototypeOf(w, entry->ItemFPS) : nullptr;
    Component* user = held && FindTypeNoted(kind) ? GetComponentByTypeName(*held, kind) : nullptr;
    TemplateRef* item = TemplateField(user, "Item");
    return item ? *item : TemplateRef{};
}

}  // namespace

void CharacterSystem::Checking(const Vec3& origin, const Vec3& direction) {
    if (CharacterRayActions* rays = Rays(rayActive)) rays->CheckingRay(origin, direction);
}

void CharacterSystem::Interactive(const Vec3& origin, const Vec3& direction) {
    if (!IsMine) return;  // only the player's own character interacts, and not even locally otherwise
    Command(&CharacterSystem::CmdInteractive, origin, direction);
    if (CharacterRayActions* rays = Rays(rayActive)) rays->ActiveLocalRay(origin, direction);
}

void CharacterSystem::CmdInteractive(const Vec3& origin, const Vec3& direction) {
    world().log().debug("interaction of {} from ({}, {}, {}) toward ({}, {}, {})", UserName.get(), origin.x, origin.y,
                        origin.z, direction.x, direction.y, direction.z);
    if (CharacterRayActions* rays = Rays(rayActive)) rays->ActiveRay(origin, direction);
}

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

void CharacterSystem::TargetReciveStock(uint32_t objectid) {
    CharacterInventory* mine = inventory.get();
    net::NetworkIdentity* id = net::NetworkIdentity::Find(world(), objectid);
    if (!mine || !id) return;
    // The box's stocker: whatever on it opens a box for a character.
    Component* stocker = nullptr;
    for (auto& c : id->object().components())
        if (!c->destroyed() && c->GetType().FindMessage("PickUpStock")) stocker = c.get();
    auto* box = id->object().GetComponent<CharacterInventory>();
    if (!stocker || !box) return;
    mine->PeerTrade.Reset(box);
    box->PeerTrade.Reset(mine);
    CallMessage(stocker, "PickUpStock", static_cast<Component*>(this));
}

void CharacterSystem::TargetStockInUse() { TellPlayer(world(), kBoxInUse); }

void CharacterSystem::CmdRequestSpawnObject(const Vec3& position, const Quat& rotation, const std::string& itemID,
                                            const std::string& itemData) {
    World& w = world();
    GameNetwork* net = Vantor::gameNetwork.get();
    const TemplateRef tmpl = HeldObjectTemplate(w, itemID, "FPSItemPlacing");
    if (!net || tmpl.empty()) return;
    SceneObject* placed = net->RequestSpawnObject(tmpl, position, rotation);
    if (!placed) return;
    Component* placing = GetComponentByTypeName(*placed, "ObjectPlacing");
    if (!placing) return;
    PlayerSave* save = Vantor::playerSave.get();
    CallMessage(placing, "SetItemUID", save ? save->GetUniqueID() : std::string());
    CallMessage(placing, "SetItemID", itemID);
    CallMessage(placing, "SetItemData", itemData);
}

void CharacterSystem::CmdRequestThrowObject(const Vec3& position, const Quat& rotation, const std::string& itemID,
                                            const Vec3& force) {
    World& w = world();
    GameNetwork* net = Vantor::gameNetwork.get();
    const TemplateRef tmpl = HeldObjectTemplate(w, itemID, "FPSItemThrow");
    if (!net || tmpl.empty()) return;
    SceneObject* thrown = net->RequestSpawnObject(tmpl, position, rotation);
    if (!thrown) return;
    // The damage it does is the thrower's, under the thrower's team.
    if (Component* dealer = GetComponentByTypeName(*thrown, "DamageBase")) {
        SetSyncedValue<std::string>(dealer, "OwnerID", ID.get());
        SetSyncedValue<std::string>(dealer, "OwnerTeam", Team.get());
    }
    if (auto* body = thrown->GetComponent<physics::Rigidbody>()) body->AddForce(force, physics::ForceMode::Impulse);
}

void CharacterSystem::CmdSendMessage(const std::string& text) {
    // A line must carry the sender's own name, or a client could speak for others; what follows
    // is relayed cleaned, so it cannot start a line of its own or colour the log.
    std::string line, why;
    if (!players_rules::RelayedChatLine(UserName.get(), text, line, why)) {
        AuditRefused("CmdSendMessage", why);
        return;
    }
    // A flood from one player is dropped, not relayed to everyone.
    NetworkSyncObject* session = Vantor::NetworkObject();
    if (auto* relay = dynamic_cast<ChatRelay*>(session ? session->chatLog.get() : nullptr))
        if (!relay->AllowMessage(ID.get())) {
            AuditRefused("CmdSendMessage", "too many chat lines");
            return;
        }
    Rpc(&CharacterSystem::RpcGotMessage, line);
}

void CharacterSystem::RpcGotMessage(const std::string& text) {
    NetworkSyncObject* session = Vantor::NetworkObject();
    if (!session) return;
    if (Component* chat = session->chatLog.get()) CallMessage(chat, "AddLog", text);
}

}  // namespace vantor::game
