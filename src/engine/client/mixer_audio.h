#pragma once
// SDL2_mixer playback: WAV clips from the assets folder, one mixer channel per voice. Pitch is
// done by resampling the clip once per pitch step; a point sound is panned and attenuated from
// the listener.
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/audio/audio.h"

struct Mix_Chunk;

namespace vantor {

class MixerAudioBackend : public AudioBackend {
public:
    // Opens the audio device; Open() false when there is none (the caller keeps recording).
    explicit MixerAudioBackend(std::string assetsDir);
    ~MixerAudioBackend() override;
    bool Open();
    bool open() const { return open_; }

    uint64_t Play(const PlayRequest& request) override;
    void Stop(uint64_t voice) override;
    bool IsPlaying(uint64_t voice) const override;

private:
    Mix_Chunk* Clip(const std::string& path, float pitch);
    std::string assetsDir_;
    bool open_ = false;
    int frequency_ = 44100, channels_ = 2;
    uint16_t format_ = 0;
    struct ChunkDeleter {
        void operator()(Mix_Chunk* c) const;
    };
    std::unordered_map<std::string, std::unique_ptr<Mix_Chunk, ChunkDeleter>> chunks_;
    std::unordered_map<std::string, std::unique_ptr<uint8_t[]>> resampledData_;
    std::unordered_map<std::string, bool> failed_;
    std::vector<uint64_t> channelVoice_;
    uint64_t next_ = 1;
};

}  // namespace vantor
