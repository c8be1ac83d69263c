#pragma once
// What the server lets a player move between its own inventory, a box and the world.
//
// A player's inventory is kept on the player's own device, so the server knows it only as the
// player last declared it (its item-list text, sent before any command that gives units away),
// changed by what the server itself handed over or took since. A command that gives units away
// takes them from that record in the same handler, or it is refused: the same units are never
// stored, dropped or bagged twice, and units nobody declared are never written anywhere.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/math.h"

namespace vantor::game::holdings {

// The most units one command moves, one world item carries and one slot holds.
inline constexpr int32_t kStackLimit = 9999;
// How far from the character (the server's own position of it) a drop may land, in metres:
// the client drops at its own copy's position, which trails or leads the server's a little.
inline constexpr float kDropReach = 4.0f;
// Slack added to a box's own distance limit for the same lag.
inline constexpr float kBoxReachSlack = 0.5f;
// Drops of one player: lying in the world at once, and a second (with a burst).
inline constexpr int kMaxLyingDrops = 48;
inline constexpr double kDropRate = 4.0;
inline constexpr double kDropBurst = 12.0;

// Units by item id. Never negative; saturates instead of wrapping.
class Ledger {
public:
    int64_t Units(const std::string& id) const;
    void Add(const std::string& id, int64_t n);
    // Takes n units when at least n are held; false (and nothing taken) otherwise.
    bool Take(const std::string& id, int64_t n);
    void Clear() { units_.clear(); }
    bool declared() const { return declared_; }
    // Replaces the record with an item-list text (ids|counts|tags|shortcuts). Counts below 1 and
    // empty ids are skipped. False (and the record unchanged) when the text is not such a list.
    bool Declare(std::string_view itemList, size_t maxSlots);
    // Adds every slot of an item-list text (a bag handed over).
    void AddListed(std::string_view itemList, size_t maxSlots);
    // The record as a text of its own (sorted ids), for logs and tests.
    std::string Text() const;

private:
    std::map<std::string, int64_t> units_;
    bool declared_ = false;
};

// The part of a bag's item list that the record holds: every slot cut to the units still held,
// in order, each taken from the record; a slot above the stack limit becomes several (at most
// `maxSlots` in all). Slots of unheld items are left out; `dropped` counts the units left out.
std::string TakeListed(Ledger& ledger, std::string_view itemList, size_t maxSlots, int64_t* dropped = nullptr);

// Why a move is refused; empty when it is allowed.
// An amount for one command: at least 1 and at most the stack limit.
std::string CheckAmount(int64_t num);
// A slot that would hold `after` units of a stacking item, or a non-stacking item spread over
// `num` new slots when `room` are left.
std::string CheckRoom(bool stacks, int64_t after, int64_t num, int64_t room);
// The user within reach of a box: `limit` is the box's distance limit.
std::string CheckBoxReach(const Vec3& box, const Vec3& user, const Vec3& offset, float limit);
// A drop within reach of the character.
std::string CheckDropReach(const Vec3& character, const Vec3& at);

}  // namespace vantor::game::holdings
