#include "Brooksound/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound::PocketTtsConstantsLoader {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

std::string listText(const std::vector<int64_t>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

std::vector<float> floatsOf(const uint8_t* data, size_t count) {
    std::vector<float> out(count);
    if (count) std::memcpy(out.data(), data, count * sizeof(float));
    return out;
}

// A JSON number as a signed 64-bit integer, the fraction dropped and the range saturated.
int64_t toInt64(const nlohmann::json& v) {
    constexpr int64_t maxI = std::numeric_limits<int64_t>::max();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        return u > uint64_t(maxI) ? maxI : int64_t(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    double d = v.get<double>();
    if (!(d == d)) return 0;
    if (d >= 9.2233720368547758e18) return maxI;
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

// Decimal with an optional sign, within the signed 64-bit range.
std::optional<int64_t> parseDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digits = s;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::string text(s.front() == '+' ? s.substr(1) : s);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

LoadError::LoadError(Kind kind, std::string text, int64_t expected, int64_t actual)
    : kind_(kind), text_(std::move(text)), expected_(expected), actual_(actual) {
    switch (kind_) {
    case Kind::fileNotFound: description_ = "PocketTTS file not found: " + text_; break;
    case Kind::invalidSize:
        description_ = text_ + " (expected " + std::to_string(expected_) + ", actual " + std::to_string(actual_) + ")";
        break;
    case Kind::malformed: description_ = text_; break;
    case Kind::tokenizerLoadFailed: description_ = "PocketTTS tokenizer failed to load: " + text_; break;
    }
}

std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::filesystem::filesystem_error("cannot open file", file, std::error_code(errno ? errno : EIO, std::generic_category()));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::filesystem::filesystem_error("cannot read file", file, std::make_error_code(std::errc::io_error));
    return bytes;
}

std::vector<float> readFloatFile(const std::filesystem::path& file, const std::string& name, int64_t expectedCount) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw LoadError::fileNotFound(name);
    auto bytes = readBytes(file);
    int64_t count = int64_t(bytes.size() / 4);
    if (count != expectedCount) throw LoadError::invalidSize(name, expectedCount, count);
    return floatsOf(bytes.data(), size_t(count));
}

std::optional<std::vector<float>> loadBosBeforeVoice(const std::filesystem::path& constantsFolder) {
    auto file = constantsFolder / "bos_before_voice.bin";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        logger().debug("PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
                       "until the language pack is updated");
        return std::nullopt;
    }
    return readFloatFile(file, "bos_before_voice", 1024);
}

PocketTtsConstantsBundle loadConstants(const std::filesystem::path& packFolder) {
    auto folder = packFolder / "constants_bin";
    PocketTtsConstantsBundle bundle;
    bundle.bosEmbedding = readFloatFile(folder / "bos_emb.bin", "bos_emb", 32);

    std::error_code ec;
    auto tableFile = folder / "text_embed_table.bin";
    if (!std::filesystem::exists(tableFile, ec)) throw LoadError::fileNotFound("text_embed_table");
    auto table = readBytes(tableFile);
    int64_t count = int64_t(table.size() / 4);
    if (table.size() < 4 || count % 1024 != 0) throw LoadError::invalidSize("text_embed_table", 1024, count);
    bundle.textEmbedTable = floatsOf(table.data(), size_t(count));

    auto tokenizerFile = folder / "tokenizer.model";
    if (!std::filesystem::exists(tokenizerFile, ec)) throw LoadError::fileNotFound("tokenizer.model");
    auto model = readBytes(tokenizerFile);
    try {
        bundle.tokenizer = std::make_shared<const SentencePieceTokenizer>(std::span<const uint8_t>(model));
    } catch (const SentencePieceProto::ParseError& e) {
        throw LoadError::tokenizerLoadFailed(e.what());
    }
    bundle.bosBeforeVoice = loadBosBeforeVoice(folder);
    logger().info("Loaded PocketTTS constants from " + packFolder.filename().string());
    return bundle;
}

std::map<std::string, SafetensorsTensor> readSafetensors(std::span<const uint8_t> bytes, const std::string& name) {
    const std::string prefix = name + ".safetensors: ";
    const int64_t size = int64_t(bytes.size());
    if (size < 8) throw LoadError::invalidSize(prefix + "too small", 8, size);
    uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | bytes[size_t(i)];
    constexpr int64_t maxI = std::numeric_limits<int64_t>::max();
    if (headerLength > uint64_t(maxI)) {
        throw LoadError::invalidSize(prefix + "header length " + std::to_string(headerLength) + " exceeds Int.max", maxI,
                                     size);
    }
    if (int64_t(headerLength) > size - 8) throw LoadError::invalidSize(prefix + "header overflow", size, int64_t(headerLength));

    nlohmann::json header;
    try {
        header = nlohmann::json::parse(bytes.begin() + 8, bytes.begin() + 8 + int64_t(headerLength));
    } catch (const nlohmann::json::exception& e) {
        throw LoadError::malformed(prefix + "header JSON parse failed: " + e.what());
    }
    if (!header.is_object()) throw LoadError::malformed(prefix + "header is not a JSON object");

    const int64_t dataStart = 8 + int64_t(headerLength);
    std::map<std::string, SafetensorsTensor> out;
    for (const auto& [key, entry] : header.items()) {
        if (key == "__metadata__" || !entry.is_object()) continue;
        auto dtype = entry.find("dtype");
        auto shape = entry.find("shape");
        auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
            throw LoadError::malformed(prefix + "malformed entry '" + key + "'");
        }
        SafetensorsTensor t;
        t.dtype = dtype->get<std::string>();
        for (const auto& d : *shape) {
            if (!d.is_number()) throw LoadError::malformed(prefix + "bad shape for '" + key + "'");
            t.shape.push_back(toInt64(d));
        }
        const auto& b = (*offsets)[0];
        const auto& e = (*offsets)[1];
        if (!b.is_number() || !e.is_number()) throw LoadError::malformed(prefix + "bad offsets for '" + key + "'");
        int64_t begin = toInt64(b), end = toInt64(e);
        if (end < begin) throw LoadError::invalidSize(prefix + "negative span for '" + key + "'", begin, end);
        // A negative begin would point into the header or before the file.
        if (begin < 0) throw LoadError::malformed(prefix + "bad offsets for '" + key + "'");
        if (end > size - dataStart) {
            int64_t reach = end > maxI - dataStart ? maxI : dataStart + end;
            throw LoadError::invalidSize(prefix + "tensor '" + key + "' overflows file", size, reach);
        }
        t.byteOffset = dataStart + begin;
        t.byteCount = end - begin;
        out[key] = std::move(t);
    }
    return out;
}

