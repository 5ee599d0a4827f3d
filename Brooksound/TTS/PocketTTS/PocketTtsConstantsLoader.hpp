#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Brooksound/TTS/TextFrontEnd/SentencePiece.hpp"

namespace brooksound {

struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  // [2, 1, T, 16, 64]: T x 1024 keys, then T x 1024 values
        int64_t offset = 0;       // positions the layer has filled
    };
    std::vector<LayerCache> layers;
    int64_t cacheSeqLen = 0;
};

struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;  // promptLength frames of 1024 values (cloned voices)
    int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;  // predefined voices
};

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // rows of 1024 values, one per token id
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice;  // 1024 values when the pack has them
};

// Readers of the fixed data a language pack carries beside its models (all under "constants_bin").
namespace PocketTtsConstantsLoader {

class LoadError : public std::exception {
public:
    enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    static LoadError fileNotFound(std::string what) { return LoadError(Kind::fileNotFound, std::move(what), 0, 0); }
    static LoadError invalidSize(std::string text, int64_t expected, int64_t actual) {
        return LoadError(Kind::invalidSize, std::move(text), expected, actual);
    }
    static LoadError malformed(std::string text) { return LoadError(Kind::malformed, std::move(text), 0, 0); }
    static LoadError tokenizerLoadFailed(std::string text) {
        return LoadError(Kind::tokenizerLoadFailed, std::move(text), 0, 0);
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    int64_t expected() const { return expected_; }
    int64_t actual() const { return actual_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    LoadError(Kind kind, std::string text, int64_t expected, int64_t actual);
    Kind kind_;
    std::string text_;
    int64_t expected_;
    int64_t actual_;
    std::string description_;
};

struct SafetensorsTensor {
    std::string dtype;
    std::vector<int64_t> shape;
    int64_t byteOffset = 0;  // absolute position in the file
    int64_t byteCount = 0;
};

PocketTtsConstantsBundle loadConstants(const std::filesystem::path& packFolder);
std::optional<std::vector<float>> loadBosBeforeVoice(const std::filesystem::path& constantsFolder);
// Headerless little-endian floats; trailing 1 to 3 bytes are ignored.
std::vector<float> readFloatFile(const std::filesystem::path& file, const std::string& name, int64_t expectedCount);
std::map<std::string, SafetensorsTensor> readSafetensors(std::span<const uint8_t> bytes, const std::string& name);
PocketTtsVoiceCacheSnapshot readVoiceCacheSnapshot(const std::filesystem::path& file, const std::string& name);
std::vector<float> tensorFloats(std::span<const uint8_t> bytes, const SafetensorsTensor& tensor);
PocketTtsVoiceData loadVoice(const std::string& voiceName, const std::filesystem::path& packFolder);

// Letters, numbers and "_" of the name, in order (so "../alba" reads "alba").
std::string sanitizeVoiceName(const std::string& name);
// Whole-file read; failures are file-system errors.
std::vector<uint8_t> readBytes(const std::filesystem::path& file);

}  // namespace PocketTtsConstantsLoader
}  // namespace brooksound
