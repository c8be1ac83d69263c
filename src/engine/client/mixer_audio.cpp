/*
 * Plays WAV clips through SDL_mixer and identifies each started sound by a voice number. Play asks
 * Clip for a chunk at the wanted pitch, starts it on a free channel and notes the new voice in
 * channelVoice_, which Stop and IsPlaying search later. Chunks are cached by path and pitch step
 * for the life of the backend. Open must succeed first; until then Play returns 0 and the other
 * calls do nothing.
 */
#include "engine/client/mixer_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/log.h"

namespace vantor {

void MixerAudioBackend::ChunkDeleter::operator()(Mix_Chunk* c) const {
    if (c) Mix_FreeChunk(c);
}

MixerAudioBackend::MixerAudioBackend(std::string assetsDir) : assetsDir_(std::move(assetsDir)) {}

MixerAudioBackend::~MixerAudioBackend() {
    // Channels are halted before their chunks are freed, and chunks go before the sample buffers
    // they point into. The mixer closes last because Mix_FreeChunk belongs to the open mixer.
    if (!open_) return;
    Mix_HaltChannel(-1);
    chunks_.clear();
    resampledData_.clear();
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool MixerAudioBackend::Open() {
    if (open_) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Debug::LogWarning(std::string("audio: no device (") + SDL_GetError() + ")");
        return false;
    }
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) {
        Debug::LogWarning(std::string("audio: cannot open the mixer (") + Mix_GetError() + ")");
        // Balances the SDL_InitSubSystem above, so a failed Open leaves no audio reference behind
        // and can be tried again.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    int freq = 0, ch = 0;
    Uint16 fmt = 0;
    // The device may settle on another format than the one requested, and Clip needs the real one
    // to read samples.
    Mix_QuerySpec(&freq, &fmt, &ch);
    frequency_ = freq;
    channels_ = ch;
    format_ = fmt;
    // Indexed by channel number; 0 marks a channel that has had no voice yet or was stopped.
    channelVoice_.assign(size_t(Mix_AllocateChannels(32)), 0);
    open_ = true;
    return true;
}

Mix_Chunk* MixerAudioBackend::Clip(const std::string& path, float pitch) {
    // Pitch in steps of 1/20: near enough to the ear, and a bounded number of copies per clip.
    int step = std::clamp(int(std::lround(pitch * 20.0f)), 1, 80);
    std::string key = path + "@" + std::to_string(step);
    if (auto it = chunks_.find(key); it != chunks_.end()) return it->second.get();
    // Failure is recorded per path, not per pitch, so a missing file is tried and logged once.
    if (failed_.count(path)) return nullptr;
    Mix_Chunk* base = nullptr;
    std::string baseKey = path + "@20";
    if (auto it = chunks_.find(baseKey); it != chunks_.end()) {
        base = it->second.get();
    } else {
        std::filesystem::path p = std::filesystem::path(assetsDir_) / path;
        base = Mix_LoadWAV(p.string().c_str());
        if (!base) {
            failed_[path] = true;
            Debug::LogWarning("audio: cannot load " + p.string() + " (" + Mix_GetError() + ")");
            return nullptr;
        }
        chunks_[baseKey].reset(base);
    }
    if (step == 20) return base;
    // The interpolation below reads signed 16-bit samples, so other device formats play at normal
    // pitch.
    if (format_ != AUDIO_S16SYS || channels_ <= 0) return base;
    // Resample the 16-bit frames by linear interpolation.
    const int16_t* src = reinterpret_cast<const int16_t*>(base->abuf);
    size_t frames = base->alen / (sizeof(int16_t) * size_t(channels_));
    double rate = step / 20.0;
    // A faster rate gives fewer frames: pitch 1.5 is step 30 and rate 1.5, so 44100 frames become
    // 29400.
    size_t outFrames = std::max<size_t>(1, size_t(double(frames) / rate));
    size_t bytes = outFrames * size_t(channels_) * sizeof(int16_t);
    auto data = std::make_unique<uint8_t[]>(bytes);
    int16_t* dst = reinterpret_cast<int16_t*>(data.get());
    for (size_t i = 0; i < outFrames; ++i) {
        // At rate 1.5, output frame 1 reads position 1.5, halfway between source frames 1 and 2.
        double pos = double(i) * rate;
        size_t i0 = std::min(frames - 1, size_t(pos));
        size_t i1 = std::min(frames - 1, i0 + 1);
        double f = pos - double(i0);
        for (int c = 0; c < channels_; ++c) {
            double v = src[i0 * size_t(channels_) + size_t(c)] * (1 - f) + src[i1 * size_t(channels_) + size_t(c)] * f;
            dst[i * size_t(channels_) + size_t(c)] = int16_t(std::clamp(v, -32768.0, 32767.0));
        }
    }
    // Mix_QuickLoad_RAW does not copy the samples, so the buffer is kept in resampledData_ as long
    // as the chunk.
    Mix_Chunk* chunk = Mix_QuickLoad_RAW(data.get(), Uint32(bytes));
    if (!chunk) return base;
    resampledData_[key] = std::move(data);
    chunks_[key].reset(chunk);
    return chunk;
}

uint64_t MixerAudioBackend::Play(const PlayRequest& r) {
    if (!open_ || r.clip.empty()) return 0;
    Mix_Chunk* chunk = Clip(r.clip, r.pitch);
    if (!chunk) return 0;
    // Channel -1 takes the first free one; when all are busy the result is -1 and the sound is
    // dropped.
    int ch = Mix_PlayChannel(-1, chunk, r.loop ? -1 : 0);
    if (ch < 0 || size_t(ch) >= channelVoice_.size()) return 0;
    float volume = std::clamp(r.volume, 0.0f, 1.0f);
    // Clears panning left on this channel by an earlier sound.
    Mix_SetPosition(ch, 0, 0);
    if (r.spatial && r.hasListener) {
        Vec3 local = glm::inverse(r.listenerRotation) * (r.position - r.listenerPosition);
        float dist = glm::length(local);
        float maxD = r.maxDistance > 0 ? r.maxDistance : 50.0f;
        // Angle clockwise from straight ahead, as the mixer wants it.
        float angle = std::atan2(local.x, local.z) * 180.0f / 3.14159265f;
        if (angle < 0) angle += 360.0f;
        // With a maximum distance of 50, a sound 25 away gets 127; anything beyond the maximum
        // stays at 254.
        Uint8 d = Uint8(std::clamp(dist / maxD, 0.0f, 1.0f) * 254.0f);
        Mix_SetPosition(ch, Sint16(angle), d);
    }
    Mix_Volume(ch, int(volume * MIX_MAX_VOLUME));
    uint64_t v = next_++;
    // Overwriting the entry retires the channel's former voice, so a stale number can't stop the
    // new sound.
    channelVoice_[size_t(ch)] = v;
    return v;
}

void MixerAudioBackend::Stop(uint64_t voice) {
    if (!open_ || !voice) return;
    for (size_t i = 0; i < channelVoice_.size(); ++i)
        if (channelVoice_[i] == voice) {
            Mix_HaltChannel(int(i));
            channelVoice_[i] = 0;
        }
}

bool MixerAudioBackend::IsPlaying(uint64_t voice) const {
    if (!open_ || !voice) return false;
    for (size_t i = 0; i < channelVoice_.size(); ++i)
        if (channelVoice_[i] == voice) return Mix_Playing(int(i)) != 0;
    return false;
}

}  // namespace vantor
