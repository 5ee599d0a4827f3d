#include "Brooksound/TTS/PocketTTS/PocketTtsKeys.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace brooksound {

namespace {

constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

bool isAsciiDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int64_t> parseInt64(std::string_view s) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

void sortBy(std::vector<std::string>& names, std::optional<int64_t> (*key)(const std::string&)) {
    std::stable_sort(names.begin(), names.end(), [key](const std::string& a, const std::string& b) {
        int64_t ka = key(a).value_or(kNone), kb = key(b).value_or(kNone);
        return ka != kb ? ka < kb : a < b;
    });
}

const std::vector<int64_t> kCacheShape{2, 1, 512, 16, 64};
const std::vector<int64_t> kPositionShape{1};
const std::vector<int64_t> kTransformerShape{1, 1, 1024};
const std::vector<int64_t> kEosShape{1, 1, 1};
const std::vector<int64_t> kAudioShape{1, 1, 1920};

std::string prefix(const std::string& modelName) { return "PocketTTS layer-key discovery on " + modelName + ": "; }

}  // namespace

std::string pocketTtsShapeText(const std::vector<int64_t>& shape) {
    std::string out = "[";
    for (size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

PocketTtsModelFeatures PocketTtsModelFeatures::of(const quill::ml::MLModel& model) {
    auto collect = [](const std::vector<quill::ml::MLFeatureDescription>& features) {
        PocketTtsFeatureShapes out;
        for (const auto& f : features) {
            std::optional<std::vector<int64_t>> shape;
            if (f.type == quill::ml::MLFeatureType::multiArray && f.multiArrayConstraint) shape = f.multiArrayConstraint->shape;
            out.emplace_back(f.name, shape);
        }
        return out;
    };
    const auto& d = model.modelDescription();
    return {collect(d.inputs), collect(d.outputs)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string& modelName,
                                                                                     int64_t expectedLayers,
                                                                                     int64_t actualCaches) {
    return {Kind::shapeMismatch, prefix(modelName) + "expected " + std::to_string(expectedLayers) +
                                     " cache outputs, found " + std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string& modelName,
                                                                                        int64_t cacheCount,
                                                                                        int64_t positionCount) {
    return {Kind::positionMismatch, prefix(modelName) + std::to_string(cacheCount) + " cache outputs but " +
                                        std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(const std::string& modelName,
                                                                                            bool hasTransformer,
                                                                                            bool hasEos) {
    return {Kind::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                            (hasTransformer ? "true" : "false") + ", eos=" + (hasEos ? "true" : "false") +
                                            ")"};
}

std::optional<int64_t> PocketTtsLayerKeys::cacheLayerNumber(const std::string& name) {
    static const std::string head = "new_cache_";
    if (name.rfind(head, 0) != 0) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(head.size());
    size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    std::string_view number = rest.substr(0, underscore);
    std::string_view digits = number;
    bool plus = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        plus = digits.front() == '+';
        digits.remove_prefix(1);
    }
    if (!isAsciiDigits(digits)) return std::nullopt;
    auto n = parseInt64(plus ? digits : number);
    if (!n) return std::nullopt;
    // The smallest value has no n - 1: it stays in layer order with the most negative numbers.
    if (*n == std::numeric_limits<int64_t>::min()) return *n / 2;
    return (*n - 1) / 2;
}

std::optional<int64_t> PocketTtsLayerKeys::trailingNumber(const std::string& name) {
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    // A non-ASCII numeric character ending the name makes the run non-ASCII: no number.
    if (start == name.size()) return std::nullopt;
    return parseInt64(std::string_view(name).substr(start));
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const PocketTtsModelFeatures& model, const std::string& modelName,
                                                int64_t expectedLayers, bool requireFlowLMOutputs) {
    std::vector<std::string> caches, positions;
    std::optional<std::string> transformer, eos;
    for (const auto& [name, shape] : model.outputs) {
        if (!shape) continue;
        if (*shape == kCacheShape) caches.push_back(name);
        else if (*shape == kPositionShape) positions.push_back(name);
        else if (*shape == kTransformerShape) transformer = name;
        else if (*shape == kEosShape) eos = name;
    }
    sortBy(caches, &cacheLayerNumber);
    sortBy(positions, &trailingNumber);
    if (int64_t(caches.size()) != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, int64_t(caches.size()));
    if (int64_t(positions.size()) != expectedLayers) {
        throw DiscoveryError::positionMismatch(modelName, int64_t(caches.size()), int64_t(positions.size()));
    }
    if (requireFlowLMOutputs && (!transformer || !eos)) {
        throw DiscoveryError::missingFlowLMOutputs(modelName, transformer.has_value(), eos.has_value());
    }
    PocketTtsLayerKeys keys;
    keys.cacheKeys = std::move(caches);
    keys.positionKeys = std::move(positions);
    if (requireFlowLMOutputs) {
        keys.transformerOut = transformer;
        keys.eosLogit = eos;
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::fixedNames(int64_t layerCount, bool includeFlowLMOutputs) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int64_t i = 0; i < layerCount; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (includeFlowLMOutputs) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(const std::string& name,
                                                                                        const std::vector<int64_t>& shape) {
    return {Kind::unmatchedStateInput,
            "PocketTTS Mimi decoder: no output of shape " + pocketTtsShapeText(shape) + " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Kind::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

const std::vector<std::string>& PocketTtsMimiKeys::stateInputOrder() {
    static const std::vector<std::string> order{
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
    };
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const PocketTtsModelFeatures& model) {
    PocketTtsMimiKeys keys;
    bool found = false;
    for (const auto& [name, shape] : model.outputs) {
        if (shape && *shape == kAudioShape) {
            keys.audioOutput = name;
            found = true;
            break;
        }
    }
    if (!found) throw DiscoveryError::missingAudioOutput();
    for (const auto& [name, shape] : model.inputs) {
        if (shape && name != "latent") keys.stateShapes[name] = *shape;
    }
    std::map<std::string, bool> sameName;
    std::map<std::vector<int64_t>, std::vector<std::string>> groups;
    for (const auto& [name, shape] : model.outputs) {
        if (name == keys.audioOutput) continue;
        if (keys.stateShapes.count(name)) sameName[name] = true;
        else if (shape) groups[*shape].push_back(name);
    }
    for (auto& [shape, names] : groups) sortBy(names, &PocketTtsLayerKeys::trailingNumber);
    for (const auto& input : stateInputOrder()) {
        auto it = keys.stateShapes.find(input);
        if (it == keys.stateShapes.end()) continue;
        if (sameName.count(input)) {
            keys.stateMapping.emplace_back(input, input);
            continue;
        }
        auto group = groups.find(it->second);
        if (group == groups.end() || group->second.empty()) throw DiscoveryError::unmatchedStateInput(input, it->second);
        keys.stateMapping.emplace_back(input, group->second.front());
        group->second.erase(group->second.begin());
    }
    return keys;
}

}  // namespace brooksound
