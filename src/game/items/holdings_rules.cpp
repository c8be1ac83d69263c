/*
 * Keeps a count of item units by id and judges the moves asked of it. Item-list text is parsed in
 * one place, which both the ledger and TakeListed() use, so they skip the same malformed entries.
 * The Check functions hold no state: they return an empty string to allow a move or the reason to
 * refuse it, and leave the ledger to the caller.
 */
#include "game/items/holdings_rules.h"

#include <algorithm>
#include <vector>

#include "engine/text.h"

namespace vantor::game::holdings {

namespace {
constexpr int64_t kMaxRecorded = int64_t{1} << 40;  // far beyond any real count, far below overflow

struct Slot {
    std::string id;
    int64_t num = 0;
    std::string tag, shortcut;
};

// The slots of an item-list text; false when it is not one or has more than maxSlots entries.
bool ParseList(std::string_view text, size_t maxSlots, std::vector<Slot>& out) {
    const std::vector<std::string> parts = Split(text, '|');
    if (parts.size() < 2) return false;
    // A list missing from the text reads as empty: tags and shortcuts then default to -1, while a
    // slot without a count is skipped.
    auto list = [&](size_t k) { return k < parts.size() ? Split(parts[k], ',') : std::vector<std::string>{}; };
    const auto ids = list(0), counts = list(1), tags = list(2), keys = list(3);
    if (ids.size() > maxSlots + 1) return false;  // each list ends with a separator
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].empty()) continue;
        int64_t n = 0;
        if (i >= counts.size() || !ParseInt64(counts[i], n) || n < 1) continue;
        out.push_back(Slot{ids[i], n, i < tags.size() ? tags[i] : "-1", i < keys.size() ? keys[i] : "-1"});
    }
    return true;
}
}  // namespace

int64_t Ledger::Units(const std::string& id) const {
    auto it = units_.find(id);
    return it == units_.end() ? 0 : it->second;
}

void Ledger::Add(const std::string& id, int64_t n) {
    if (n <= 0 || id.empty()) return;
    int64_t& u = units_[id];
    // Both operands are at most 2^40 here, so the sum cannot overflow before it is capped.
    u = std::min(kMaxRecorded, u + std::min(n, kMaxRecorded));
}

bool Ledger::Take(const std::string& id, int64_t n) {
    if (n <= 0) return false;
    auto it = units_.find(id);
    if (it == units_.end() || it->second < n) return false;
    it->second -= n;
    // Emptied entries go, so Text() lists only items still held.
    if (it->second == 0) units_.erase(it);
    return true;
}

bool Ledger::Declare(std::string_view itemList, size_t maxSlots) {
    std::vector<Slot> slots;
    if (!ParseList(itemList, maxSlots, slots)) return false;
    // Cleared only once the parse has succeeded, which keeps the old record on a bad text. Add()
    // then sums slots that share an id.
    units_.clear();
    for (const Slot& s : slots) Add(s.id, s.num);
    declared_ = true;
    return true;
}

void Ledger::AddListed(std::string_view itemList, size_t maxSlots) {
    std::vector<Slot> slots;
    if (!ParseList(itemList, maxSlots, slots)) return;
    for (const Slot& s : slots) Add(s.id, s.num);
}

std::string Ledger::Text() const {
    std::string out;
    for (const auto& [id, n] : units_) out += id + "x" + FormatInt(n) + ",";
    return out;
}

std::string TakeListed(Ledger& ledger, std::string_view itemList, size_t maxSlots, int64_t* dropped) {
    std::vector<Slot> slots;
    int64_t left = 0;
    std::string ids, nums, tags, keys;
    if (ParseList(itemList, maxSlots, slots)) {
        size_t written = 0;
        for (const Slot& s : slots) {
            // Units() is read afresh for each slot, since earlier slots may have used up the same
            // item: with 5 held and two slots of 3, the first gets 3, the second 2, and 1 is
            // dropped.
            int64_t n = std::min(s.num, ledger.Units(s.id));
            left += s.num - std::max<int64_t>(n, 0);
            // A slot above the stack limit goes as several (the picker's inventory merges them).
            while (n > 0 && written < maxSlots) {
                // With 25000 listed and 20000 held, the parts are 9999, 9999 and 2, and 5000 count
                // as dropped.
                const int64_t part = std::min(n, int64_t{kStackLimit});
                ledger.Take(s.id, part);
                ids += s.id + ",";
                nums += FormatInt(part) + ",";
                tags += s.tag + ",";
                keys += s.shortcut + ",";
                n -= part;
                ++written;
            }
            // Units that found no slot before maxSlots was reached stay in the ledger and count as
            // dropped.
            left += n;
        }
    }
    if (dropped) *dropped = left;
    return ids + "|" + nums + "|" + tags + "|" + keys;
}

std::string CheckAmount(int64_t num) {
    if (num < 1) return "an amount below 1 (" + FormatInt(num) + ")";
    if (num > kStackLimit) return "an amount above the stack limit (" + FormatInt(num) + ")";
    return {};
}

std::string CheckRoom(bool stacks, int64_t after, int64_t num, int64_t room) {
    if (stacks) {
        if (after > kStackLimit) return "a slot above the stack limit (" + FormatInt(after) + ")";
        return {};
    }
    // A non-stacking item needs one slot per unit.
    if (num > room) return FormatInt(num) + " slots with " + FormatInt(std::max<int64_t>(room, 0)) + " free";
    return {};
}

std::string CheckBoxReach(const Vec3& box, const Vec3& user, const Vec3& offset, float limit) {
    const float d = glm::distance(box, user + offset);
    // The negated comparison also refuses a NaN distance.
    if (!(d <= limit + kBoxReachSlack)) return "out of the box's reach (" + FormatFixed(d, 1) + " m)";
    return {};
}

std::string CheckDropReach(const Vec3& character, const Vec3& at) {
    const float d = glm::distance(character, at);
    if (!(d <= kDropReach)) return "a drop out of reach (" + FormatFixed(d, 1) + " m from the character)";
    return {};
}

}  // namespace vantor::game::holdings
