#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"

#include <stdexcept>

namespace brooksound {

namespace {
std::vector<std::string> keysOf(const std::map<std::string, MLFeatureValue>& m) {
    std::vector<std::string> out;
    for (const auto& kv : m) out.push_back(kv.first);
    return out;
}
std::optional<MLFeatureValue> lookup(const std::map<std::string, MLFeatureValue>& m, const std::string& name) {
    auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return it->second;
}
}  // namespace

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features) : features_(std::move(features)) {
    if (features_.empty()) throw std::invalid_argument("a feature provider needs at least one feature");
}

std::vector<std::string> ZeroCopyFeatureProvider::featureNames() const { return keysOf(features_); }

std::optional<MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string& name) const { return lookup(features_, name); }

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chaining(const MLFeatureProvider& provider, const std::string& outputName,
                                                                           const std::string& inputName) {
    auto value = provider.featureValue(outputName);
    if (!value) return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(std::map<std::string, MLFeatureValue>{{inputName, *value}});
}

ZeroCopyDiarizerFeatureProvider::ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features)
    : features_(std::move(features)) {
    if (features_.empty()) throw std::invalid_argument("a feature provider needs at least one feature");
}

std::vector<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const { return keysOf(features_); }

std::optional<MLFeatureValue> ZeroCopyDiarizerFeatureProvider::featureValue(const std::string& name) const {
    return lookup(features_, name);
}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chaining(
    const MLFeatureProvider& provider, const std::string& outputName, const std::string& inputName,
    std::map<std::string, MLFeatureValue> furtherFeatures) {
    auto value = provider.featureValue(outputName);
    if (!value) return nullptr;
    furtherFeatures[inputName] = *value;
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(furtherFeatures));
}

}  // namespace brooksound
