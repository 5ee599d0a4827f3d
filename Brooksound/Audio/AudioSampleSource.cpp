#include "Brooksound/Audio/AudioSampleSource.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Platform/Audio/SampleRateConverter.hpp"

namespace brooksound {

void AudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    const int64_t total = sampleCount();
    if (count <= 0 || total == 0) return;
    offset = std::max<int64_t>(offset, 0);
    if (offset >= total) return;
    const int64_t k = std::min(total - offset, count);
    std::memmove(destination, samplesData() + offset, static_cast<size_t>(k) * sizeof(float));
}

MappedBytes::MappedBytes(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Unable to open " + path.string());
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "Unable to read " + path.string());
    }
    size_ = static_cast<size_t>(info.st_size);
    if (size_ > 0) {
        void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address != MAP_FAILED) {
            data_ = static_cast<const std::byte*>(address);
            mapped_ = true;
        } else {
            // Some file systems cannot be mapped; read the bytes instead.
            copy_.resize(size_);
            size_t done = 0;
            while (done < size_) {
                ssize_t n = ::pread(fd, copy_.data() + done, size_ - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    int err = n < 0 ? errno : EIO;
                    ::close(fd);
                    throw std::system_error(err, std::generic_category(), "Unable to read " + path.string());
                }
                done += static_cast<size_t>(n);
            }
            data_ = copy_.data();
        }
    }
    ::close(fd);
}

MappedBytes::~MappedBytes() {
    if (mapped_) ::munmap(const_cast<std::byte*>(data_), size_);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedBytes> mappedData,
                                                         std::filesystem::path fileURL, int64_t sampleCount)
    : mappedData_(std::move(mappedData)), fileURL_(std::move(fileURL)), sampleCount_(sampleCount) {}

const float* DiskBackedAudioSampleSource::samplesData() const {
    return reinterpret_cast<const float*>(mappedData_->data());
}

void DiskBackedAudioSampleSource::cleanup() const {
    // A file that is already gone is an error too, as for any removal.
    if (::unlink(fileURL_.c_str()) != 0) {
        throw std::filesystem::filesystem_error("Unable to remove temporary audio file", fileURL_,
                                                std::error_code(errno, std::generic_category()));
    }
}

namespace {

std::string newUUIDString() {
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    uint64_t hi = rng(), lo = rng();
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL; // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL; // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return text;
}

std::string describe(const std::exception& error) {
    if (auto* source = dynamic_cast<const AudioSourceError*>(&error)) return source->localizedDescription();
    if (auto* system = dynamic_cast<const std::system_error*>(&error)) return system->code().message();
    return error.what();
}

// Owns the temporary file's descriptor; closes it on every exit.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
    void write(const float* samples, size_t count) {
        const auto* bytes = reinterpret_cast<const char*>(samples);
        size_t left = count * sizeof(float);
        while (left > 0) {
            ssize_t n = ::write(fd, bytes, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category(), "write");
            bytes += n;
            left -= static_cast<size_t>(n);
        }
    }
    void flushAndClose() {
        if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
        int status = ::close(fd);
        fd = -1;
        if (status != 0) throw std::system_error(errno, std::generic_category(), "close");
    }
};

constexpr uint32_t kBlockFrames = 16384;

// Reads the file in blocks of 16384 frames, mixes each to mono, converts its rate and appends the samples
// to the file. Returns the frames written.
int64_t streamConvert(quill::audio::AudioFileReading& file, quill::audio::StreamingResampler* resampler,
                      FileHandle& handle) {
    auto input = quill::audio::AudioBuffer::make(file.processingFormat(), kBlockFrames);
    if (!input) throw AudioSourceError::processingFailed("Failed to allocate input buffer (16384 frames)");
    double inRate = file.processingFormat().sampleRate;
    double outRate = resampler ? resampler->outputRate() : inRate;
    auto capacity = static_cast<size_t>(std::max(1024.0, std::ceil(outRate * kBlockFrames / inRate)));
    std::vector<float> mono(kBlockFrames), channel(kBlockFrames), output;
    try {
        output.reserve(capacity);
    } catch (const std::bad_alloc&) {
        throw AudioSourceError::processingFailed("Failed to allocate output buffer (" + std::to_string(capacity) + " frames)");
    }
    const int channels = file.processingFormat().channelCount;
    int64_t total = 0;
    for (;;) {
        try {
            file.read(*input, kBlockFrames);
        } catch (const std::exception& error) {
            throw AudioSourceError::processingFailed("Failed while reading audio: " + describe(error));
        }
        const uint32_t frames = input->frameLength();
        output.clear();
        try {
            if (frames > 0) {
                input->copyChannelAsFloat(0, mono.data());
                for (int c = 1; c < channels; ++c) {
                    input->copyChannelAsFloat(c, channel.data());
                    for (uint32_t i = 0; i < frames; ++i) mono[i] += channel[i];
                }
                if (channels > 1) {
                    float scale = 1.0f / static_cast<float>(channels);
                    for (uint32_t i = 0; i < frames; ++i) mono[i] *= scale;
                }
                if (resampler) resampler->process(mono.data(), frames, output);
                else output.assign(mono.begin(), mono.begin() + frames);
            } else if (resampler) {
                resampler->flush(output);
            }
        } catch (const quill::audio::AudioError& error) {
            throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error.what());
        }
        if (!output.empty()) {
            handle.write(output.data(), output.size());
            total += static_cast<int64_t>(output.size());
        }
        if (frames == 0) return total;
    }
}

} // namespace

