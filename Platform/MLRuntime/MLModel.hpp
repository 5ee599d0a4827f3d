#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MLRuntime/MLFeature.hpp"
#include "Platform/MLRuntime/MLModelDescription.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace quill::ml {

namespace detail {
class CompiledFunction;
struct StateStore;
}  // namespace detail

// The persistent state of a stateful model (for example a key/value cache), made by the model and
// passed to each prediction. One prediction at a time may use a state; the host reads, writes, copies
// and resets it by name between predictions. Another function of the same model folder whose state
// declarations are identical may predict on it too (a prefill and a step function sharing one cache).
class MLState {
public:
    ~MLState();
    std::vector<std::string> names() const;
    // A copy of the named state in its declared element type.
    MLMultiArrayPtr read(const std::string& name) const;
    // Replaces the named state's contents; the array must have the state's shape.
    void write(const std::string& name, const MLMultiArray& value);
    // Every state back to zeros.
    void reset();
    // An independent copy (later predictions on either do not affect the other).
    std::shared_ptr<MLState> copy() const;
    // Hands `body` the named state's buffer (declared element type, shape, strides, data) to read and
    // change in place. The array is valid only during the call. Refused while a prediction holds the
    // state; the state cannot be used for a prediction from inside `body`.
    void withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body);

private:
    friend class MLModel;
    MLState() = default;
    std::shared_ptr<const detail::CompiledFunction> function_;
    std::unique_ptr<detail::StateStore> store_;
    std::string folder_;  // the model folder that made it (canonical)
    mutable std::mutex mutex_;
    std::atomic<bool> predicting_{false};
    std::atomic<std::thread::id> accessor_{};  // the thread inside withMultiArray, if any
};

using MLStatePtr = std::shared_ptr<MLState>;

// A loaded model folder (model.mil + weights/weight.bin + metadata.json). Immutable after loading:
// any number of threads may predict on one model at once.
class MLModel {
public:
    static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                         const MLModelConfiguration& configuration = {});

    const MLModelDescription& modelDescription() const { return description_; }
    const MLModelConfiguration& configuration() const { return configuration_; }
    const std::filesystem::path& path() const { return path_; }

    std::shared_ptr<MLDictionaryFeatureProvider> prediction(const MLFeatureProvider& input,
                                                            const MLPredictionOptions& options = {}) const;
    std::shared_ptr<MLDictionaryFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                            const MLPredictionOptions& options = {}) const;
    std::vector<std::shared_ptr<MLDictionaryFeatureProvider>> predictions(const MLArrayBatchProvider& batch,
                                                                          const MLPredictionOptions& options = {}) const;

    // A fresh state (zeros) for this model's function; throws invalidState for a model without state.
    MLStatePtr makeState() const;
    bool isStateful() const;

    ~MLModel();

private:
    MLModel() = default;
    std::shared_ptr<MLDictionaryFeatureProvider> run(const MLFeatureProvider& input, MLState* state,
                                                     const MLPredictionOptions& options) const;

    std::filesystem::path path_;
    MLModelConfiguration configuration_;
    MLModelDescription description_;
    std::shared_ptr<const detail::CompiledFunction> function_;
    std::string folder_;  // canonical folder, to recognise a state made by a sibling function
};

using MLModelPtr = std::shared_ptr<MLModel>;

}  // namespace quill::ml
