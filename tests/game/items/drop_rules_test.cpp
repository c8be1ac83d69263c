// The draws behind drops: the chance table, the whole-unit area offsets and the loot counts.
#include <gtest/gtest.h>

#include <set>

#include "engine/random.h"
#include "game/items/item_drop_rules.h"

namespace vantor::game {
namespace {

// Trying all hundred rolls from 0 to 99 gives exact counts with no seed or tolerance. A rate of
// 0.25 passes on 25 of them, yet a rate of 0 still passes on one, the roll 99.
TEST(DropChance, DrawsThatDropOutOfAHundred) {
    struct Case {
        float rate;
        int drops;
    } cases[] = {{1.0f, 100}, {0.75f, 75}, {0.5f, 50}, {0.25f, 25}, {0.1f, 10}, {0.0f, 1}};
    for (const Case& c : cases) {
        int n = 0;
        for (int r = 0; r < 100; ++r) n += drop_rules::DropsFor(r, c.rate) ? 1 : 0;
        EXPECT_EQ(n, c.drops) << c.rate;
    }
    EXPECT_TRUE(drop_rules::DropsFor(99, 0.0f));
    EXPECT_FALSE(drop_rules::DropsFor(98, 0.0f));
}

// The scale is cut to a whole number first, so 1.9 behaves like 1 and leaves no spread. The range
// is lopsided: 10 gives ten values, -5 to 4, without 5.
TEST(DropArea, ScaleOneStaysOnTheSpotAndScaleTenSpreadsFromMinusFiveToFour) {
    Random random(7);
    std::set<int> seen;
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(drop_rules::AreaOffset(random, 1.0f), 0);
        EXPECT_EQ(drop_rules::AreaOffset(random, 1.9f), 0);
        seen.insert(drop_rules::AreaOffset(random, 10.0f));
    }
    EXPECT_EQ(seen, (std::set<int>{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4}));
    const Vec3 p = drop_rules::AreaPoint(random, {3, 2, 1}, {1, 1, 1});
    EXPECT_EQ(p, Vec3(3, 2, 1));
}

// A list shorter than the item count is dropped whole, so the 8 is lost too. A longer one comes
// back untrimmed.
TEST(DropCounts, AShortListDropsSingleUnitsAndAFullOneIsKept) {
    EXPECT_EQ(drop_rules::DropCounts({8}, 3), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(drop_rules::DropCounts({1, 8, 2, 9}, 3), (std::vector<int32_t>{1, 8, 2, 9}));
    EXPECT_TRUE(drop_rules::DropCounts({}, 0).empty());
}

}  // namespace
}  // namespace vantor::game
