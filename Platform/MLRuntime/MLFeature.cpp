#include "Platform/MLRuntime/MLFeature.hpp"

namespace quill::ml {

MLFeatureValue MLFeatureValue::fromMultiArray(MLMultiArrayPtr array) {
    MLFeatureValue v;
    v.type_ = array ? MLFeatureType::multiArray : MLFeatureType::invalid;
    v.array_ = std::move(array);
    return v;
}

MLFeatureValue MLFeatureValue::fromInt64(int64_t x) {
    MLFeatureValue v;
    v.type_ = MLFeatureType::int64;
    v.int_ = x;
    return v;
}

MLFeatureValue MLFeatureValue::fromDouble(double x) {
    MLFeatureValue v;
    v.type_ = MLFeatureType::double_;
    v.double_ = x;
    return v;
}

MLFeatureValue MLFeatureValue::fromString(std::string x) {
    MLFeatureValue v;
    v.type_ = MLFeatureType::string;
    v.string_ = std::move(x);
    return v;
}

MLMultiArrayPtr MLFeatureProvider::multiArray(const std::string& name) const {
    auto v = featureValue(name);
    if (!v || v->type() != MLFeatureType::multiArray) return nullptr;
    return v->multiArrayValue();
}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    std::initializer_list<std::pair<const std::string, MLMultiArrayPtr>> arrays) {
    for (const auto& [name, a] : arrays) features_[name] = MLFeatureValue::fromMultiArray(a);
}

std::vector<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::vector<std::string> names;
    names.reserve(features_.size());
    for (const auto& kv : features_) names.push_back(kv.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = features_.find(name);
    if (it == features_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quill::ml
