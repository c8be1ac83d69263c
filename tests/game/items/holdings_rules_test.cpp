// The record of what a player holds as the server knows it, and the limits of a move.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "game/items/holdings_rules.h"

namespace vantor::game::holdings {
namespace {

TEST(HoldingsLedger, ADeclarationReplacesTheRecordAndTakesNeverGoBelowZero) {
    Ledger l;
    EXPECT_FALSE(l.declared());
    l.Add("KD1", 4);
    // The text holds parallel lists, each closed by '|': ids, then counts, then two more values
    // per entry. Repeated ids add up, so KD0 gets 5 + 2 = 7 and KD2 gets 1 + 1 = 2, while the 4
    // units of KD1 added before are forgotten.
    ASSERT_TRUE(l.Declare("KD0,KD2,KD2,KD0,|5,1,1,2,|-1,30,12,-1,|0,-1,-1,-1,", 512));
    EXPECT_TRUE(l.declared());
    EXPECT_EQ(l.Units("KD0"), 7);
    EXPECT_EQ(l.Units("KD2"), 2);
    EXPECT_EQ(l.Units("KD1"), 0);
    // Asking for 8 of 7 is refused whole: no part of the units is given and the record still says
    // 7.
    EXPECT_FALSE(l.Take("KD0", 8));
    EXPECT_EQ(l.Units("KD0"), 7);
    EXPECT_TRUE(l.Take("KD0", 7));
    EXPECT_FALSE(l.Take("KD0", 1));
    EXPECT_FALSE(l.Take("KD2", 0));
    EXPECT_FALSE(l.Take("KD2", -1));
    l.Add("KD2", -5);
    EXPECT_EQ(l.Units("KD2"), 2);
}

TEST(HoldingsLedger, TextsThatAreNoItemListsLeaveTheRecordAlone) {
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"", false}, {"garbage", false}, {"KD0,|x,|", true}, {"KD0,KD1,|-4,0,|", true}, {"|||", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Ledger l;
        l.Add("KD5", 1);
        EXPECT_EQ(l.Declare(c.text, 512), c.accepted);
        EXPECT_EQ(l.Units("KD5"), c.accepted ? 0 : 1);
        // An accepted text can still record nothing: the counts x, -4 and 0 add no units.
        EXPECT_EQ(l.Units("KD0") + l.Units("KD1"), 0);
    }
    Ledger big;
    std::string ids, nums;
    // The comma operator keeps both appends in the loop, giving 600 matching entries against a
    // limit of 512. The whole text is then refused, not cut short.
    for (int i = 0; i < 600; ++i) ids += "KD0,", nums += "1,";
    EXPECT_FALSE(big.Declare(ids + "|" + nums + "|", 512));
}

TEST(HoldingsLedger, ABagHoldsOnlyWhatTheRecordHeldInSlotsWithinTheStackLimit) {
    Ledger l;
    l.Declare("KD0,KD1,KD2,|3,20000,1,|-1,-1,30,|-1,-1,-1,", 512);
    int64_t left = 0;
    // KD0 asks for 5 of the 3 held and leaves 2 over; 20000 of KD1 split into 9999 + 9999 + 2; the
    // second KD2 entry finds its one unit gone, and KD9 was never held.
    const std::string bag = TakeListed(l, "KD0,KD1,KD2,KD2,KD9,|5,20000,1,1,4,|-1,-1,30,31,-1,|-1,-1,-1,-1,-1,", 512, &left);
    EXPECT_EQ(bag, "KD0,KD1,KD1,KD1,KD2,|3,9999,9999,2,1,|-1,-1,-1,-1,30,|-1,-1,-1,-1,-1,");
    EXPECT_EQ(left, 2 + 1 + 4);
    EXPECT_EQ(l.Units("KD0"), 0);
    EXPECT_EQ(l.Units("KD1"), 0);
    // No more slots than the limit, whatever the counts.
    Ledger big;
    big.Add("KD1", int64_t{kStackLimit} * 10);
    int64_t over = 0;
    EXPECT_EQ(TakeListed(big, "KD1,|99990,|-1,|-1,", 3, &over), "KD1,KD1,KD1,|9999,9999,9999,|-1,-1,-1,|-1,-1,-1,");
    EXPECT_EQ(over, int64_t{kStackLimit} * 7);
}

TEST(HoldingsLimits, AmountsRoomAndReach) {
    EXPECT_NE(CheckAmount(0), "");
    EXPECT_NE(CheckAmount(-1), "");
    EXPECT_NE(CheckAmount(kStackLimit + 1), "");
    EXPECT_EQ(CheckAmount(1), "");
    EXPECT_EQ(CheckAmount(kStackLimit), "");
    EXPECT_EQ(CheckRoom(true, kStackLimit, 5, 0), "");
    EXPECT_NE(CheckRoom(true, kStackLimit + 1, 5, 100), "");
    EXPECT_EQ(CheckRoom(false, 0, 3, 3), "");
    EXPECT_NE(CheckRoom(false, 0, 4, 3), "");
    EXPECT_EQ(CheckBoxReach({0, 0, 0}, {2.4f, 0, 0}, {0, 0, 0}, 2.0f), "");
    EXPECT_NE(CheckBoxReach({0, 0, 0}, {45, 0, 0}, {0, 0, 0}, 2.0f), "");
    EXPECT_NE(CheckBoxReach({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 2.0f), "");
    EXPECT_EQ(CheckDropReach({0, 0, 0}, {0, 0.5f, kDropReach - 1}), "");
    EXPECT_NE(CheckDropReach({0, 0, 0}, {500, 0, 0}), "");
    // An ordered comparison with NaN is false, so a lone test for "further than the reach" would
    // let this position through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(CheckDropReach({0, 0, 0}, {nan, 0, 0}), "");
}

}  // namespace
}  // namespace vantor::game::holdings
