#include "QuillmereApp/Pipeline/CleanupRewritePipelineStep.hpp"

#include <stdexcept>

#include "Platform/Text/TextFolding.hpp"

namespace quillmere {
namespace {

bool isBlank(const std::string& text) { return quill::trimmingWhitespaceAndNewlines(text).empty(); }

} // namespace

CleanupRewritePipelineStep::CleanupRewritePipelineStep(std::shared_ptr<RemoteLLMCompleting> remoteClient,
                                                       std::shared_ptr<LocalLLMCleanupService> localLLMModelCatalogService)
    : remoteClient_(std::move(remoteClient)), localService_(std::move(localLLMModelCatalogService)) {
    if (!remoteClient_ || !localService_) throw std::invalid_argument("cleanup step needs both model services");
}

PipelineFailurePolicy CleanupRewritePipelineStep::failurePolicy(const PipelineProfile& profile) const {
    return profile.cleanup.softFail ? PipelineFailurePolicy::continuePipeline : PipelineFailurePolicy::stopPipeline;
}

std::optional<PipelineStepSkipReason> CleanupRewritePipelineStep::skipReason(const PipelineProfile& profile) const {
    const CleanupSettings& settings = profile.cleanup;
    if (!settings.enabled) return PipelineStepSkipReason::disabled;
    // Without softFail every problem reaches apply, where the model's own error fails the run.
    const auto unlessHardFail = [&](PipelineStepSkipReason reason) -> std::optional<PipelineStepSkipReason> {
        if (settings.softFail) return reason;
        return std::nullopt;
    };
    const auto model = settings.selectedModel();
    if (!model) return unlessHardFail(PipelineStepSkipReason::notApplicable);
    if (const auto* local = std::get_if<LocalLLMModel>(&*model)) {
        if (isBlank(local->modelID)) return unlessHardFail(PipelineStepSkipReason::notApplicable);
        return std::nullopt;
    }
    const auto& remote = std::get<RemoteLLMModel>(*model);
    if (isBlank(remote.baseURL) || isBlank(remote.modelID)) return unlessHardFail(PipelineStepSkipReason::notApplicable);
    if (isBlank(remote.apiKey.value_or(""))) return unlessHardFail(PipelineStepSkipReason::missingCredential);
    return std::nullopt;
}

asio::awaitable<std::string> CleanupRewritePipelineStep::apply(std::string text, PipelineProfile profile, PipelineContext) {
    const CleanupSettings& settings = profile.cleanup;
    const auto model = settings.selectedModel();
    if (!model) co_return text;
    if (const auto* local = std::get_if<LocalLLMModel>(&*model)) {
        co_return co_await localService_->cleanup(std::move(text), local->modelID, settings.systemPrompt,
                                                  settings.maxTokens, settings.temperature);
    }
    const auto& remote = std::get<RemoteLLMModel>(*model);
    OpenAIConfig config;
    config.enabled = settings.enabled;
    config.baseURL = remote.baseURL;
    config.model = remote.modelID;
    config.apiKey = remote.apiKey.value_or("");
    config.systemPrompt = settings.systemPrompt;
    config.temperature = settings.temperature;
    config.maxTokens = settings.maxTokens;
    config.timeoutSeconds = settings.timeoutSeconds;
    config.softFail = settings.softFail;
    co_return co_await remoteClient_->complete(std::move(text), std::move(config));
}

} // namespace quillmere
