#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "game/characters/damage_package.h"
#include "net/network_component.h"

namespace vantor {
class SceneObject;
class Transform;
}  // namespace vantor

namespace vantor::game {

// Hit points, team and identity of anything that can be hurt; the server alone lowers the hit
// points and every peer reacts through the HP hook (dead or alive presentation, dead body,
// death announcement from the server).
class DamageManager : public NetworkComponent {
    VANTOR_COMPONENT(DamageManager, NetworkComponent)
public:
    bool IsAlive = true;
    SyncVar<int32_t> HP{100};
    SyncVar<int32_t> HPmax{100};
    SyncVar<int32_t> Armor{0};
    SyncVar<int32_t> Armormax{100};
    TemplateRef DeadReplacement;
    float DeadReplaceLifeTime = 180.0f;
    bool DestroyOnDead = true;
    std::vector<AssetRef> SoundPain;
    Ref<Component> Audiosource;
    bool dieByLifeTime = false;
    bool spectreThis = false;
    SyncVar<std::string> Team;
    SyncVar<std::string> ID;
    SyncVar<std::string> UserID;
    SyncVar<std::string> UserName;
    SyncVar<std::string> LastHitByID;
    Vec3 directionHit{0, 0, 0};
    int32_t lastHP = 0;
    bool isQuitting = false;

    // Kinds replace these (all empty here).
    virtual void OnKilled(const std::string& killer, const std::string& me, const std::string& killtype);
    virtual void OnThisThingDead();
    virtual void OnRespawn();
    virtual void OnDestroyed();

    void Awake() override;
    void Update() override;
    void OnApplicationQuit() override;
    void OnStartClient() override;
    void OnNetworkDestroy() override;

    void ApplyDamage(int32_t damage, const Vec3& direction, const std::string& attackerID, const std::string& team);
    void DirectDamage(const DamagePackage& pack);
    void DoApplyDamage(int32_t damage, const Vec3& direction, const std::string& attackerID, const std::string& team);
    void OnHPChanged(int32_t hp);
    void SetEnable(bool enable);
    void SpawnDeadBody();
    void CopyTransformsRecurse(const Transform& src, SceneObject& dst);
    void LookAfterDead(SceneObject& obj);
    void ReSpawn(const std::string& team, int32_t spawner);
    void ReSpawn(int32_t spawner);
    void DamageUpdate();

    // The server's own death announcement (the HP hook issues it).
    void CmdOnDead(const std::string& killer, const std::string& me, const std::string& killtype);
    void RpcODead(const std::string& killer, const std::string& me, const std::string& killtype);
    void CmdRespawn(const std::string& team, int32_t spawner);
    void RpcRespawn(const std::string& team, int32_t spawner);

    static void Reflect(Reflector<DamageManager>& r);

protected:
    // Writes one line to the audit log about a refused request for this thing.
    void AuditRefused(const char* call, const std::string& why) const;
    // The same for refusals that come in streams: a few lines per connection and `kind`, then one
    // summary per interval with the count.
    void AuditRefusedStream(const char* call, const char* kind, const std::string& why) const;

private:
    // What the table routes a CmdOnDead from a client to: deaths are the server's to announce.
    void CmdOnDeadFromClient(const std::string& killer, const std::string& me, const std::string& killtype);
};

}  // namespace vantor::game
