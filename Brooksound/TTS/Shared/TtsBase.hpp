#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/MLRuntime/MLModelDescription.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

// What every speech-synthesis engine of the package shares: the engine list, the default voice, the
// shared error, the cache folders, the compute-unit presets and the text chunker. Nothing here keeps state.
namespace brooksound {

enum class TtsBackend {
    pocketTts,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    cadenza,
    chatterbox,
    chatterboxNano,
};

struct TtsConstants {
    static constexpr const char* defaultVoice = "af_heart";
};

class TTSError : public std::exception {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(std::string text) { return TTSError(Kind::downloadFailed, std::move(text)); }
    static TTSError corruptedModel(std::string text) { return TTSError(Kind::corruptedModel, std::move(text)); }
    static TTSError modelNotFound(std::string text) { return TTSError(Kind::modelNotFound, std::move(text)); }
    static TTSError processingFailed(std::string text) { return TTSError(Kind::processingFailed, std::move(text)); }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    TTSError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
    std::string description_;
};

struct TtsCacheDirectory {
    // $HOME/.cache/brooksound, created with intermediate folders when nothing exists there (any existing item
    // counts as present). Throws std::filesystem::filesystem_error when it cannot be created.
    static std::filesystem::path baseDirectory();
    // baseDirectory() + "Models", created the same way: the default models root of every synthesis engine.
    static std::filesystem::path modelsDirectory();
};

// A test for one folder, applied to names: true when a file or folder exists at folder + name.
std::function<bool(const std::string&)> fileExistsInDirectory(std::filesystem::path folder);

enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

struct TtsComputeUnitPresets {
    static const std::array<TtsComputeUnitPreset, 5>& allCases();
    // The case name ("default", "allAne", ...).
    static std::string rawValue(TtsComputeUnitPreset preset);
    static std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view raw);
    // The hyphenated option name ("all-ane", ...).
    static std::string optionName(TtsComputeUnitPreset preset);
    // The compute units forced on every model, absent when the engine chooses per model. Recorded only: every
    // model runs on the CPU here.
    static std::optional<quill::ml::MLComputeUnits> uniformComputeUnits(TtsComputeUnitPreset preset);
    // Lower-cases the text and matches it exactly against the accepted names (no trimming).
    static std::optional<TtsComputeUnitPreset> parse(std::string_view text);
};

// "," "." ";" ":" "!" "?" U+2026 and U+2014: the characters after which the chunker may cut.
const std::set<std::string>& sentenceBreakCharacters();

// Cuts text into chunks of at most maxLength units (Unicode scalars when byUnicodeScalars, else characters),
// each cut just after the last whitespace or break character of its window, hard when there is none; chunks
// are trimmed of whitespace and newlines and empty ones dropped. maxLength must be at least 1.
std::vector<std::string> splitTextIntoChunks(std::string_view text, int maxLength,
                                             const std::set<std::string>& breakCharacters, bool byUnicodeScalars);

// The id with the highest logit at the last of `positions` decoder positions: the row [0, positions-1, :] of
// the declared [1, T, V] output, else the last V values. The first of equal values wins.
std::int64_t lastPositionArgmax(const quill::ml::MLMultiArray& logits, std::int64_t positions);

} // namespace brooksound
