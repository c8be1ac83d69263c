#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "game/characters/damage_manager.h"
#include "game/characters/fps_services.h"
#include "game/combat/weapon_rules.h"

namespace vantor::physics {
class CharacterController;
}

namespace vantor::game {

class CharacterInventory;
class ItemBackpack;
class ItemData;
class CharacterMotor;

// The networked heart of every character: who controls it, keeping its transform the same on
// all peers, moving it for input or AI, and attacks that every peer replays so the server
// decides the damage.
class CharacterSystem : public DamageManager, public CharacterLookRequests {
    VANTOR_COMPONENT(CharacterSystem, DamageManager)
public:
    // A weapon fires at most this many rays in one attack; more is refused by the server.
    static constexpr size_t kMaxDamageRays = 64;

    SyncVar<std::string> CharacterKey;
    Ref<CharacterInventory> inventory;
    Ref<Component> animator;
    Ref<Component> rayActive;  // ray actions (CharacterRayActions)
    Ref<physics::CharacterController> controller;
    Ref<CharacterMotor> Motor;
    bool Sprint = false;
    bool IsMine = false;
    float MoveSpeed = 0.7f;
    float MoveSpeedMax = 5.0f;
    float TurnSpeed = 5.0f;
    float PrimaryWeaponDistance = 1.0f;
    int32_t AttackType = 0;
    int32_t Damage = 2;
    float DamageLength = 1.0f;
    int32_t Penetrate = 1;
    Vec3 DamageOffset{0, 1, 0};
    std::vector<AssetRef> DamageSound;
    std::vector<AssetRef> SoundIdle;
    float spdMovAtkMult = 1.0f;
    SyncVar<Vec3> positionSync;
    SyncVar<Quat> rotationSync{Quat(1, 0, 0, 0)};
    float SendRate = 5.0f;
    bool isSeeAround = false;
    float currentSendingRate = 5.0f;
    Vec3 positionLastTrip{0, 0, 0};
    Vec3 positionLate{0, 0, 0};
    double timeTmpsending = 0.0;
    double timeLastTrip = 0.0;
    double latencyTime = 0.0;
    Vec3 positionInterpolate{0, 0, 0};
    Quat rotationInterpolate{1, 0, 0, 0};

    // Kinds replace these (empty here).
    virtual void PlayAttackAnimation(bool attacking, int32_t attacktype);
    virtual void PlayMoveAnimation(float magnitude);

    void Awake() override;
    void Update() override;

    void SetupAwake();
    void UpdateFunction();
    void UpdatePosition();

    // Movement.
    void Move(const Vec3& directionVector);
    void MoveTo(const Vec3& dir);
    void MoveToPosition(const Vec3& position);
    void MoveAnimation();
    void MoveAnimation(float velocity);
    // Server: the owner's next transform updates, for a few seconds, may place the character
    // anywhere (a loaded save's position). Spawns, respawns and seats do this by themselves.
    void AllowFreePlacement();

    // Attacks.
    void AttackAnimation(int32_t attacktype);
    void AttackAnimation();
    void AttackTo(const Vec3& direction, int32_t attacktype);
    void DoDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                  int32_t penetrate, const std::string& id, const std::string& team);
    void DoDamage();
    void DoOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance, float dot,
                         const std::string& id, const std::string& team);
    void PlayDamageSound();
    void PlayIdleSound();

    // Calls.
    void CmdUpdateTransform(const net::PackedPosition& position, const net::PackedRotation& rotation);
    void RpcUpdateTransform(const net::PackedPosition& position, const net::PackedRotation& rotation);
    // Owner: the server refused a move and puts the character back where it has it.
    void TargetCorrectPosition(const Vec3& position);
    void CmdAttackAnimation(int32_t attacktype);
    void RpcAttackAnimation(int32_t attacktype);
    void CmdattackTo(const Vec3& direction, int32_t attacktype);
    void CmddoDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                     uint8_t penetrate, const std::string& id, const std::string& team);
    void RpcdoDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                     uint8_t penetrate, const std::string& id, const std::string& team);
    void CmddoOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance, float dot,
                            const std::string& id, const std::string& team);
    void RpcdoOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance, float dot,
                            const std::string& id, const std::string& team);

    void doDamage(const Vec3& origin, const std::vector<Vec3>& direction, int32_t damage, float distance,
                  uint8_t penetrate, const std::string& id, const std::string& team);
    void doOverlapDamage(const Vec3& origin, const Vec3& direction, int32_t damage, float distance, float dot,
                         const std::string& id, const std::string& team);

    // This character's saved state, on its owner's device or the host's (character_save.cpp).
    void SaveCharacterData(bool saveToHost);
    void LoadCharacterData(bool saveToHost);
    void CmdSaveCharacterData(const std::string& savedata);
    void CmdGetSaveData(const std::string& hasKey);
    void TargetGetData(const std::string& data);
    void RemoveCharacterData();

    // Requests to the server and deliveries to the owner (character_requests.cpp).
    static constexpr const char* kInventoryFull = "Inventory is full";
    static constexpr const char* kBoxInUse = "This box is in use";
    static constexpr float kStockReach = 2.0f;  // a box stays paired while its partner is this close
    void Checking(const Vec3& origin, const Vec3& direction) override;
    void Interactive(const Vec3& origin, const Vec3& direction) override;
    void CmdInteractive(const Vec3& origin, const Vec3& direction);
    // Where the character looks from: its view, else its attack offset.
    Vec3 EyePosition() const;
    void PickupItemCallback(ItemData* item);
    void PickupItemBackpackCallback(ItemBackpack* item);
    void PickupStockCallback(Component* stocker);
    void TargetReciveItem(const std::string& itemid, int32_t numtag, int32_t num);
    void TargetReciveItemBackpack(const std::string& itemdata);
    void TargetReciveStock(uint32_t objectid);
    void TargetStockInUse();
    void CmdRequestSpawnObject(const Vec3& position, const Quat& rotation, const std::string& itemID,
                               const std::string& itemData);
    void CmdRequestThrowObject(const Vec3& position, const Quat& rotation, const std::string& itemID,
                               const Vec3& force);
    void CmdSendMessage(const std::string& text);
    void RpcGotMessage(const std::string& text);
    static void ReflectRequests(Reflector<CharacterSystem>& r);

    // This peer replays the received transform (see UpdatePosition).
    bool FollowsUpdates() const;

    static void Reflect(Reflector<CharacterSystem>& r);

private:
    bool AttackerMatches(const char* call, const std::string& id, const std::string& team) const;
    // A client's attack carries damage (less than 1 would heal); refusals are audited.
    bool DamageAllowed(const char* call, int32_t damage) const;
    // Server side: whether a client's attack is within what this character could fire
    // (damage_allowance.cpp); refusals are audited.
    bool AttackAllowed(const char* call, const Vec3& origin, size_t rays, int32_t damage, float reach,
                       int32_t penetrate);
    weapon::RateGate attackGate_;
    // Server side: whether an owner's transform update is a move the character could make.
    bool ReachableMove(const Vec3& position, std::string& why);
    bool moveCheckArmed_ = false;  // off: the next update may place the character anywhere
    double moveCheckTime_ = 0, freeMoveUntil_ = 0, nextCorrection_ = 0;
    Vec3 moveCheckPosition_{0, 0, 0};
};

}  // namespace vantor::game