std::vector<float> tensorFloats(std::span<const uint8_t> bytes, const SafetensorsTensor& tensor) {
    int64_t count = tensor.byteCount / 4;
    if (count <= 0) return {};
    if (tensor.byteOffset < 0 || tensor.byteOffset + count * 4 > int64_t(bytes.size())) {
        throw LoadError::invalidSize("tensor reaches past the end of the file", int64_t(bytes.size()),
                                     tensor.byteOffset + count * 4);
    }
    return floatsOf(bytes.data() + tensor.byteOffset, size_t(count));
}

PocketTtsVoiceCacheSnapshot readVoiceCacheSnapshot(const std::filesystem::path& file, const std::string& name) {
    const std::string prefix = name + ".safetensors: ";
    auto bytes = readBytes(file);
    auto tensors = readSafetensors(bytes, name);

    static const std::string layerPrefix = "transformer.layers.";
    std::map<int64_t, const SafetensorsTensor*> caches, offsets;
    for (const auto& [key, tensor] : tensors) {
        if (key.rfind(layerPrefix, 0) != 0) continue;
        std::string_view rest = std::string_view(key).substr(layerPrefix.size());
        size_t dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        auto index = parseDecimal(rest.substr(0, dot));
        if (!index) continue;
        std::string_view suffix = rest.substr(dot);
        if (suffix == ".self_attn/cache") caches[*index] = &tensor;
        else if (suffix == ".self_attn/offset") offsets[*index] = &tensor;
    }
    if (caches.empty()) throw LoadError::invalidSize(prefix + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::vector<int64_t> cacheIdx, offsetIdx;
    for (const auto& c : caches) cacheIdx.push_back(c.first);
    for (const auto& o : offsets) offsetIdx.push_back(o.first);
    if (cacheIdx != offsetIdx) {
        throw LoadError::malformed(prefix + "cache/offset layer indices differ (caches: " + listText(cacheIdx) +
                                   ", offsets: " + listText(offsetIdx) + ")");
    }
    for (size_t k = 0; k < cacheIdx.size(); ++k) {
        if (cacheIdx[k] != int64_t(k)) {
            throw LoadError::invalidSize(prefix + "layer indices not contiguous (gap at " + std::to_string(k) + ")",
                                         int64_t(k), cacheIdx[k]);
        }
    }
    const auto& shape0 = caches.at(0)->shape;
    if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 || shape0[4] != 64) {
        throw LoadError::malformed(prefix + "unexpected cache shape " + listText(shape0));
    }
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = shape0[2];
    for (size_t i = 0; i < cacheIdx.size(); ++i) {
        const SafetensorsTensor& cache = *caches.at(int64_t(i));
        const SafetensorsTensor& offset = *offsets.at(int64_t(i));
        std::string layer = std::to_string(i);
        if (cache.shape != shape0) {
            throw LoadError::malformed(prefix + "cache shape mismatch at layer " + layer + " (" + listText(cache.shape) +
                                       " vs " + listText(shape0) + ")");
        }
        if (cache.dtype != "F32") {
            throw LoadError::malformed(prefix + "layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
        }
        PocketTtsVoiceCacheSnapshot::LayerCache lc;
        lc.cache = tensorFloats(bytes, cache);
        // Eight bytes are read for the offset: a shorter tensor is refused like a wrong shape.
        if (offset.dtype != "I64" || offset.shape != std::vector<int64_t>{1} || offset.byteCount < 8) {
            throw LoadError::malformed(prefix + "layer " + layer + " offset shape/dtype unexpected (" +
                                       listText(offset.shape) + ", " + offset.dtype + ")");
        }
        std::memcpy(&lc.offset, bytes.data() + offset.byteOffset, 8);
        snapshot.layers.push_back(std::move(lc));
    }
    return snapshot;
}

std::string sanitizeVoiceName(const std::string& name) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    int32_t length = int32_t(name.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) continue;
        if (c == '_' || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) out.append(name, size_t(start), size_t(i - start));
    }
    return out;
}

PocketTtsVoiceData loadVoice(const std::string& voiceName, const std::filesystem::path& packFolder) {
    std::string sanitized = sanitizeVoiceName(voiceName);
    if (sanitized.empty()) throw LoadError::fileNotFound("invalid voice name: " + voiceName);
    auto file = packFolder / "constants_bin" / (sanitized + ".safetensors");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw LoadError::fileNotFound(sanitized + ".safetensors");
    auto snapshot = readVoiceCacheSnapshot(file, sanitized);
    logger().info("Loaded PocketTTS voice '" + sanitized + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = std::move(snapshot);
    return voice;
}

}  // namespace brooksound::PocketTtsConstantsLoader
