#pragma once
#include <cstdint>
#include <memory>

#include "QuillmereApp/Pipeline/PipelineStep.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMClient.hpp"

namespace quillmere {

// The `cleanup` operation of the local cleanup-model service: rewrites a text with a local model.
class LocalLLMCleanupService {
public:
    virtual ~LocalLLMCleanupService() = default;
    virtual asio::awaitable<std::string> cleanup(std::string text, std::string modelID, std::string systemPrompt,
                                                 std::int64_t maxTokens, double temperature) = 0;
};

// The language-model rewrite: the profile's selected local model or remote chat-completion service.
// softFail decides whether its problems are skipped and recorded or fail the run.
class CleanupRewritePipelineStep final : public PipelineStep {
public:
    CleanupRewritePipelineStep(std::shared_ptr<RemoteLLMCompleting> remoteClient,
                               std::shared_ptr<LocalLLMCleanupService> localLLMModelCatalogService);

    PipelineStepID id() const override { return PipelineStepID::openAIRewrite; }
    int priority() const override { return 300; }
    PipelineFailurePolicy failurePolicy(const PipelineProfile& profile) const override;
    std::optional<PipelineStepSkipReason> skipReason(const PipelineProfile& profile) const override;
    // With no resolvable model the text comes back unchanged; errors of the model pass on unchanged.
    asio::awaitable<std::string> apply(std::string text, PipelineProfile profile, PipelineContext context) override;

private:
    std::shared_ptr<RemoteLLMCompleting> remoteClient_;
    std::shared_ptr<LocalLLMCleanupService> localService_;
};

} // namespace quillmere
