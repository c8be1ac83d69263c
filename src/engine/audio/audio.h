#pragma once
// Sound: clips are asset paths (assets/sounds/*.wav). A world plays through one AudioBackend:
// SDL2_mixer in the windowed client, a recording one everywhere else (it keeps every request,
// so tests and headless peers can see what would have been heard).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/world.h"

namespace vantor {

struct PlayRequest {
    std::string clip;  // asset path
    float volume = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    bool spatial = false;  // at `position`, heard relative to the listener
    Vec3 position{0, 0, 0};
    float maxDistance = 50.0f;
    bool hasListener = false;
    Vec3 listenerPosition{0, 0, 0};
    Quat listenerRotation{1, 0, 0, 0};
    std::string source;  // name of the playing object ("" for a point)
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // A voice id (0 when nothing could play, e.g. a missing clip).
    virtual uint64_t Play(const PlayRequest& request) = 0;
    virtual void Stop(uint64_t voice) = 0;
    virtual bool IsPlaying(uint64_t voice) const = 0;
};

struct PlayedSound {
    PlayRequest request;
    double time = 0;     // game time of the request
    uint64_t voice = 0;
};

class RecordingAudioBackend : public AudioBackend {
public:
    uint64_t Play(const PlayRequest& request) override;
    void Stop(uint64_t voice) override;
    bool IsPlaying(uint64_t voice) const override;  // looped voices until stopped

    const std::vector<PlayedSound>& played() const { return played_; }
    size_t Count(const std::string& clip) const;
    void Clear() { played_.clear(); }
    void SetClock(const Clock* clock) { clock_ = clock; }

private:
    std::vector<PlayedSound> played_;
    std::vector<uint64_t> looping_;
    uint64_t next_ = 1;
    const Clock* clock_ = nullptr;
    static constexpr size_t kMaxRecorded = 100000;  // a long-running headless peer must not grow without end
};

namespace Audio {
AudioBackend& Backend(World& world);
void SetBackend(World& world, std::shared_ptr<AudioBackend> backend);
// The recording back end of a headless world; null when another one is installed.
RecordingAudioBackend* Recording(World& world);
float& masterVolume(World& world);
}  // namespace Audio

class AudioListener : public Component {
    VANTOR_COMPONENT(AudioListener, Component)
public:
    static void Reflect(Reflector<AudioListener>&) {}
};

class AudioSource : public Component {
    VANTOR_COMPONENT(AudioSource, Component)
public:
    AssetRef clip;
    float volume = 1.0f;
    float pitch = 1.0f;
    bool loop = false;
    bool playOnAwake = false;
    bool mute = false;
    float spatialBlend = 0.0f;  // 0: flat, above 0.5: heard from the object's position
    float maxDistance = 50.0f;

    void Play();  // `clip` as this source's voice (replacing the previous one)
    void Stop();
    bool isPlaying() const;
    void PlayOneShot(const AssetRef& oneShot, float volumeScale = 1.0f);
    // A one-shot heard from a point of the current world.
    static void PlayClipAtPoint(const AssetRef& clip, const Vec3& position, float volume = 1.0f);
    static void PlayClipAtPoint(World& world, const AssetRef& clip, const Vec3& position, float volume = 1.0f);

    void Start() override;
    void Update() override;  // a looping voice follows pitch changes
    void OnDisable() override;

    static void Reflect(Reflector<AudioSource>& r) {
        r.field("clip", &AudioSource::clip);
        r.field("volume", &AudioSource::volume);
        r.field("pitch", &AudioSource::pitch);
        r.field("loop", &AudioSource::loop);
        r.field("playOnAwake", &AudioSource::playOnAwake);
        r.field("mute", &AudioSource::mute);
        r.field("spatialBlend", &AudioSource::spatialBlend);
        r.field("maxDistance", &AudioSource::maxDistance);
    }

private:
    PlayRequest Request(const AssetRef& c, float vol) const;
    uint64_t voice_ = 0;
    int voicePitchStep_ = 0;  // pitch of the playing loop, in steps of 1/20
};

}  // namespace vantor
