#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brooksound {

// Geometry, vocabulary and language prompts of a multilingual streaming variant ("metadata.json").
// A plain value; never changed after construction.
struct NemotronMultilingualStreamingConfig {
    int64_t sampleRate = 16000;
    int64_t melFeatures = 128;
    int64_t chunkMelFrames = 112;
    int64_t chunkMs = 1120;
    int64_t preEncodeCache = 9;
    int64_t totalMelFrames = 121;
    int64_t vocabSize = 13087;
    int64_t blankIdx = 13087;
    int64_t encoderDim = 1024;
    int64_t decoderHidden = 640;
    int64_t decoderLayers = 2;
    std::vector<int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<int64_t> cacheTimeShape{1, 24, 1024, 8};
    int64_t numPrompts = 128;
    int64_t defaultPromptId = 101;
    std::map<std::string, int64_t> promptDictionary{{"auto", 101}};
    std::set<int64_t> langTagTokenIds;

    // Samples of audio in one chunk (160 per mel frame).
    int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // Reads a metadata.json: keys missing or of the wrong JSON type take their defaults. Throws the file
    // system's error, the parser's error, or ASRError::processingFailed("Invalid multilingual
    // metadata.json format") for a top level that is not an object.
    static NemotronMultilingualStreamingConfig load(const std::filesystem::path& url);

    // Refuses (same error) values the recognizer cannot run with: sizes below 1, a pre-encode context
    // longer than the encoder input, empty cache shapes or dimensions below 1, ids outside 32 bits.
    void validate() const;

    // The prompt for a language: exact, "_" as "-", "xx-YY", then "xx"; else the default prompt.
    int64_t promptId(const std::optional<std::string>& language) const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

// The English streaming model's configuration: the same file without the prompt keys.
struct NemotronStreamingConfig {
    int64_t sampleRate = 16000;
    int64_t melFeatures = 128;
    int64_t chunkMelFrames = 224;
    int64_t chunkMs = 2240;
    int64_t preEncodeCache = 9;
    int64_t totalMelFrames = 233;
    int64_t vocabSize = 1024;
    int64_t blankIdx = 1024;
    int64_t encoderDim = 1024;
    int64_t decoderHidden = 640;
    int64_t decoderLayers = 2;
    std::vector<int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<int64_t> cacheTimeShape{1, 24, 1024, 8};

    // As the multilingual reader, with "Invalid metadata.json format" and the 1120 ms per-key defaults.
    static NemotronStreamingConfig load(const std::filesystem::path& url);

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace brooksound
