#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace quill::ml {

enum class MLFeatureType { invalid, int64, double_, string, multiArray };

// One named value passed into or out of a model.
class MLFeatureValue {
public:
    MLFeatureValue() = default;
    static MLFeatureValue fromMultiArray(MLMultiArrayPtr array);
    static MLFeatureValue fromInt64(int64_t v);
    static MLFeatureValue fromDouble(double v);
    static MLFeatureValue fromString(std::string v);

    MLFeatureType type() const { return type_; }
    const MLMultiArrayPtr& multiArrayValue() const { return array_; }
    int64_t int64Value() const { return int_; }
    double doubleValue() const { return double_; }
    const std::string& stringValue() const { return string_; }

private:
    MLFeatureType type_ = MLFeatureType::invalid;
    MLMultiArrayPtr array_;
    int64_t int_ = 0;
    double double_ = 0;
    std::string string_;
};

// A name-to-value map handed to a prediction or returned by one.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::vector<std::string> featureNames() const = 0;
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
    // The multi-array under a name, or null.
    MLMultiArrayPtr multiArray(const std::string& name) const;
};

using MLFeatureProviderPtr = std::shared_ptr<const MLFeatureProvider>;

class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> features)
        : features_(std::move(features)) {}
    MLDictionaryFeatureProvider(std::initializer_list<std::pair<const std::string, MLMultiArrayPtr>> arrays);

    void set(const std::string& name, MLFeatureValue value) { features_[name] = std::move(value); }
    void set(const std::string& name, MLMultiArrayPtr array) { features_[name] = MLFeatureValue::fromMultiArray(std::move(array)); }
    const std::map<std::string, MLFeatureValue>& dictionary() const { return features_; }

    std::vector<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

private:
    std::map<std::string, MLFeatureValue> features_;
};

// Several inputs for one batch prediction.
class MLArrayBatchProvider {
public:
    MLArrayBatchProvider() = default;
    explicit MLArrayBatchProvider(std::vector<MLFeatureProviderPtr> providers) : providers_(std::move(providers)) {}
    size_t count() const { return providers_.size(); }
    const MLFeatureProvider& features(size_t index) const { return *providers_.at(index); }
    const MLFeatureProviderPtr& provider(size_t index) const { return providers_.at(index); }
    void add(MLFeatureProviderPtr p) { providers_.push_back(std::move(p)); }

private:
    std::vector<MLFeatureProviderPtr> providers_;
};

}  // namespace quill::ml
