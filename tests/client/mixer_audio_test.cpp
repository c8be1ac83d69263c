#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/client/mixer_audio.h"
#include "engine/world.h"

namespace vantor {
namespace {

// Runs on SDL's dummy audio driver (SDL_AUDIODRIVER=dummy in the test environment).
TEST(MixerAudio, PlaysWavClipsWithPitchAndStopsThem) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto mixer = std::make_shared<MixerAudioBackend>(VANTOR_ASSETS_DIR);
    ASSERT_TRUE(mixer->Open());
    PlayRequest r;
    r.clip = "sounds/beep.wav";
    r.pitch = 1.5f;
    r.loop = true;
    uint64_t v = mixer->Play(r);
    ASSERT_NE(v, 0u);
    EXPECT_TRUE(mixer->IsPlaying(v));
    mixer->Stop(v);
    EXPECT_FALSE(mixer->IsPlaying(v));
    r.clip = "sounds/missing.wav";
    EXPECT_EQ(mixer->Play(r), 0u);

    // Through a world: a source's one-shot and a point sound reach the device.
    World world;
    Audio::SetBackend(world, mixer);
    SceneObject& listener = world.CreateObject("Ears");
    listener.AddComponent<AudioListener>();
    auto& src = world.CreateObject("Gun").AddComponent<AudioSource>();
    src.spatialBlend = 1.0f;
    world.Tick(0.02f);
    src.PlayOneShot(AssetRef{"sounds/beep.wav"});
    AudioSource::PlayClipAtPoint(world, AssetRef{"sounds/beep.wav"}, {5, 0, 5});
    EXPECT_EQ(Audio::Recording(world), nullptr);
    Audio::SetBackend(world, nullptr);  // back to recording
    EXPECT_NE(Audio::Recording(world), nullptr);
}

}  // namespace
}  // namespace vantor
