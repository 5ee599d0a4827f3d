#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// One loaded model as the streaming recognizers call it. Tests wrap a real model to make a chosen call
// fail; everything else predicts through the model runtime.
class StreamingModel {
public:
    virtual ~StreamingModel() = default;
    virtual std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(
        const quill::ml::MLFeatureProvider& input) const = 0;
    // With output backings and, for a stateful model, its state. The default serves plain calls only.
    virtual std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> predict(
        const quill::ml::MLFeatureProvider& input, const quill::ml::MLPredictionOptions& options,
        quill::ml::MLState* state) const;
    // The loaded model behind (description, states); null when there is none.
    virtual quill::ml::MLModelPtr model() const { return nullptr; }

    static std::shared_ptr<StreamingModel> wrap(quill::ml::MLModelPtr model);
};
using StreamingModelPtr = std::shared_ptr<StreamingModel>;

// Called with the model's base name ("joint_decision") and the loaded model; returns what the
// recognizer calls. The default wraps the model as it is.
using StreamingModelWrapper = std::function<StreamingModelPtr(const std::string&, quill::ml::MLModelPtr)>;

// Loads "<name>.mlmodelc" from the folder. A folder holding only "<name>.mlpackage" fails with
// ASRError::processingFailed naming the missing compiled model (packages are not compiled here).
quill::ml::MLModelPtr loadCompiledStreamingModel(const std::filesystem::path& folder, const std::string& name,
                                                 const quill::ml::MLModelConfiguration& configuration);

}  // namespace brooksound
