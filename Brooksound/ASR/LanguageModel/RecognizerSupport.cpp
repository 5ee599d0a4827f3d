#include "Brooksound/ASR/LanguageModel/RecognizerSupport.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound::ctclm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581

// An optional sign and one or more decimal digits, within 64 bits.
std::optional<int64_t> decimalKey(const std::string& key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse with the sign attached so that the most negative value fits.
    const std::string text = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace


std::optional<TokenVocabulary> parseVocabulary(const std::string& text) {
    // Order-keeping objects: where two keys name one id, the one later in the file wins.
    const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    TokenVocabulary vocabulary;
    if (json.is_array()) {
        int64_t id = 0;
        for (const auto& piece : json) {
            if (!piece.is_string()) return std::nullopt;
            vocabulary[id++] = piece.get<std::string>();
        }
        return vocabulary;
    }
    if (!json.is_object()) return std::nullopt;
    for (const auto& [key, piece] : json.items())
        if (!piece.is_string()) return std::nullopt;
    for (const auto& [key, piece] : json.items())
        if (const auto id = decimalKey(key)) vocabulary[*id] = piece.get<std::string>();
    return vocabulary;
}

TokenVocabulary loadVocabularyFile(const fs::path& directory) {
    const fs::path path = directory / "vocab.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ASRError::fileAccessFailed(path, std::string("cannot open vocab.json: ") + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    auto vocabulary = parseVocabulary(text.str());
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

std::vector<int64_t> argmaxPerFrame(const quill::ml::MLMultiArray& logits, int64_t n) {
    std::vector<int64_t> ids;
    if (n <= 0) return ids;
    const int64_t V = logits.shape()[2];
    const int64_t frameStride = logits.strides()[1], tokenStride = logits.strides()[2];
    const bool half = logits.dataType() != quill::ml::MLMultiArrayDataType::float32;
    std::vector<float> row(size_t(std::max<int64_t>(V, 0)));
    ids.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        if (half) {
            const uint16_t* base = logits.data<uint16_t>() + i * frameStride;
            for (int64_t v = 0; v < V; ++v) row[size_t(v)] = quill::ml::halfToFloat(base[v * tokenStride]);
        } else {
            const float* base = logits.data<float>() + i * frameStride;
            for (int64_t v = 0; v < V; ++v) row[size_t(v)] = base[v * tokenStride];
        }
        int64_t best = 0;
        for (int64_t v = 1; v < V; ++v)
            if (row[size_t(v)] > row[size_t(best)]) best = v;
        ids.push_back(best);
    }
    return ids;
}


std::string ctcTokensToText(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary) {
    std::string joined;
    for (int64_t id : tokenIds)
        if (auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
    std::string text;
    text.reserve(joined.size());
    for (size_t i = 0; i < joined.size();) {
        if (std::string_view(joined).substr(i, kWordMark.size()) == kWordMark) {
            text += ' ';
            i += kWordMark.size();
        } else {
            text += joined[i++];
        }
    }
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

quill::ml::MLModelPtr loadCompiledModel(const std::string& family, const std::string& name, const fs::path& directory,
                                        const quill::ml::MLModelConfiguration& configuration) {
    const fs::path compiled = directory / (name + ".mlmodelc");
    if (fs::exists(compiled)) return ModelHub::modelLoadFunction()(compiled, configuration);
    if (fs::exists(directory / (name + ".mlpackage")))
        throw ASRError::processingFailed(family + " compiled model not found: " + compiled.string() + " (only " + name +
                                         ".mlpackage is present, and packages are not compiled here)");
    throw ASRError::processingFailed(family + " model not found: " + name);
}

quill::ml::MLMultiArrayPtr scaledWaveform(const std::vector<float>& samples, float scale) {
    auto waveform = quill::ml::MLMultiArray::make({1, int64_t(samples.size())}, quill::ml::MLMultiArrayDataType::float32);
    float* dst = waveform->data<float>();
    for (size_t i = 0; i < samples.size(); ++i) dst[i] = samples[i] * scale;
    return waveform;
}

quill::ml::MLMultiArrayPtr paddedFeatures(const quill::ml::MLMultiArray& features, int64_t frames, int64_t bucket,
                                          int64_t width) {
    auto speech = quill::ml::MLMultiArray::make({1, bucket, width}, quill::ml::MLMultiArrayDataType::float32);
    const int64_t count = frames * width;
    float* dst = speech->data<float>();
    if (features.dataType() == quill::ml::MLMultiArrayDataType::float32 && features.isContiguous()) {
        std::memcpy(dst, features.data<float>(), size_t(count) * sizeof(float));
    } else {
        for (int64_t i = 0; i < count; ++i) dst[i] = float(features.value(i));
    }
    return speech;
}

quill::ml::MLMultiArrayPtr requiredOutput(const quill::ml::MLFeatureProvider& outputs, const std::string& name,
                                          const std::string& family, const std::string& model) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw ASRError::processingFailed(family + " " + model + " produced no `" + name + "`");
    return value->multiArrayValue();
}

quill::ml::MLMultiArrayPtr int32Scalar(int64_t value) {
    auto array = quill::ml::MLMultiArray::make({1}, quill::ml::MLMultiArrayDataType::int32);
    array->data<int32_t>()[0] = int32_t(value);
    return array;
}

asio::awaitable<void> downloadBundle(const AppLogger& log, std::string family, Repo repo, fs::path root, fs::path folder,
                                     std::optional<std::string> variant, bool force, bool complete,
                                     ProgressHandler progress, std::optional<HubSession> session) {
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (complete) {
        log.info(family + " models already present at: " + folder.string());
        co_return;
    }
    log.info("Downloading " + family + " models from HuggingFace...");
    std::function<void(const HubSession&)> work = [repo, root, variant, progress](const HubSession& s) {
        ModelHub::downloadRepo(repo, root, variant, {}, DownloadConfig{1800, 1048576, 120, 4}, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_await offloadBlocking(std::move(work), std::move(hub));
    log.info("Successfully downloaded " + family + " models");
}

} // namespace brooksound::ctclm
