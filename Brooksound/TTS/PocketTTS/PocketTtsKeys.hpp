#pragma once
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MLRuntime/MLModel.hpp"

// Finding the recurrent-state outputs of the conditioning, flow-LM step and Mimi decoder models by shape.
namespace brooksound {

// Feature name to multi-array shape (none for a feature that is not a multi-array).
using PocketTtsFeatureShapes = std::vector<std::pair<std::string, std::optional<std::vector<int64_t>>>>;

struct PocketTtsModelFeatures {
    PocketTtsFeatureShapes inputs;
    PocketTtsFeatureShapes outputs;
    static PocketTtsModelFeatures of(const quill::ml::MLModel& model);
};

struct PocketTtsLayerKeys {
    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;  // split key/value caches only
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    class DiscoveryError : public std::exception {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        static DiscoveryError shapeMismatch(const std::string& modelName, int64_t expectedLayers, int64_t actualCaches);
        static DiscoveryError positionMismatch(const std::string& modelName, int64_t cacheCount, int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);
        Kind kind() const { return kind_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        DiscoveryError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };

    static PocketTtsLayerKeys discover(const PocketTtsModelFeatures& model, const std::string& modelName,
                                       int64_t expectedLayers, bool requireFlowLMOutputs);
    static PocketTtsLayerKeys discover(const quill::ml::MLModel& model, const std::string& modelName,
                                       int64_t expectedLayers, bool requireFlowLMOutputs) {
        return discover(PocketTtsModelFeatures::of(model), modelName, expectedLayers, requireFlowLMOutputs);
    }
    // The split-cache models' fixed names: new_k_cache<i>, new_v_cache<i>, new_position<i>.
    static PocketTtsLayerKeys fixedNames(int64_t layerCount, bool includeFlowLMOutputs);

    // (n - 1) / 2 of "new_cache_<n>_..."; none for other names.
    static std::optional<int64_t> cacheLayerNumber(const std::string& name);
    // The decimal value of the name's trailing digits; none without them.
    static std::optional<int64_t> trailingNumber(const std::string& name);

    friend bool operator==(const PocketTtsLayerKeys&, const PocketTtsLayerKeys&) = default;
};

struct PocketTtsMimiKeys {
    std::string audioOutput;
    std::vector<std::pair<std::string, std::string>> stateMapping;  // (state input, output feeding it next)
    std::map<std::string, std::vector<int64_t>> stateShapes;        // every multi-array input but "latent"

    class DiscoveryError : public std::exception {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };
        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<int64_t>& shape);
        static DiscoveryError missingAudioOutput();
        Kind kind() const { return kind_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        DiscoveryError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };

    static const std::vector<std::string>& stateInputOrder();
    static PocketTtsMimiKeys discover(const PocketTtsModelFeatures& model);
    static PocketTtsMimiKeys discover(const quill::ml::MLModel& model) { return discover(PocketTtsModelFeatures::of(model)); }
};

// "[1, 1, 1920]".
std::string pocketTtsShapeText(const std::vector<int64_t>& shape);

}  // namespace brooksound
