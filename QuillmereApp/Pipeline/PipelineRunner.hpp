#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Pipeline/CleanupRewritePipelineStep.hpp"
#include "QuillmereApp/Pipeline/FindReplacePipelineStep.hpp"
#include "QuillmereApp/Pipeline/PipelineStep.hpp"

namespace quillmere {

// Removes known recognition hallucinations from a transcript with an optional language code.
using HallucinationCleaner = std::function<std::string(std::string_view text, const std::optional<std::string>& language)>;

// Turns a session's raw transcript into the text to deliver: hallucination cleanup, then dictionary
// rules, find-and-replace and language-model cleanup, each skipped with a reason or run and timed. An
// actor: runs of different sessions interleave while a step awaits, each keeping its own records.
class PipelineRunner final : public quill::Actor {
public:
    struct Options {
        std::shared_ptr<RemoteLLMCompleting> remoteClient = std::make_shared<RemoteLLMClient>();
        RegexMatchLimits regexLimits;
    };

    // Production passes HallucinationCleanup::clean.
    PipelineRunner(std::shared_ptr<LocalLLMCleanupService> localLLMModelCatalogService, HallucinationCleaner cleanHallucinations,
                   Options options);
    PipelineRunner(std::shared_ptr<LocalLLMCleanupService> localLLMModelCatalogService, HallucinationCleaner cleanHallucinations);

    // Sorted by priority.
    const std::vector<std::shared_ptr<PipelineStep>>& steps() const { return steps_; }

    // Fails with the error of a step whose failure policy is stopPipeline.
    asio::awaitable<ProcessedTextResult> run(std::string text, PipelineProfile profile, PipelineContext context);

private:
    asio::awaitable<ProcessedTextResult> runOnActor(const std::string& text, const PipelineProfile& profile,
                                                    const PipelineContext& context);

    HallucinationCleaner cleanHallucinations_;
    std::vector<std::shared_ptr<PipelineStep>> steps_;
};

} // namespace quillmere
