/*
 * Drains a character's food and water on the server, turns the lack of either into damage, and
 * raises food, water and health through commands. Start finds the CharacterSystem and starts three
 * repeating messages, which do their work only on the server. Eating and drinking add without
 * looking at the maximum, so Update brings the values back into range afterwards.
 */
#include "game/characters/character_living.h"

#include "engine/scene_object.h"
#include "game/characters/character_system.h"
#include "game/characters/needs_rules.h"

namespace vantor::game {

void CharacterLiving::Reflect(Reflector<CharacterLiving>& r) {
    r.field("HungryMax", &CharacterLiving::HungryMax);
    r.field("WaterMax", &CharacterLiving::WaterMax);
    r.sync("Hungry", &CharacterLiving::Hungry);
    r.sync("Water", &CharacterLiving::Water);
    r.command("CmdEatUpdate", &CharacterLiving::CmdEatUpdate, Channel::Reliable);
    r.command("CmdDrinkUpdate", &CharacterLiving::CmdDrinkUpdate, Channel::Reliable);
    r.command("CmdHealthUpdate", &CharacterLiving::CmdHealthUpdate, Channel::Reliable);
    r.message("Respawn", &CharacterLiving::Respawn);
    r.message("stomachUpdate", &CharacterLiving::stomachUpdate);
    r.message("hungryUpdate", &CharacterLiving::hungryUpdate);
    r.message("thirstilyUpdate", &CharacterLiving::thirstilyUpdate);
}

void CharacterLiving::Start() {
    character.Reset(object().GetComponent<CharacterSystem>());
    // The arguments are the first delay and the period in seconds. Without refills, 100 water is
    // gone after 1 + 99 * 10 = 991 seconds and 100 food after 1 + 99 * 15 = 1486. The names have
    // to match the messages registered in Reflect.
    InvokeRepeating("stomachUpdate", 1.0f, 1.0f);
    InvokeRepeating("hungryUpdate", 1.0f, 15.0f);
    InvokeRepeating("thirstilyUpdate", 1.0f, 10.0f);
}

void CharacterLiving::Update() {
    // Every peer: a value out of range (after eating, or a negative command) lasts one frame at most.
    if (Hungry.get() != needs::Clamp(Hungry, HungryMax)) Hungry = needs::Clamp(Hungry, HungryMax);
    if (Water.get() != needs::Clamp(Water, WaterMax)) Water = needs::Clamp(Water, WaterMax);
}

void CharacterLiving::Eating(int32_t num) { Command(&CharacterLiving::CmdEatUpdate, num); }
void CharacterLiving::Drinking(int32_t num) { Command(&CharacterLiving::CmdDrinkUpdate, num); }
void CharacterLiving::Healing(int32_t num) {
    // Health lives in the CharacterSystem, so without one there is nothing to raise and no command
    // is sent.
    if (character) Command(&CharacterLiving::CmdHealthUpdate, num);
}

void CharacterLiving::Respawn() {
    Hungry = HungryMax;
    Water = WaterMax;
}

void CharacterLiving::stomachUpdate() {
    if (!isServer()) return;
    CharacterSystem* c = character.get();
    if (!c || !c->IsAlive) return;
    const needs::StarvationHits hits = needs::Starvation(Hungry, Water);
    // The character is its own attacker with no team, so the damage always counts.
    const Vec3 up{0, 1, 0};
    if (hits.thirst > 0) c->ApplyDamage(hits.thirst, up, c->ID, "");
    // The thirst damage just before may have ended the character, so the reference is tested again
    // before c is used.
    if (hits.hunger > 0 && character) c->ApplyDamage(hits.hunger, up, c->ID, "");
}

void CharacterLiving::hungryUpdate() {
    if (isServer()) Hungry = needs::SaturatingAdd(Hungry, -1);
}

void CharacterLiving::thirstilyUpdate() {
    if (isServer()) Water = needs::SaturatingAdd(Water, -1);
}

void CharacterLiving::CmdEatUpdate(int32_t num) { Hungry = needs::SaturatingAdd(Hungry, num); }
void CharacterLiving::CmdDrinkUpdate(int32_t num) { Water = needs::SaturatingAdd(Water, num); }

void CharacterLiving::CmdHealthUpdate(int32_t num) {
    if (CharacterSystem* c = character.get()) c->HP = needs::SaturatingAdd(c->HP, num);
}

}  // namespace vantor::game
