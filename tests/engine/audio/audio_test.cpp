/*
 * Plays sounds in a world with no audio device and checks what was asked for, read back from the
 * recording backend or from captured log lines. A source is added to an object and given a tick
 * before it plays, then each play leaves one request with its clip, volume, pitch and place. The
 * last test follows a loop over several ticks, where a change of settings on the source may or may
 * not produce a new request.
 */
#include <gtest/gtest.h>

#include "engine/audio/audio.h"
#include "engine/log.h"
#include "engine/world.h"

namespace vantor {
namespace {

TEST(AudioRecording, HeadlessWorldRecordsOneShotsAndPointSounds) {
    World world;
    SceneObject& gun = world.CreateObject("Gun");
    gun.transform().SetPosition({1, 2, 3});
    auto& src = gun.AddComponent<AudioSource>();
    src.volume = 0.5f;
    src.pitch = 1.25f;
    world.Tick(0.02f);
    // The shot's scale multiplies the source's own volume: 0.5 * 0.5 gives the 0.25 checked below,
    // while the pitch is taken from the source as it stands.
    src.PlayOneShot(AssetRef{"sounds/fire.wav"}, 0.5f);
    AudioSource::PlayClipAtPoint(world, AssetRef{"sounds/boom.wav"}, {10, 0, 0}, 2.0f);
    src.PlayOneShot(AssetRef{});  // no clip: nothing
    RecordingAudioBackend* rec = Audio::Recording(world);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->played().size(), 2u);
    const auto& fire = rec->played()[0].request;
    EXPECT_EQ(fire.clip, "sounds/fire.wav");
    EXPECT_FLOAT_EQ(fire.volume, 0.25f);
    EXPECT_FLOAT_EQ(fire.pitch, 1.25f);
    EXPECT_EQ(fire.source, "Gun");
    EXPECT_FALSE(fire.spatial);
    const auto& boom = rec->played()[1].request;
    EXPECT_TRUE(boom.spatial);
    EXPECT_EQ(boom.position, Vec3(10, 0, 0));
    EXPECT_FLOAT_EQ(boom.volume, 1.0f);  // clamped
    EXPECT_EQ(rec->Count("sounds/fire.wav"), 1u);
}

// Each clip played leaves a trace line: which, where, and from what.
TEST(AudioRecording, EveryPlayedClipIsLoggedAtTraceLevelWithItsPlace) {
    World world;
    LogCapture log(world);
    SceneObject& gun = world.CreateObject("Gun");
    gun.transform().SetPosition({1, 2, 3});
    auto& src = gun.AddComponent<AudioSource>();
    // Makes the gun's sounds spatial, so their trace lines carry "at" and the object's position.
    // The Menu source below keeps the default blend and its line goes straight from the clip to
    // "from Menu".
    src.spatialBlend = 1.0f;
    world.Tick(0.02f);
    src.PlayOneShot(AssetRef{"sounds/shot_pistol.wav"});
    AudioSource::PlayClipAtPoint(world, AssetRef{"sounds/explosion.wav"}, {10.5f, 0, -2.25f});
    src.clip = AssetRef{"sounds/footstep_1.wav"};
    src.Play();
    auto& ui = world.CreateObject("Menu").AddComponent<AudioSource>();
    world.Tick(0.02f);
    ui.PlayOneShot(AssetRef{"sounds/ui_click.wav"});
    EXPECT_TRUE(log.Contains("sound sounds/shot_pistol.wav at 1.00 2.00 3.00 from Gun"));
    EXPECT_TRUE(log.Contains("sound sounds/explosion.wav at 10.50 0.00 -2.25"));
    EXPECT_TRUE(log.Contains("sound sounds/footstep_1.wav at 1.00 2.00 3.00 from Gun"));
    EXPECT_TRUE(log.Contains("sound sounds/ui_click.wav from Menu")) << "a 2D sound has no place";
    // The space after "sound" matters: without it the "sounds/" in each clip path would be counted
    // as well.
    EXPECT_EQ(log.Count("sound "), 4u);
}

TEST(AudioRecording, LoopsFollowPitchAndStopWithTheSource) {
    World world;
    auto& car = world.CreateObject("Car").AddComponent<AudioSource>();
    car.clip = AssetRef{"sounds/engine.wav"};
    car.loop = true;
    // No Play call follows; the tick alone starts the loop.
    car.playOnAwake = true;
    world.Tick(0.02f);
    EXPECT_TRUE(car.isPlaying());
    car.pitch = 1.02f;  // below one step: the same voice
    world.Tick(0.02f);
    EXPECT_EQ(Audio::Recording(world)->Count("sounds/engine.wav"), 1u);
    // A larger change of pitch restarts the loop as a new request, so the count goes from 1 to 2
    // while the source still reports that it is playing.
    car.pitch = 1.5f;
    world.Tick(0.02f);
    ASSERT_EQ(Audio::Recording(world)->Count("sounds/engine.wav"), 2u);
    EXPECT_FLOAT_EQ(Audio::Recording(world)->played().back().request.pitch, 1.5f);
    EXPECT_TRUE(car.isPlaying());
    car.SetEnabled(false);
    EXPECT_FALSE(car.isPlaying());
    // A disabled source drops one-shots too, so the backend gets no request at all.
    car.PlayOneShot(AssetRef{"sounds/clash.wav"});
    EXPECT_EQ(Audio::Recording(world)->Count("sounds/clash.wav"), 0u);
}

}  // namespace
}  // namespace vantor