std::filesystem::path AudioSourceFactory::makeTemporaryFileURL() {
    // TMPDIR as given; a folder that does not exist shows up as a failure to create the file.
    const char* folder = std::getenv("TMPDIR");
    std::filesystem::path base = folder && *folder ? folder : "/tmp";
    return base / ("brooksound-streaming-" + newUUIDString() + ".raw");
}

std::pair<DiskBackedAudioSampleSource, double> AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                                        int sampleRate) const {
    return makeDiskBackedSource([&url] { return std::make_unique<quill::audio::AudioFileReader>(url); }, sampleRate);
}

std::pair<DiskBackedAudioSampleSource, double> AudioSourceFactory::makeDiskBackedSource(const FileOpener& openFile,
                                                                                        int sampleRate) const {
    const auto started = std::chrono::steady_clock::now();
    std::filesystem::path tempURL;
    bool created = false;
    try {
        std::unique_ptr<quill::audio::AudioFileReading> file = openFile();
        const quill::audio::AudioFormat source = file->processingFormat();
        const auto target = quill::audio::AudioFormat::monoFloat(sampleRate);

        tempURL = makeTemporaryFileURL();
        FileHandle handle;
        handle.fd = ::open(tempURL.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle.fd < 0) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + tempURL.string());
        }
        created = true;

        std::unique_ptr<quill::audio::StreamingResampler> resampler;
        if (source.sampleRate != target.sampleRate) {
            try {
                resampler = std::make_unique<quill::audio::StreamingResampler>(source.sampleRate, target.sampleRate,
                                                                                quill::audio::ResamplerQuality::standard);
            } catch (const quill::audio::AudioError&) {
                throw AudioSourceError::processingFailed("Unsupported audio format " + source.description() +
                                                         "; failed to create converter");
            }
        } else if (!target.isValid()) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + source.description() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + shortestDecimal(source.sampleRate) + "Hz×" +
                      std::to_string(source.channelCount) + "ch → " + shortestDecimal(target.sampleRate) + "Hz×" +
                      std::to_string(target.channelCount) + "ch");

        int64_t written = 0;
        try {
            written = streamConvert(*file, resampler.get(), handle);
        } catch (const std::exception& error) {
            logger_.error("Streaming conversion failed before file mapping: " + describe(error));
            throw;
        }
        handle.flushAndClose();

        std::error_code sizeError;
        auto size = std::filesystem::file_size(tempURL, sizeError);
        if (sizeError) throw std::filesystem::filesystem_error("file attributes", tempURL, sizeError);
        logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        auto bytes = std::make_shared<const MappedBytes>(tempURL);
        auto count = static_cast<int64_t>(bytes->size() / 4);
        if (count != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(count) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return {DiskBackedAudioSampleSource(std::move(bytes), tempURL, count), elapsed};
    } catch (const AudioSourceError&) {
        // A half-written sample file is never handed out, so it must not stay behind either.
        if (created) {
            std::error_code ignored;
            std::filesystem::remove(tempURL, ignored);
        }
        throw;
    } catch (const std::exception& error) {
        if (created) {
            std::error_code ignored;
            std::filesystem::remove(tempURL, ignored);
        }
        std::string text = "Streaming audio source creation failed: " + describe(error);
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

std::string_view toString(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

} // namespace brooksound
