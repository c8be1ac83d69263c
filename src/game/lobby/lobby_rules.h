#pragma once
// Placement and texts of the menu's lists, apart from any scene so they can be tested alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/math.h"

namespace vantor::net {
struct MatchSummary;
}

namespace vantor::game {

// Entry i of a vertical list of entries `height` high, `gap` apart, 5 in from the left.
Vec2 ListEntryPosition(size_t i, float height, float gap);
// Height of the content holding `count` such entries.
float ListContentHeight(size_t count, float height, float gap);

// A horizontal strip of `count` entries `width` wide, 5 apart, centred in a view when it fits.
struct StripLayout {
    float total = 0;         // (width + 5) × count
    float offset = 0;        // centring offset; 0 when the entries overflow the view
    float contentWidth = 0;  // 2 × offset + total
    float width = 0;
    float EntryCentreX(size_t i) const { return offset + float(i) * (width + 5) + width * 0.5f; }
};
StripLayout PresetStrip(float width, size_t count, float viewWidth);

// A stored list position clamped to a list of `count` (0 when the list is empty).
int32_t ClampIndex(int32_t index, size_t count);

// "Base 2/8", followed by " (private)" for a private match.
std::string RoomText(const net::MatchSummary& match);

// A signed 32-bit decimal with blanks around it and an optional sign; false leaves `port` alone.
bool ParsePortText(std::string_view text, int& port);

}  // namespace vantor::game

namespace vantor {
class SceneObject;
class UiRect;
class World;
struct TemplateRef;
}  // namespace vantor

namespace vantor::game {

// The entries of a list: a copy of `tmpl` under `content` at `anchored` (null when the
// template cannot be made), the template's size, and the removal of every entry.
SceneObject* AddListEntry(World& world, const TemplateRef& tmpl, UiRect& content, Vec2 anchored);
Vec2 TemplateSize(World& world, const TemplateRef& tmpl);
void ClearEntries(World& world, UiRect* content);

}  // namespace vantor::game
