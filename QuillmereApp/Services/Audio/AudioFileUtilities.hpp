#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {

// Length of the file in seconds. Throws AppError.transcriptionFailed ("<label> has an invalid sample
// rate.") or the audio layer's error when it cannot be opened.
double audioFileDurationSeconds(const std::filesystem::path& file, const std::string& label);
// Throws when the file cannot be opened or holds no frame.
void validateAudioFile(const std::filesystem::path& file, const std::string& label);
// The same check for samples in memory; the rate is checked first.
void validateAudioSamples(int64_t sampleCount, const std::string& label, double sampleRate);

// Writes mono float samples as a 32-bit float WAV file. Throws AppError.recordingFailed for bad input,
// the audio layer's error when the file cannot be written.
void writeMonoSamplesToAudioFile(const std::vector<float>& samples, const std::filesystem::path& destination,
                                 double sampleRate);

// Observation and replacement points of trimAudioFileTail, for tests; the defaults do the real work.
struct TrimAudioFileHooks {
    // Frames of each block copied.
    std::function<void(uint32_t frames)> blockCopied;
    // Puts the trimmed copy in place of the original; the default renames it over the original.
    std::function<void(const std::filesystem::path& trimmedCopy, const std::filesystem::path& original)> replace;
};

// Cuts the last `seconds` off the file in place (through a ".trim-<UUID>" sibling), in blocks of
// 16384 frames. Nothing happens for 0 seconds or a cut that rounds to no frame.
void trimAudioFileTail(const std::filesystem::path& file, double seconds, const TrimAudioFileHooks& hooks = {});

// Creates an empty file for temporary audio that nobody else can have made or can read: O_EXCL, 0600.
// Throws std::filesystem::filesystem_error.
void createPrivateAudioFile(const std::filesystem::path& file);

// The container the audio layer writes for a file name's extension ("wav", "caf", "flac", ...).
std::string audioContainerForExtension(const std::filesystem::path& file);

} // namespace quillmere
