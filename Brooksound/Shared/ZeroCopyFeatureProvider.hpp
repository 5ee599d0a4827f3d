#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLFeature.hpp"

namespace brooksound {

using quill::ml::MLFeatureProvider;
using quill::ml::MLFeatureValue;

// Hands prepared arrays to a prediction without copying. Immutable; never empty.
class ZeroCopyFeatureProvider : public MLFeatureProvider {
public:
    // Throws std::invalid_argument for an empty map.
    explicit ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features);

    std::vector<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, MLFeatureValue>& features() const { return features_; }

    // A provider whose only feature is the given provider's output under the input name; null when the
    // provider has no such output.
    static std::shared_ptr<ZeroCopyFeatureProvider> chaining(const MLFeatureProvider& provider, const std::string& outputName,
                                                             const std::string& inputName);

private:
    std::map<std::string, MLFeatureValue> features_;
};

// The diarizers' variant: chaining keeps further features beside the chained output.
class ZeroCopyDiarizerFeatureProvider : public MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features);

    std::vector<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const std::map<std::string, MLFeatureValue>& features() const { return features_; }

    // The further features plus the provider's output under the input name (replacing a further feature of
    // that name); null when the provider has no such output.
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chaining(const MLFeatureProvider& provider, const std::string& outputName,
                                                                     const std::string& inputName,
                                                                     std::map<std::string, MLFeatureValue> furtherFeatures = {});

private:
    std::map<std::string, MLFeatureValue> features_;
};

}  // namespace brooksound
