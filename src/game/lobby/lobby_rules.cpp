/*
 * Works out where the entries of the menu's lists go, words a room's line, parses a typed port,
 * and makes, measures and clears the entries. A screen clears its content, steps the entries by
 * the height or width from TemplateSize, then sizes the content with the same numbers.
 */
#include "game/lobby/lobby_rules.h"

#include "engine/log.h"
#include "engine/text.h"
#include "engine/ui/ui.h"
#include "engine/world.h"
#include "game/core/prototypes.h"
#include "net/matchmaking_client.h"

namespace vantor::game {

// y runs downward from 0: entry 2 with height 40 and gap 5 sits at (5, -90).
Vec2 ListEntryPosition(size_t i, float height, float gap) { return {5.0f, -float(i) * (height + gap)}; }

float ListContentHeight(size_t count, float height, float gap) { return (height + gap) * float(count); }

StripLayout PresetStrip(float width, size_t count, float viewWidth) {
    StripLayout s;
    s.width = width;
    s.total = (width + 5) * float(count);
    // Three entries 95 wide total 300. A view of 500 gives offset 100 and content width 500; a
    // view of 200 gives offset 0 and width 300, which overflows.
    s.offset = viewWidth > s.total ? (viewWidth - s.total) * 0.5f : 0.0f;
    s.contentWidth = 2 * s.offset + s.total;
    return s;
}

int32_t ClampIndex(int32_t index, size_t count) {
    if (count == 0 || index < 0) return 0;
    const auto last = static_cast<int32_t>(count - 1);
    return index > last ? last : index;
}

std::string RoomText(const net::MatchSummary& match) {
    std::string text = match.name + " " + FormatInt(match.currentSize) + "/" + FormatInt(match.maxSize);
    if (match.isPrivate) text += " (private)";
    return text;
}

bool ParsePortText(std::string_view text, int& port) {
    std::string t = Trim(text);
    std::string_view digits = t;
    bool negative = false;
    // One sign is taken off here, so a second one, as in "+-5", fails the digit check.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    // 64 bits leave room to negate before the range test, so -2147483648 is accepted.
    int64_t v = 0;
    if (!ParseInt64(digits, v)) return false;
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    port = int(v);
    return true;
}

SceneObject* AddListEntry(World& world, const TemplateRef& tmpl, UiRect& content, Vec2 anchored) {
    SceneObject* proto = PrototypeOf(world, tmpl);
    if (!proto) return nullptr;
    SceneObject* entry = nullptr;
    try {
        entry = &world.Instantiate(tmpl, Vec3(0, 0, 0), QuatIdentity(), &content.object());
    } catch (const std::exception& e) {
        // A failure becomes null, on which the screens stop drawing their list.
        world.log().error("cannot make a list entry from '{}': {}", tmpl.path, e.what());
        return nullptr;
    }
    if (UiRect* r = entry->GetComponent<UiRect>()) r->anchoredPosition = anchored;
    // Puts back the template's own scale, whatever parenting under the content made of it.
    entry->transform().SetLocalScale(proto->transform().localScale());
    return entry;
}

Vec2 TemplateSize(World& world, const TemplateRef& tmpl) {
    SceneObject* proto = PrototypeOf(world, tmpl);
    UiRect* r = proto ? proto->GetComponent<UiRect>() : nullptr;
    return r ? r->sizeDelta : Vec2(0, 0);
}

void ClearEntries(World& world, UiRect* content) {
    if (!content) return;
    for (Transform* child : content->object().transform().children()) world.Destroy(child->object());
}

}  // namespace vantor::game
