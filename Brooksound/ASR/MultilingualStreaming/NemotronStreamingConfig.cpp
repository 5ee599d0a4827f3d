#include "Brooksound/ASR/MultilingualStreaming/NemotronStreamingConfig.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/MultilingualStreaming/AsciiCase.hpp"

namespace brooksound {

namespace {
using nlohmann::json;

std::string readWholeFile(const std::filesystem::path& url) {
    std::ifstream in(url, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot read metadata file", url,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read metadata file", url, std::make_error_code(std::errc::io_error));
    return s.str();
}

json parseObject(const std::filesystem::path& url, const char* formatError) {
    json document = json::parse(readWholeFile(url));
    if (!document.is_object()) throw ASRError::processingFailed(formatError);
    return document;
}

// A whole number that fits 64 bits (16000.0 counts; 16000.5, strings and null do not).
std::optional<int64_t> integerValue(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return int64_t(d);
    }
    return std::nullopt;
}

std::optional<int64_t> integerKey(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return integerValue(*it);
}

std::optional<std::vector<int64_t>> integerArrayKey(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<int64_t> out;
    for (const auto& element : *it) {
        auto v = integerValue(element);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

template <class Config>
void readCommonTail(const json& o, Config& c) {
    c.vocabSize = integerKey(o, "vocab_size").value_or(c.vocabSize);
    c.blankIdx = integerKey(o, "blank_idx").value_or(integerKey(o, "vocab_size").value_or(c.blankIdx));
    c.encoderDim = integerKey(o, "encoder_dim").value_or(c.encoderDim);
    c.decoderHidden = integerKey(o, "decoder_hidden").value_or(c.decoderHidden);
    c.decoderLayers = integerKey(o, "decoder_layers").value_or(c.decoderLayers);
    if (auto s = integerArrayKey(o, "cache_channel_shape")) c.cacheChannelShape = *s;
    if (auto s = integerArrayKey(o, "cache_time_shape")) c.cacheTimeShape = *s;
}

bool fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::load(const std::filesystem::path& url) {
    const json o = parseObject(url, "Invalid multilingual metadata.json format");
    NemotronMultilingualStreamingConfig c;
    c.chunkMelFrames = integerKey(o, "chunk_mel_frames").value_or(112);
    c.sampleRate = integerKey(o, "sample_rate").value_or(16000);
    c.melFeatures = integerKey(o, "mel_features").value_or(128);
    // Derived defaults follow the chunk; a chunk so large that they overflow is not a real file.
    const bool derivable = c.chunkMelFrames < std::numeric_limits<int64_t>::max() / 160 &&
                           c.chunkMelFrames > std::numeric_limits<int64_t>::min() / 160;
    if (!derivable) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    c.chunkMs = integerKey(o, "chunk_ms").value_or(c.chunkMelFrames * 10);
    c.preEncodeCache = integerKey(o, "pre_encode_cache").value_or(9);
    c.totalMelFrames = integerKey(o, "total_mel_frames").value_or(c.chunkMelFrames + 9);
    readCommonTail(o, c);
    c.numPrompts = integerKey(o, "num_prompts").value_or(128);
    c.defaultPromptId = integerKey(o, "default_prompt_id").value_or(101);
    if (auto it = o.find("prompt_dictionary"); it != o.end() && it->is_object()) {
        std::map<std::string, int64_t> table;
        bool ok = true;
        for (const auto& [key, value] : it->items()) {
            auto v = integerValue(value);
            if (!v) {
                ok = false;
                break;
            }
            table[key] = *v;
        }
        if (ok) c.promptDictionary = std::move(table);
    }
    if (auto ids = integerArrayKey(o, "lang_tag_token_ids")) c.langTagTokenIds = {ids->begin(), ids->end()};
    return c;
}

void NemotronMultilingualStreamingConfig::validate() const {
    auto refuse = [] { throw ASRError::processingFailed("Invalid multilingual metadata.json format"); };
    if (chunkMelFrames < 1 || melFeatures < 1 || totalMelFrames < 1 || encoderDim < 1 || decoderLayers < 1 ||
        decoderHidden < 1 || preEncodeCache < 0 || totalMelFrames < preEncodeCache)
        refuse();
    for (const auto* shape : {&cacheChannelShape, &cacheTimeShape}) {
        if (shape->empty()) refuse();
        for (auto d : *shape)
            if (d < 1) refuse();
    }
    if (!fits32(blankIdx) || !fits32(defaultPromptId)) refuse();
    for (const auto& [_, id] : promptDictionary)
        if (!fits32(id)) refuse();
    for (auto id : langTagTokenIds)
        if (!fits32(id)) refuse();
}

int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    if (!language || language->empty()) return defaultPromptId;
    if (auto it = promptDictionary.find(*language); it != promptDictionary.end()) return it->second;
    std::string normalized = *language;
    for (auto& ch : normalized)
        if (ch == '_') ch = '-';
    if (auto it = promptDictionary.find(normalized); it != promptDictionary.end()) return it->second;
    // At most one split at "-", empty pieces omitted without using up the split.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < normalized.size()) {
        const size_t dash = normalized.find('-', start);
        if (dash == std::string::npos) {
            pieces.push_back(normalized.substr(start));
            break;
        }
        if (dash > start) {
            pieces.push_back(normalized.substr(start, dash - start));
            if (dash + 1 < normalized.size()) pieces.push_back(normalized.substr(dash + 1));
            break;
        }
        start = dash + 1;
    }
    if (pieces.size() == 2) {
        if (auto it = promptDictionary.find(asciiLowercased(pieces[0]) + "-" + asciiUppercased(pieces[1]));
            it != promptDictionary.end())
            return it->second;
    }
    if (!pieces.empty())
        if (auto it = promptDictionary.find(asciiLowercased(pieces[0])); it != promptDictionary.end()) return it->second;
    return defaultPromptId;
}

NemotronStreamingConfig NemotronStreamingConfig::load(const std::filesystem::path& url) {
    const json o = parseObject(url, "Invalid metadata.json format");
    NemotronStreamingConfig c;
    c.chunkMelFrames = integerKey(o, "chunk_mel_frames").value_or(112);
    c.sampleRate = integerKey(o, "sample_rate").value_or(16000);
    c.melFeatures = integerKey(o, "mel_features").value_or(128);
    c.chunkMs = integerKey(o, "chunk_ms").value_or(1120);
    c.preEncodeCache = integerKey(o, "pre_encode_cache").value_or(9);
    c.totalMelFrames = integerKey(o, "total_mel_frames").value_or(121);
    c.vocabSize = 1024;
    c.blankIdx = 1024;
    readCommonTail(o, c);
    if (!integerKey(o, "blank_idx")) c.blankIdx = 1024;  // the English reader's blank default is fixed
    c.cacheChannelShape = integerArrayKey(o, "cache_channel_shape").value_or(std::vector<int64_t>{1, 24, 70, 1024});
    return c;
}

}  // namespace brooksound
