#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Audio/AudioFileReader.hpp"

namespace brooksound {

// Windowed read access to 16 kHz mono float samples, wherever they are held.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual int64_t sampleCount() const = 0;
    // Copies min(sampleCount − offset, count) samples from `offset` (a negative offset counts as 0) to the
    // front of `destination`, which holds at least `count` samples; nothing when count ≤ 0, the source is
    // empty or offset ≥ sampleCount.
    void copySamples(float* destination, int64_t offset, int64_t count) const;

protected:
    virtual const float* samplesData() const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}
    int64_t sampleCount() const override { return static_cast<int64_t>(samples.size()); }
    std::vector<float> samples;

protected:
    const float* samplesData() const override { return samples.data(); }
};

// The bytes of a file, mapped into memory when possible and read otherwise.
class MappedBytes {
public:
    // Throws std::system_error.
    explicit MappedBytes(const std::filesystem::path& path);
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    const std::byte* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const std::byte* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::byte> copy_;
};

// Samples in a temporary file of raw mono 32-bit floats. Copies share the same mapped bytes and file.
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    DiskBackedAudioSampleSource(std::shared_ptr<const MappedBytes> mappedData, std::filesystem::path fileURL,
                                int64_t sampleCount);
    int64_t sampleCount() const override { return sampleCount_; }
    const std::shared_ptr<const MappedBytes>& mappedData() const { return mappedData_; }
    int floatStride() const { return 4; }
    const std::filesystem::path& fileURL() const { return fileURL_; }
    // Removes the temporary file (the samples stay readable while the source is held); throws
    // std::filesystem::filesystem_error when removal fails.
    void cleanup() const;

protected:
    const float* samplesData() const override;

private:
    std::shared_ptr<const MappedBytes> mappedData_;
    std::filesystem::path fileURL_;
    int64_t sampleCount_;
};

class AudioSourceError : public std::exception {
public:
    static AudioSourceError processingFailed(std::string message) { return AudioSourceError(std::move(message)); }
    const std::string& message() const { return message_; }
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit AudioSourceError(std::string message)
        : message_(std::move(message)), description_("Processing failed: " + message_) {}
    std::string message_;
    std::string description_;
};

// Streams an audio file through a converter into a temporary sample file, block by block, and maps it.
class AudioSourceFactory {
public:
    using FileOpener = std::function<std::unique_ptr<quill::audio::AudioFileReading>()>;

    AudioSourceFactory() : logger_("AudioSourceFactory") {}

    // Returns the source and the seconds the whole operation took. Every failure is an AudioSourceError;
    // the temporary file does not outlive a failure.
    std::pair<DiskBackedAudioSampleSource, double> makeDiskBackedSource(const std::filesystem::path& url,
                                                                        int sampleRate) const;
    // The same over any reader.
    std::pair<DiskBackedAudioSampleSource, double> makeDiskBackedSource(const FileOpener& openFile, int sampleRate) const;

    // The temporary file's folder and name prefix: <temp>/brooksound-streaming-<UUID>.raw
    static std::filesystem::path makeTemporaryFileURL();

private:
    AppLogger logger_;
};

// Where a live stream comes from.
enum class AudioSource { microphone, system };
std::string_view toString(AudioSource source);

} // namespace brooksound
