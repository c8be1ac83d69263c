/*
 * Builds a PlayRequest from a source or a bare point and passes it to the world's one back end,
 * which answers with a voice id. The back end and master volume live in the world's statics and
 * appear on first use, starting with a recording back end. A source keeps the id of its main
 * voice, so it can stop, query or restart it; one-shots are started and forgotten.
 */
#include "engine/audio/audio.h"

#include <algorithm>
#include <cmath>

#include "engine/log.h"
#include "engine/text.h"

namespace vantor {

// Ids start at 1, leaving 0 free to mean "no voice", which AudioSource tests for. Only looping
// voices are remembered, so a one-shot counts as not playing straight away.
uint64_t RecordingAudioBackend::Play(const PlayRequest& request) {
    uint64_t v = next_++;
    // At the limit the older half goes in one erase, so the shifting cost is rare; Count then
    // covers only what is left.
    if (played_.size() >= kMaxRecorded) played_.erase(played_.begin(), played_.begin() + kMaxRecorded / 2);
    played_.push_back(PlayedSound{request, clock_ ? clock_->time() : 0.0, v});
    if (request.loop) looping_.push_back(v);
    return v;
}

void RecordingAudioBackend::Stop(uint64_t voice) {
    looping_.erase(std::remove(looping_.begin(), looping_.end(), voice), looping_.end());
}

bool RecordingAudioBackend::IsPlaying(uint64_t voice) const {
    return std::find(looping_.begin(), looping_.end(), voice) != looping_.end();
}

size_t RecordingAudioBackend::Count(const std::string& clip) const {
    return size_t(std::count_if(played_.begin(), played_.end(), [&](const PlayedSound& p) { return p.request.clip == clip; }));
}

namespace {

struct AudioState {
    std::shared_ptr<AudioBackend> backend;
    float masterVolume = 1.0f;
};

// Reads through here always find a back end. The recorder borrows the world's clock by pointer.
AudioState& StateOf(World& world) {
    auto& s = world.Statics<AudioState>();
    if (!s.backend) {
        auto rec = std::make_shared<RecordingAudioBackend>();
        rec->SetClock(&world.clock());
        s.backend = rec;
    }
    return s;
}

void AddListener(World& world, PlayRequest& r) {
    if (auto* l = world.FindObjectOfType<AudioListener>()) {
        r.hasListener = true;
        r.listenerPosition = l->transform().position();
        r.listenerRotation = l->transform().rotation();
    }
}

}  // namespace

AudioBackend& Audio::Backend(World& world) { return *StateOf(world).backend; }

// Passing null drops the current back end, and StateOf then installs a fresh recorder.
void Audio::SetBackend(World& world, std::shared_ptr<AudioBackend> backend) {
    auto& s = world.Statics<AudioState>();
    s.backend = std::move(backend);
    if (!s.backend) StateOf(world);
}

RecordingAudioBackend* Audio::Recording(World& world) {
    return dynamic_cast<RecordingAudioBackend*>(StateOf(world).backend.get());
}

// The reference allows direct writes of any value; the range is enforced when a request is built,
// so a change affects later sounds only.
float& Audio::masterVolume(World& world) { return StateOf(world).masterVolume; }

PlayRequest AudioSource::Request(const AssetRef& c, float vol) const {
    PlayRequest r;
    r.clip = c.path;
    // Each factor is clamped by itself: volume 1.5 with master 0.5 gives 0.5, not 0.75.
    r.volume = std::clamp(vol, 0.0f, 1.0f) * std::clamp(Audio::masterVolume(world()), 0.0f, 1.0f);
    r.pitch = std::clamp(pitch, 0.05f, 4.0f);
    r.spatial = spatialBlend > 0.5f;
    r.position = transform().position();
    r.maxDistance = maxDistance > 0 ? maxDistance : 50.0f;
    r.source = object().name();
    AddListener(world(), r);
    return r;
}

namespace {
// Every clip played goes through here: a trace line says which and where, so a run's sounds can
// be followed (and checked) without hearing them.
uint64_t PlayLogged(World& world, const PlayRequest& r) {
    auto& log = world.log();
    if (log.should_log(spdlog::level::trace)) {
        if (r.spatial)
            log.trace("sound {} at {} {} {}{}{}", r.clip, FormatFixed(r.position.x, 2), FormatFixed(r.position.y, 2),
                      FormatFixed(r.position.z, 2), r.source.empty() ? "" : " from ", r.source);
        else
            log.trace("sound {}{}{}", r.clip, r.source.empty() ? "" : " from ", r.source);
    }
    return Audio::Backend(world).Play(r);
}
}  // namespace

void AudioSource::Play() {
    if (!isActiveAndEnabled() || clip.empty()) return;
    AudioBackend& b = Audio::Backend(world());
    // The old voice must end first, because its id is overwritten below and a loop could no longer
    // be stopped.
    if (voice_) b.Stop(voice_);
    PlayRequest r = Request(clip, mute ? 0.0f : volume);
    r.loop = loop;
    voice_ = PlayLogged(world(), r);
    voicePitchStep_ = int(std::lround(r.pitch * 20.0f));
}


void AudioSource::Update() {
    // Engines and the like change pitch while looping; the voice restarts at the new pitch
    // once it has moved by a step.
    if (!voice_ || !loop) return;
    // Uses the same clamp and rounding as Play. Pitch 1.02 is still step 20, while 1.03 becomes 21
    // and restarts the loop; pitch 5 stays at step 80.
    int step = int(std::lround(std::clamp(pitch, 0.05f, 4.0f) * 20.0f));
    if (step != voicePitchStep_ && isPlaying()) Play();
}

void AudioSource::Stop() {
    if (voice_) Audio::Backend(world()).Stop(voice_);
    voice_ = 0;
}

bool AudioSource::isPlaying() const { return voice_ && Audio::Backend(world()).IsPlaying(voice_); }

void AudioSource::PlayOneShot(const AssetRef& oneShot, float volumeScale) {
    if (!isActiveAndEnabled() || oneShot.empty()) return;
    // The id is dropped, so one-shots may overlap and Stop does not reach them.
    PlayLogged(world(), Request(oneShot, mute ? 0.0f : volume * volumeScale));
}

void AudioSource::PlayClipAtPoint(const AssetRef& c, const Vec3& position, float vol) {
    if (World* w = World::Current()) PlayClipAtPoint(*w, c, position, vol);
}

void AudioSource::PlayClipAtPoint(World& world, const AssetRef& c, const Vec3& position, float vol) {
    if (c.empty()) return;
    PlayRequest r;
    r.clip = c.path;
    r.volume = std::clamp(vol, 0.0f, 1.0f) * std::clamp(Audio::masterVolume(world), 0.0f, 1.0f);
    r.spatial = true;
    r.position = position;
    AddListener(world, r);
    PlayLogged(world, r);
}

void AudioSource::Start() {
    if (playOnAwake) Play();
}

void AudioSource::OnDisable() { Stop(); }

}  // namespace vantor
