#include "Brooksound/ASR/Streaming/StreamingModel.hpp"

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Models/ModelLoader.hpp"

namespace brooksound {

namespace {
class RuntimeModel final : public StreamingModel {
public:
    explicit RuntimeModel(quill::ml::MLModelPtr model) : model_(std::move(model)) {}
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> prediction(
        const quill::ml::MLFeatureProvider& input) const override {
        return model_->prediction(input);
    }
    std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> predict(const quill::ml::MLFeatureProvider& input,
                                                                    const quill::ml::MLPredictionOptions& options,
                                                                    quill::ml::MLState* state) const override {
        return state ? model_->prediction(input, *state, options) : model_->prediction(input, options);
    }
    quill::ml::MLModelPtr model() const override { return model_; }

private:
    quill::ml::MLModelPtr model_;
};
}  // namespace

std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> StreamingModel::predict(
    const quill::ml::MLFeatureProvider& input, const quill::ml::MLPredictionOptions& options,
    quill::ml::MLState* state) const {
    if (state || !options.outputBackings.empty())
        throw ASRError::processingFailed("This model wrapper takes neither states nor output backings");
    return prediction(input);
}

std::shared_ptr<StreamingModel> StreamingModel::wrap(quill::ml::MLModelPtr model) {
    return std::make_shared<RuntimeModel>(std::move(model));
}

quill::ml::MLModelPtr loadCompiledStreamingModel(const std::filesystem::path& folder, const std::string& name,
                                                 const quill::ml::MLModelConfiguration& configuration) {
    const auto compiled = folder / (name + ".mlmodelc");
    if (!std::filesystem::exists(compiled) && std::filesystem::exists(folder / (name + ".mlpackage")))
        throw ASRError::processingFailed("Compiled model not found: " + compiled.string() + " (only " + name +
                                         ".mlpackage is present, and packages are not compiled here)");
    return ModelHub::modelLoadFunction()(compiled, configuration);
}

}  // namespace brooksound
