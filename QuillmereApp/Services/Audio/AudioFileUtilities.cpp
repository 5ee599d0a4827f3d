#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

using quill::audio::AudioBuffer;
using quill::audio::AudioFileReader;
using quill::audio::AudioFileSettings;
using quill::audio::AudioFileWriter;
using quill::audio::AudioFormat;

namespace {

AppError invalidRate(const std::string& label) { return AppError::transcriptionFailed(label + " has an invalid sample rate."); }

AppError emptyAudio(const std::string& label) {
    return AppError::transcriptionFailed(label +
                                         " is empty or not ready yet. Try recording a bit longer and speaking before transcribing.");
}

void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace

double audioFileDurationSeconds(const std::filesystem::path& file, const std::string& label) {
    AudioFileReader reader(file);
    const double rate = reader.processingFormat().sampleRate;
    if (!(rate > 0)) throw invalidRate(label);
    return double(reader.length()) / rate;
}

void validateAudioFile(const std::filesystem::path& file, const std::string& label) {
    AudioFileReader reader(file);
    if (reader.length() < 1) throw emptyAudio(label);
}

void validateAudioSamples(int64_t sampleCount, const std::string& label, double sampleRate) {
    if (!(sampleRate > 0)) throw invalidRate(label);
    if (sampleCount <= 0) throw emptyAudio(label);
}

std::string audioContainerForExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".m4a") return "ipod";
    if (extension == ".oga" || extension == ".opus") return "ogg";
    if (extension.size() > 1) return extension.substr(1);
    return "wav";
}

void writeMonoSamplesToAudioFile(const std::vector<float>& samples, const std::filesystem::path& destination,
                                 double sampleRate) {
    if (!(sampleRate > 0)) throw AppError::recordingFailed("Realtime chunk has invalid sample rate.");
    if (samples.empty()) throw AppError::recordingFailed("Realtime chunk is empty.");
    const AudioFormat format = AudioFormat::monoFloat(sampleRate);
    if (!format.isValid() || sampleRate > double(INT32_MAX)) throw AppError::recordingFailed("Failed to create realtime chunk format");
    // A frame count is 32 bits: more samples than that cannot be held in one buffer.
    std::optional<AudioBuffer> buffer;
    if (samples.size() <= UINT32_MAX) buffer = AudioBuffer::make(format, uint32_t(samples.size()));
    if (!buffer) throw AppError::recordingFailed("Failed to create realtime chunk buffer");
    float* channel = buffer->floatChannelData(0);
    if (!channel) throw AppError::recordingFailed("Failed to access realtime chunk samples");
    std::memcpy(channel, samples.data(), sizeof(float) * samples.size());
    buffer->setFrameLength(uint32_t(samples.size()));
    AudioFileWriter writer(destination, {audioContainerForExtension(destination), "pcm_f32le", int(std::lround(sampleRate)), 1, 0});
    writer.write(*buffer);
    writer.finish();
}

void trimAudioFileTail(const std::filesystem::path& file, double seconds, const TrimAudioFileHooks& hooks) {
    if (!(seconds > 0)) return;
    constexpr uint32_t kBlockFrames = 16384;
    std::optional<AudioFileReader> reader;
    reader.emplace(file);
    const int64_t length = reader->length();
    const double rate = reader->processingFormat().sampleRate;
    const int64_t cut = int64_t(std::llround(rate * seconds));
    const int64_t keep = length - cut;
    int64_t remaining = std::max<int64_t>(keep, 0);
    if (remaining >= length) return;

    const auto sibling = file.parent_path() / (".trim-" + quill::UUID().uuidString() + file.extension().string());
    std::optional<AudioFileWriter> writer;
    try {
        writer.emplace(sibling, AudioFileSettings{audioContainerForExtension(file), reader->codecName(), int(std::lround(rate)),
                                                  reader->processingFormat().channelCount, 0});
    } catch (...) {
        removeQuietly(sibling);
        throw;
    }
    auto buffer = AudioBuffer::make(reader->processingFormat(), kBlockFrames);
    if (!buffer) {
        writer.reset();
        removeQuietly(sibling);
        throw AppError::recordingFailed("Unable to allocate audio buffer for trimming");
    }
    try {
        while (remaining > 0) {
            reader->read(*buffer, uint32_t(std::min<int64_t>(remaining, kBlockFrames)));
            if (buffer->frameLength() == 0) break;
            writer->write(*buffer);
            if (hooks.blockCopied) hooks.blockCopied(buffer->frameLength());
            remaining -= buffer->frameLength();
        }
        writer->finish();
    } catch (...) {
        writer.reset();
        removeQuietly(sibling);
        throw;
    }
    writer.reset();
    reader.reset();
    if (hooks.replace) {
        hooks.replace(sibling, file);
    } else {
        std::filesystem::rename(sibling, file);
    }
}

void createPrivateAudioFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::filesystem::filesystem_error("Unable to create audio file", file, std::error_code(errno, std::generic_category()));
    ::close(fd);
}

} // namespace quillmere
