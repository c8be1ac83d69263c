// The save text, the position text, storable names and unique ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "game/persistence/save_text.h"

namespace vantor::game {
namespace {

PlayerSaveData Sample() {
    PlayerSaveData ps;
    ps.UID = "5F0-1A-3B";
    ps.PlayerName = "Ann";
    ps.ItemData = "KD0,KD3,|2,1,|-1,30,|0,-1,";
    ps.EquipData = "-1,3,";
    ps.FPSItemIndex = 1;
    ps.Position = "12.5,3,-40.25";
    ps.LevelName = "greyfield";
    ps.Food = 80;
    ps.Water = 65;
    ps.Health = 42;
    ps.CharacterKey = "A-B-C";
    return ps;
}

TEST(SaveText, HasElevenFieldsInTheirOrderAndReadsBackTheSame) {
    const std::string text = PlayerSaveDataText(Sample());
    EXPECT_EQ(text, "5F0-1A-3B^Ann^KD0,KD3,|2,1,|-1,30,|0,-1,^-1,3,^1^12.5,3,-40.25^greyfield^80^65^42^A-B-C");
    auto back = GetSaveDataFromText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Sample());
    auto empty = GetSaveDataFromText(PlayerSaveDataText(PlayerSaveData{}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, PlayerSaveData{});
}

struct Malformed {
    const char* name;
    const char* text;
    bool accepted;
    int32_t fps, food, water, health;
};

class SaveTextForms : public ::testing::TestWithParam<Malformed> {};

TEST_P(SaveTextForms, ShortTextsAreRefusedAndBadNumbersReadAsZero) {
    const Malformed& m = GetParam();
    auto ps = GetSaveDataFromText(m.text);
    ASSERT_EQ(ps.has_value(), m.accepted);
    if (!ps) return;
    EXPECT_EQ(ps->FPSItemIndex, m.fps);
    EXPECT_EQ(ps->Food, m.food);
    EXPECT_EQ(ps->Water, m.water);
    EXPECT_EQ(ps->Health, m.health);
    EXPECT_EQ(ps->UID, "u");
}

INSTANTIATE_TEST_SUITE_P(
    SaveText, SaveTextForms,
    ::testing::Values(Malformed{"empty", "", false, 0, 0, 0, 0},
                      Malformed{"ten_fields", "u^n^i^e^1^p^l^2^3^4", false, 0, 0, 0, 0},
                      Malformed{"eleven_fields", "u^n^i^e^1^p^l^2^3^4^k", true, 1, 2, 3, 4},
                      Malformed{"words_for_numbers", "u^n^i^e^one^p^l^x^^4.5^k", true, 0, 0, 0, 0},
                      Malformed{"beyond_int32", "u^n^i^e^99999999999^p^l^-7^3^4^k", true, 0, -7, 3, 4},
                      Malformed{"extra_fields", "u^n^i^e^1^p^l^2^3^4^k^more", true, 1, 2, 3, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PositionText, KeepsSevenDigitsWithADotWhateverTheValue) {
    struct Case {
        Vec3 p;
        const char* text;
    };
    for (const Case& c : {Case{{12.5f, 3, -40.25f}, "12.5,3,-40.25"}, Case{{0.1f, -0.0f, 1234567.8f}, "0.1,-0,1234568"},
                          Case{{15000000, 0.00001f, 1.0f / 3}, "1.5E+07,1E-05,0.3333333"}})
        EXPECT_EQ(PositionText(c.p), c.text);
}

TEST(PositionText, NeedsThreePartsAndReadsBadPartsAsZero) {
    struct Case {
        const char* text;
        bool read;
        Vec3 p;
    };
    for (const Case& c : {Case{"", false, {}}, Case{"1,2", false, {}}, Case{"1,2,3", true, {1, 2, 3}},
                          Case{"1.5E+07,x,-2", true, {15000000, 0, -2}}, Case{"nan,inf,1e99", true, {0, 0, 0}},
                          Case{"1,2,3,4", true, {1, 2, 3}}}) {
        auto p = ParsePositionText(c.text);
        ASSERT_EQ(p.has_value(), c.read) << c.text;
        if (p) {
            EXPECT_EQ(*p, c.p) << c.text;
        }
    }
}

TEST(Names, ThoseWithASeparatorOfTheStoredTextsAreRefused) {
    for (const char* bad : {"Ann,Bo", "A|B", "x^y", "snake_case", "_"}) EXPECT_NE(NameProblem(bad), "") << bad;
    for (const char* good : {"Ann", "Ann Bo", "Zoë-2", ""}) EXPECT_EQ(NameProblem(good), "") << good;
    EXPECT_NE(NameProblem("a_b").find("\"_\""), std::string::npos);
}

const std::regex kIdForm("(0|[1-9A-F][0-9A-F]*)-(0|[1-9A-F][0-9A-F]*)-(0|[1-9A-F][0-9A-F]*)");

TEST(UniqueIds, AreThreeUpperCaseHexNumbersCountedFromEightOClock) {
    EXPECT_EQ(FormatUniqueId(0xABCDEF, 0, 0x3B9AC9FF), "ABCDEF-0-3B9AC9FF");
    UniqueIdGenerator g;
    EXPECT_EQ(g.Next(8 * 3600 + 255.4, 1.5, 7), "FF-16E360-7");
    EXPECT_EQ(g.Next(8 * 3600 + 300, 2.0, 1000000005u), "12C-1E8480-5");  // random kept below 10^9
    EXPECT_TRUE(std::regex_match(NewUniqueId(), kIdForm));
}

TEST(UniqueIds, StayWellFormedAndDistinctOverLongRunsAndRestarts) {
    const double now = 1.8e9;  // a wall clock in 2027
    std::set<std::string> seen;
    UniqueIdGenerator first;
    // Past 2147 s the running time no longer fits a signed 32-bit number of microseconds; past
    // 4295 s not even an unsigned one; a year of running time must work as well.
    for (double running : {0.0, 1.0, 2147.0, 2148.0, 4294.967296, 4295.0, 86400.0, 3.2e7, 1e12}) {
        const std::string id = first.Next(now + std::min(running, 3.2e7), running, 42);
        EXPECT_TRUE(std::regex_match(id, kIdForm)) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    // The same instant twice (a coarse clock) and a clock that stepped back still give new ids.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen.insert(first.Next(now, 5.0, 42)).second);
    // Restarts: the running time starts again, within the same second of the wall clock or later.
    for (double wall : {now + 0.4, now + 1.0, now + 2148.0}) {
        UniqueIdGenerator restarted;
        const std::string id = restarted.Next(wall, 0.0, 43 + static_cast<uint32_t>(wall - now));
        EXPECT_TRUE(std::regex_match(id, kIdForm)) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    // Ids of the running process never repeat, and two of them differ in their random part too.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(NewUniqueId()).second);
}

}  // namespace
}  // namespace vantor::game
