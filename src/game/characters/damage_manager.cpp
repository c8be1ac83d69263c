/*
 * Keeps a thing's hit points, armor and team in step across peers and carries it through damage,
 * death and respawn. Damage lowers HP on the server alone; the synced value then drives
 * OnHPChanged, which switches the object off, spawns a dead body and, on the server, announces the
 * death through RpcODead. A respawn goes from ReSpawn through CmdRespawn, which refills HP, to
 * RpcRespawn, and full hit points switch the object on again. lastHP holds the value before a
 * change, which separates a fresh death from hit points that were already 0.
 */
#include "game/characters/damage_manager.h"

#include <exception>

#include "engine/scene_object.h"
#include "engine/world.h"
#include "game/characters/authority.h"
#include "game/characters/character_motor.h"
#include "game/characters/character_services.h"
#include "game/characters/life_rules.h"
#include "game/characters/presentation.h"
#include "game/core/type_lookup.h"
#include "game/core/vantor.h"
#include "game/players/team_choice.h"
#include "game/session/network_sync_object.h"
#include "net/network_identity.h"
#include "net/network_session.h"
#include "physics/character_controller.h"
#include "physics/rigidbody.h"

namespace vantor::game {

void DamageManager::Reflect(Reflector<DamageManager>& r) {
    r.field("DeadReplacement", &DamageManager::DeadReplacement);
    r.field("DeadReplaceLifeTime", &DamageManager::DeadReplaceLifeTime);
    r.field("DestroyOnDead", &DamageManager::DestroyOnDead);
    r.field("SoundPain", &DamageManager::SoundPain);
    r.field("Audiosource", &DamageManager::Audiosource);
    r.field("dieByLifeTime", &DamageManager::dieByLifeTime);
    r.field("spectreThis", &DamageManager::spectreThis);
    // Change bits 1, 2, 4, ... in this order.
    r.sync("HP", &DamageManager::HP, &DamageManager::OnHPChanged);
    // Inserting a field shifts the bit of each one after it: HP is 1, HPmax 2, Armor 4, and
    // LastHitByID, the ninth, 256.
    r.sync("HPmax", &DamageManager::HPmax);
    r.sync("Armor", &DamageManager::Armor);
    r.sync("Armormax", &DamageManager::Armormax);
    r.sync("Team", &DamageManager::Team);
    r.sync("ID", &DamageManager::ID);
    r.sync("UserID", &DamageManager::UserID);
    r.sync("UserName", &DamageManager::UserName);
    r.sync("LastHitByID", &DamageManager::LastHitByID);
    // The name CmdOnDead is bound to the refusing handler, so a client's call cannot announce a
    // death. The server calls the real CmdOnDead directly from OnHPChanged.
    r.command("CmdOnDead", &DamageManager::CmdOnDeadFromClient, Channel::Reliable);
    r.rpc("RpcODead", &DamageManager::RpcODead, Channel::Reliable);
    r.command("CmdRespawn", &DamageManager::CmdRespawn, Channel::Reliable);
    r.rpc("RpcRespawn", &DamageManager::RpcRespawn, Channel::Reliable);
    r.message("DirectDamage", &DamageManager::DirectDamage);
}

// These do nothing here. RpcODead calls OnThisThingDead before OnKilled, RpcRespawn calls
// OnRespawn once hit points, team and place are set, and OnNetworkDestroy calls OnDestroyed before
// it touches the roster.
void DamageManager::OnKilled(const std::string&, const std::string&, const std::string&) {}
void DamageManager::OnThisThingDead() {}
void DamageManager::OnRespawn() {}
void DamageManager::OnDestroyed() {}

void DamageManager::Awake() {
    NetworkComponent::Awake();
    if (!Audiosource) Audiosource.Reset(FindAudioSource(object()));
    // A thing starts from its current hit points, so the first drop to 0 counts as a death on
    // every peer whatever lowered it.
    lastHP = HP;
}

// A subclass with its own Update must still reach DamageUpdate, or hit points and armor lose their
// upper limit.
void DamageManager::Update() { DamageUpdate(); }

void DamageManager::OnApplicationQuit() { isQuitting = true; }

// For a thing that is already dead when this client first sees it: it is switched off, and lastHP
// becomes its current value below 1, so the next HP change does not replay the death or spawn a
// body.
void DamageManager::OnStartClient() {
    if (HP < 1) SetEnable(false);
    lastHP = HP;
}

void DamageManager::OnNetworkDestroy() {
    if (isQuitting || world().quitting()) return;
    OnDestroyed();
    // Only the server edits the roster, and an empty ID means there is no entry to remove.
    if (!isServer() || ID.get().empty()) return;
    NetworkSyncObject* session = Vantor::NetworkObject();
    if (!session) return;
    Component* players = session->playersManager.get();
    if (!players) return;
    if (auto* roster = dynamic_cast<PlayerRoster*>(players)) roster->RemovePlayer(ID);
    else CallMessage(players, "RemovePlayer", ID.get());
}

// Peers that are not the server also run this: they keep the hit direction for their own dead body
// and play the pain sound, while DoApplyDamage leaves their HP alone. lastHP is taken before the
// damage, so OnHPChanged can see that the thing was alive.
void DamageManager::ApplyDamage(int32_t damage, const Vec3& direction, const std::string& attackerID,
                                const std::string& team) {
    directionHit = direction;
    lastHP = HP;
    DoApplyDamage(damage, direction, attackerID, team);
    PlayRandomClip(Audiosource.get(), SoundPain, world().random());
}

void DamageManager::DirectDamage(const DamagePackage& pack) { ApplyDamage(pack.Damage, pack.Direction, pack.ID, pack.Team); }

void DamageManager::DoApplyDamage(int32_t damage, const Vec3& direction, const std::string& attackerID,
                                  const std::string& team) {
    if (!isServer()) return;
    directionHit = direction;
    // Set before HP drops, because OnHPChanged passes it on as the killer.
    LastHitByID = attackerID;
    if (!team.empty() && Team.get() == team) return;  // no damage within a team
    if (damage < 1) return;  // healing has its own ways (food, medkits, effects)
    // Hits on something already dead change nothing. An empty team skips the team test above, so
    // such damage hurts any side.
    if (HP >= 1) HP = life::HitPointsAfter(HP, damage);
}

// With lastHP 10, a drop to 0 clears IsAlive through SetEnable, passes the test for a death and
// leaves lastHP at 0. A second call with 0 then fails that test, so there is one announcement and
// one body. A dead thing is switched on again only at HPmax or more; a partial refill does not do
// it.
void DamageManager::OnHPChanged(int32_t hp) {
    HP = hp;
    if (hp <= 0) {
        SetEnable(false);
    } else if (hp >= HPmax && !IsAlive) {
        SetEnable(true);
    }
    if (!IsAlive && lastHP >= 1) {
        if (isServer()) CmdOnDead(LastHitByID, ID, "Kill");
        SpawnDeadBody();
    }
    lastHP = HP;
}

// Runs for death and for revival. The motor is reset and the driver gets NoVehicle both ways, so
// neither state carries over into the next life.
void DamageManager::SetEnable(bool enable) {
    IsAlive = enable;
    SceneObject& self = object();
    // Copy first: activating a child may change the hierarchy.
    std::vector<Transform*> children = self.transform().children();
    for (Transform* child : children) child->object().SetActive(enable);

    SetKindEnabled(self, "PlayerView", enable);
    SetKindEnabled(self, "FPSInputController", enable);
    SetKindEnabled(self, "FPSController", enable);
    if (auto* motor = self.GetComponent<CharacterMotor>()) {
        motor->SetEnabled(enable);
        motor->Reset();
    }
    if (auto* collider = self.GetComponent<physics::CharacterController>()) collider->SetEnabled(enable);
    SetKindEnabled(self, "NetworkTransform", enable);
    if (Component* driver = GetComponentByTypeName(self, "CharacterDriver")) CallMessage(driver, "NoVehicle");
    SetRenderersEnabled(self, enable);
}

void DamageManager::CmdOnDead(const std::string& killer, const std::string& me, const std::string& killtype) {
    if (!isServer()) return;
    Rpc(&DamageManager::RpcODead, killer, me, killtype);
}

void DamageManager::AuditRefused(const char* call, const std::string& why) const {
    ++Authority(world()).refused[call];
    const NetworkConnection* from = connectionToClient();
    // Through the session: aggregated, and a flood of them closes the connection.
    RefuseCommand(std::string(call) + " refused",
                  fmt::format("{} for '{}' (net id {}, connection {}) refused: {}", call, object().name(), netId(),
                              from ? from->connectionId() : -1, why));
}

// For refusals that can repeat quickly. The stream record, keyed by connection, call and kind,
// decides when a full audit is due; otherwise only the counter rises. AuditRefused counts for
// itself, hence the early return, which keeps each refusal counted once.
void DamageManager::AuditRefusedStream(const char* call, const char* kind, const std::string& why) const {
    World& w = world();
    AuthorityRecord& record = Authority(w);
    const NetworkConnection* from = connectionToClient();
    const int connection = from ? from->connectionId() : -1;
    if (record.streams.Note(connection, std::string(call) + " " + kind, w.clock().realtimeSinceStartup())) {
        AuditRefused(call, why);
        return;
    }
    ++record.refused[call];
}

void DamageManager::CmdOnDeadFromClient(const std::string&, const std::string&, const std::string&) {
    AuditRefused("CmdOnDead", "deaths are announced by the server");
}

void DamageManager::RpcODead(const std::string& killer, const std::string& me, const std::string& killtype) {
    world().log().info("{} died (killer {})", UserName.get().empty() ? object().name() : UserName.get(),
                       killer.empty() ? std::string("none") : killer);
    OnThisThingDead();
    OnKilled(killer, me, killtype);
    // The five seconds leave the object in place for a while after the death hooks have run.
    if (DestroyOnDead) world().Destroy(object(), 5.0f);
}

// Each peer that sees the death makes its own body. A replacement that cannot be made is logged
// and dropped, so the exception does not break off OnHPChanged before it updates lastHP.
void DamageManager::SpawnDeadBody() {
    if (isQuitting || world().quitting() || DeadReplacement.empty()) return;
    SceneObject* body = nullptr;
    try {
        body = &world().Instantiate(DeadReplacement, transform().position(), QuatIdentity());
    } catch (const std::exception& e) {
        world().log().error("dead body '{}' of '{}' could not be made: {}", DeadReplacement.path, object().name(),
                            e.what());
        return;
    }
    if (spectreThis) LookAfterDead(*body);
    CopyTransformsRecurse(transform(), *body);
    // This overwrites the configured lifetime, so it stays at 3 seconds for later deaths too.
    if (dieByLifeTime) DeadReplaceLifeTime = 3.0f;
    world().Destroy(*body, DeadReplaceLifeTime);
}

// Poses the body like the character by walking both hierarchies and pairing children by name. The
// first namesake wins, and a part without one keeps its own pose, as does everything below it.
void DamageManager::CopyTransformsRecurse(const Transform& src, SceneObject& dst) {
    Transform& d = dst.transform();
    d.SetPosition(src.position());
    d.SetRotation(src.rotation());
    if (auto* body = dst.GetComponent<physics::Rigidbody>()) {
        // The push is shared among the part's limbs; a part without limbs takes all of it.
        const size_t limbs = d.childCount();
        // A push of (0, 0, 8) on a part with 4 children becomes (0, 0, 2). The test for zero
        // children avoids a division by zero.
        const Vec3 push = limbs > 0 ? directionHit / static_cast<float>(limbs) : directionHit;
        body->AddForce(push, physics::ForceMode::VelocityChange);
    }
    std::vector<Transform*> children = d.children();
    for (Transform* child : children) {
        for (Transform* namesake : src.children()) {
            if (namesake->object().name() == child->object().name()) {
                CopyTransformsRecurse(*namesake, child->object());
                break;
            }
        }
    }
}

void DamageManager::LookAfterDead(SceneObject& obj) {
    Component* camera = FindFirstByTypeName(world(), "SpectreCamera");
    if (!camera) return;
    SceneObject* target = &obj;
    CallMessage(camera, "LookingAtObject", target);
}

void DamageManager::ReSpawn(const std::string& team, int32_t spawner) { Command(&DamageManager::CmdRespawn, team, spawner); }

void DamageManager::ReSpawn(int32_t spawner) { ReSpawn(Team.get(), spawner); }

void DamageManager::CmdRespawn(const std::string& team, int32_t spawner) {
    // Respawning refills the hit points: only the dead may ask, or a client could heal at will.
    if (HP >= 1) {
        AuditRefused("CmdRespawn", "it is alive");
        return;
    }
    // The team is the server's to give, but for a side of the two-team mode.
    std::string granted = Team.get();
    // A refused team does not stop the respawn: a character of team "red" that asks for a "blue"
    // it may not choose is audited and comes back as "red".
    if (team != granted && TeamChoiceAllowed(world(), team)) granted = team;
    if (team != granted) AuditRefused("CmdRespawn", "asked for a team the server did not give; kept '" + granted + "'");
    HP = HPmax.get();
    Rpc(&DamageManager::RpcRespawn, granted, spawner);
}

void DamageManager::RpcRespawn(const std::string& team, int32_t spawner) {
    // Set here as well as in CmdRespawn, so the hit points are full before OnRespawn and the
    // Respawn message run.
    HP = HPmax.get();
    Team = team;
    // Only the peer with authority chooses the spawn point. Without a spawn source the character
    // comes back where it is.
    if (hasAuthority()) {
        if (auto* spawns = dynamic_cast<SpawnPointSource*>(Vantor::playerManager.component()))
            transform().SetPosition(spawns->FindASpawnPoint(spawner));
        world().log().info("RPC respawn");
    }
    OnRespawn();
    world().SendMessage(object(), "Respawn");
}

// Caps from above only: HP 120 with HPmax 100 becomes 100. Lowering HPmax therefore also lowers HP
// at the next update.
void DamageManager::DamageUpdate() {
    if (HP > HPmax) HP = HPmax.get();
    if (Armor > Armormax) Armor = Armormax.get();
}

}  // namespace vantor::game
