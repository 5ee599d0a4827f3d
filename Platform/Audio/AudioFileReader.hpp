#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

#include "Platform/Audio/AudioFormat.hpp"

namespace quill::audio {

// Reading side of an audio file, as the converters see it. Blocks come in the processing format.
class AudioFileReading {
public:
    virtual ~AudioFileReading() = default;
    // 32-bit float, deinterleaved, at the file's own rate and channel count.
    virtual const AudioFormat& processingFormat() const = 0;
    // Length in frames as the container states it; decoding may end a little earlier or later.
    virtual int64_t length() const = 0;
    virtual int64_t framePosition() const = 0;
    // Reads up to `frames` frames (at most the buffer's capacity) into `buffer`, which must be in the
    // processing format, and sets its frame length; 0 frames means the end. Throws AudioError.
    virtual void read(AudioBuffer& buffer, uint32_t frames) = 0;
};

// Decodes any audio file the system's codec libraries know (WAV, FLAC, MP3, Ogg, M4A...), first audio stream.
class AudioFileReader final : public AudioFileReading {
public:
    // Throws AudioError when the file cannot be opened or holds no decodable audio.
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader() override;
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const AudioFormat& processingFormat() const override;
    int64_t length() const override;
    int64_t framePosition() const override;
    void read(AudioBuffer& buffer, uint32_t frames) override;

    // The codec's short name, e.g. "pcm_s16le", "aac".
    std::string codecName() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quill::audio
