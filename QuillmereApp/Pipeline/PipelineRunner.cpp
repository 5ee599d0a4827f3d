#include "QuillmereApp/Pipeline/PipelineRunner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Pipeline/DictionaryPipelineStep.hpp"

namespace quillmere {
namespace {

std::string formatSeconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
    return buffer;
}

} // namespace

PipelineRunner::PipelineRunner(std::shared_ptr<LocalLLMCleanupService> localLLMModelCatalogService,
                               HallucinationCleaner cleanHallucinations)
    : PipelineRunner(std::move(localLLMModelCatalogService), std::move(cleanHallucinations), Options{}) {}

PipelineRunner::PipelineRunner(std::shared_ptr<LocalLLMCleanupService> localLLMModelCatalogService,
                               HallucinationCleaner cleanHallucinations, Options options)
    : cleanHallucinations_(std::move(cleanHallucinations)) {
    if (!cleanHallucinations_) throw std::invalid_argument("pipeline runner needs a hallucination cleanup");
    steps_.push_back(std::make_shared<DictionaryPipelineStep>());
    steps_.push_back(std::make_shared<FindReplacePipelineStep>(options.regexLimits));
    steps_.push_back(std::make_shared<CleanupRewritePipelineStep>(std::move(options.remoteClient),
                                                                  std::move(localLLMModelCatalogService)));
    std::stable_sort(steps_.begin(), steps_.end(),
                     [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
}

asio::awaitable<ProcessedTextResult> PipelineRunner::run(std::string text, PipelineProfile profile, PipelineContext context) {
    co_return co_await isolated([this, &text, &profile, &context] { return runOnActor(text, profile, context); });
}

asio::awaitable<ProcessedTextResult> PipelineRunner::runOnActor(const std::string& text, const PipelineProfile& profile,
                                                                const PipelineContext& context) {
    ProcessedTextResult result;
    result.text = cleanHallucinations_(text, std::nullopt);
    for (const auto& step : steps_) {
        if (auto reason = step->skipReason(profile)) {
            result.skippedSteps.push_back({step->id(), *reason});
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        const auto elapsed = [&started] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        std::exception_ptr failure;
        std::string output;
        try {
            output = co_await step->apply(result.text, profile, context);
        } catch (const quill::CancellationError&) {
            throw; // the session is being cancelled: no step failure
        } catch (const std::exception& error) {
            failure = std::current_exception();
            result.stepDurations[step->id()] = elapsed();
            result.failedSteps.push_back({step->id(), error.what()});
        }
        const std::string stepName(toString(step->id()));
        if (failure) {
            const bool stops = step->failurePolicy(profile) == PipelineFailurePolicy::stopPipeline;
            AppDebugLog::pipeline().debug([&] {
                return "pipeline step failed step=" + stepName + " seconds=" +
                       formatSeconds(result.stepDurations[step->id()]) + (stops ? " stop=true" : " stop=false");
            });
            if (stops) std::rethrow_exception(failure);
            continue;
        }
        result.stepDurations[step->id()] = elapsed();
        const bool applied = output != result.text;
        if (applied) result.appliedSteps.push_back(step->id());
        result.text = std::move(output);
        AppDebugLog::pipeline().debug([&] {
            return "pipeline step ran step=" + stepName + " seconds=" + formatSeconds(result.stepDurations[step->id()]) +
                   (applied ? " applied=true" : " applied=false");
        });
    }
    co_return result;
}

} // namespace quillmere
