#pragma once
// The kinds of character: a player's own, human-shaped AI characters and animals. Each drives
// its animation state machine and reacts to its own death.
#include <cstdint>
#include <string>

#include "game/characters/character_system.h"

namespace vantor {
class Animator;
}

namespace vantor::game {

// Shared by the player and the human: "UpperState", "LowerState", "Shoot" and "Shoot_Type".
class HumanoidCharacter : public CharacterSystem {
    VANTOR_COMPONENT(HumanoidCharacter, CharacterSystem)
public:
    void Start() override;
    void Update() override;
    void PlayMoveAnimation(float magnitude) override;
    void PlayAttackAnimation(bool attacking, int32_t attacktype) override;
    void OnThisThingDead() override;
    // The kill line in the feed, for a player's character as for a human.
    void OnKilled(const std::string& killer, const std::string& me, const std::string& killtype) override;

protected:
    Animator* Anim();
    // Steps after the character step while an animator exists (the player's fall check).
    virtual void AfterCharacterStep() {}
    // Death: save, score and belongings (steps shared by the player and the human).
    void ReportDeath();
};

class PlayerCharacter : public HumanoidCharacter {
    VANTOR_COMPONENT(PlayerCharacter, HumanoidCharacter)
public:
    // Falling faster than this (units per second, downward) is deadly.
    static constexpr float kDeadlyFallSpeed = -20.0f;
    static bool DeadlyFall(float verticalSpeed) { return verticalSpeed < kDeadlyFallSpeed; }
    void Start() override;

protected:
    void AfterCharacterStep() override;
};

class HumanCharacter : public HumanoidCharacter {
    VANTOR_COMPONENT(HumanCharacter, HumanoidCharacter)
public:
    void OnThisThingDead() override;
    void OnRespawn() override;
};

class AnimalCharacter : public CharacterSystem {
    VANTOR_COMPONENT(AnimalCharacter, CharacterSystem)
public:
    float DamageDirection = 0.5f;
    float Force = 70.0f;
    float StandAttackDuration = 0.5f;
    float timeTmp = 0.0f;

    void Update() override;
    void PlayMoveAnimation(float magnitude) override;
    void PlayAttackAnimation(bool attacking, int32_t attacktype) override;
    void OnThisThingDead() override;

    // Animation events of the attack.
    void DoAttack();
    void Leap() {}
    void AfterAttack() {}

    static void Reflect(Reflector<AnimalCharacter>& r);

private:
    Animator* Anim();
};

// Drops carried by a dead character, on the server when serverOnly (absent kinds skipped).
void DropBelongings(CharacterSystem& c, const char* kind, bool serverOnly);

}  // namespace vantor::game
