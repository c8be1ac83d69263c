/*
 * Sends attacks from a client's player and checks which of them the host replays. A request gets
 * through only when its rays, damage, reach, penetration and origin fit a weapon or the
 * character's own attack, and when it does not come too soon after others. The host's shot count
 * is read around each request, so a refused one shows as a count that has not moved. Play runs
 * before the attacks to let the fire rate recover, otherwise an earlier attack could cause the
 * refusal. Overlap attacks have a counter of their own in TestRayActions.
 */
#include <gtest/gtest.h>

#include "weapon_fixture.h"

namespace vantor::game::testing {
namespace {

// The catalogue's gun fires 8 rays of 15 damage over 100 m, penetrating 2, every 0.2 s; its
// automatic one single rays of 10 at any rate.
class AttackAllowanceTest : public WeaponSession {
protected:
    // The client's player asks for an attack; true when the host replayed it.
    bool Attack(const Vec3& originOffset, size_t rays, int32_t damage, float distance, int32_t penetrate) {
        const size_t before = HostShots();
        OnClient([&] {
            CharacterSystem& ch = *Me().Get<CharacterSystem>();
            // The size of the direction list is the number of rays asked for; all of them point
            // along +z.
            ch.DoDamage(ch.transform().position() + originOffset, std::vector<Vec3>(rays, Vec3(0, 0, 1)), damage,
                        distance, penetrate, ch.ID.get(), ch.Team.get());
        });
        s.TickAll(3);
        return HostShots() > before;
    }
};

// The refused rows each break a single limit of the gun and keep the rest within it: damage 16
// over 15, reach 150 over 100, 9 rays over 8, penetration 5 over 2, or an origin 30 m away. A
// failing row therefore names the limit that stopped working.
TEST_F(AttackAllowanceTest, ServerRefusesWhatNoWeaponCouldFire) {
    struct Case {
        const char* what;
        Vec3 origin;
        size_t rays;
        int32_t damage;
        float distance;
        int32_t penetrate;
        bool replayed;
    } cases[] = {
        {"the weapon's own shot", {0, 1.6f, 0}, 8, 15, 100, 2, true},
        {"less than the weapon", {0, 1.6f, 0}, 1, 10, 50, 1, true},
        {"the character's own attack", {0, 1, 0}, 1, 2, 1, 1, true},
        {"inflated damage", {0, 1.6f, 0}, 1, 16, 100, 1, false},
        {"farther reach", {0, 1.6f, 0}, 1, 15, 150, 1, false},
        {"more rays", {0, 1.6f, 0}, 9, 15, 100, 1, false},
        {"more penetration", {0, 1.6f, 0}, 1, 15, 100, 5, false},
        {"a far origin", {0, 1.6f, 30}, 1, 15, 100, 1, false},
    };
    for (const Case& c : cases) {
        Play(0.5f);  // past any fire rate
        EXPECT_EQ(Attack(c.origin, c.rays, c.damage, c.distance, c.penetrate), c.replayed) << c.what;
    }
}

TEST_F(AttackAllowanceTest, ServerRefusesAttacksFasterThanTheFireRate) {
    Play(0.5f);
    int replayed = 0;
    // All ten requests are made without a tick between them, so no time passes in which the
    // allowance could refill: two are replayed and eight dropped.
    for (int i = 0; i < 10; ++i) {
        OnClient([&] {
            CharacterSystem& ch = *Me().Get<CharacterSystem>();
            ch.DoDamage(ch.transform().position() + Vec3(0, 1.6f, 0), {Vec3(0, 0, 1)}, 15, 100, 1, ch.ID.get(),
                        ch.Team.get());
        });
    }
    s.TickAll(3);
    replayed = int(HostShots());
    EXPECT_EQ(replayed, 2);  // the burst allowance, then refused
    Play(0.5f);
    EXPECT_TRUE(Attack({0, 1.6f, 0}, 1, 15, 100, 1));
}

TEST_F(AttackAllowanceTest, OverlapAttacksAreBoundByTheCharacterToo) {
    // Returns true when the host carried out the overlap, judged by whether its counter rose.
    auto overlap = [&](int32_t damage, float radius) {
        auto* rays = MeOnHost().Get<TestRayActions>();
        const int before = rays->overlaps;
        OnClient([&] {
            CharacterSystem& ch = *Me().Get<CharacterSystem>();
            ch.DoOverlapDamage(ch.transform().position() + Vec3(0, 1, 0), Vec3(0, 0, 1), damage, radius, 0.5f,
                               ch.ID.get(), ch.Team.get());
        });
        s.TickAll(3);
        return rays->overlaps > before;
    };
    Play(0.5f);
    EXPECT_TRUE(overlap(2, 1));
    Play(0.5f);
    // Damage and radius are each pushed to 500 separately, with the other left at its accepted
    // value, so both limits are tested by themselves.
    EXPECT_FALSE(overlap(500, 1));
    Play(0.5f);
    EXPECT_FALSE(overlap(2, 500));
}

}  // namespace
}  // namespace vantor::game::testing
