#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Audio/AudioFormat.hpp"

namespace quill::audio {

// What to write: container (a muxer short name such as "ipod" for .m4a, "wav", "flac", "mp3", "ogg"),
// encoder (e.g. "aac", "pcm_s16le", "pcm_f32le", "flac", "libmp3lame", "libopus"), rate and channels.
struct AudioFileSettings {
    std::string container;
    std::string codec;
    int sampleRate = 0;
    int channelCount = 0;
    // Bits per second; 0 keeps the encoder's default for the rate and channel count.
    int64_t bitRate = 0;

    static AudioFileSettings aacM4A(int sampleRate, int channelCount) { return {"ipod", "aac", sampleRate, channelCount, 0}; }
};

// Encodes audio into a file through the system's codec libraries. Call finish() to complete the file;
// a writer destroyed without it closes the file as it stands (incomplete).
class AudioFileWriter {
public:
    // Creates (or replaces) the file and opens the encoder. Throws AudioError.
    AudioFileWriter(const std::filesystem::path& path, const AudioFileSettings& settings);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Appends the buffer's frames; any encoding and layout is accepted, but its channel count must match.
    void write(const AudioBuffer& buffer);
    // Appends planar float frames, one pointer per channel.
    void writePlanar(const float* const* channels, size_t frames);
    // Flushes the encoder and writes the container's trailer. Throws AudioError.
    void finish();

    int64_t framesWritten() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quill::audio
