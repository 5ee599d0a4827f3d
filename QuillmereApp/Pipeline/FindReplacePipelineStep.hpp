#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>

#include <unicode/regex.h>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Pipeline/PipelineStep.hpp"

namespace quillmere {

class FindReplaceError : public std::runtime_error {
public:
    enum class Kind { invalidPattern, invalidTemplate, patternTimedOut };
    FindReplaceError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Bounds on one regular-expression match, so that a pattern that backtracks without end cannot hold
// the pipeline: ICU work steps (ten thousand engine operations each; 1000 end a runaway match within
// a fraction of a second) and bytes of backtracking stack.
struct RegexMatchLimits {
    std::int32_t timeLimitSteps = 1000;
    std::int32_t stackLimitBytes = 8 * 1024 * 1024;
};

// The user's find-and-replace rules: literal, or ICU regular expressions with "$n" templates. An actor:
// compiled patterns are cached by their text for the life of the step.
class FindReplacePipelineStep final : public quill::Actor, public PipelineStep {
public:
    explicit FindReplacePipelineStep(RegexMatchLimits limits = {});
    ~FindReplacePipelineStep() override;

    PipelineStepID id() const override { return PipelineStepID::findReplace; }
    int priority() const override { return 200; }
    PipelineFailurePolicy failurePolicy(const PipelineProfile&) const override {
        return PipelineFailurePolicy::stopPipeline;
    }
    std::optional<PipelineStepSkipReason> skipReason(const PipelineProfile& profile) const override;
    // Fails with FindReplaceError on a pattern that does not compile, a template that names a missing
    // group, or a match that exceeds the limits; nothing of the earlier rules is returned then.
    asio::awaitable<std::string> apply(std::string text, PipelineProfile profile, PipelineContext context) override;

    // How many patterns have been compiled so far.
    asio::awaitable<std::size_t> compiledPatternCount();

private:
    std::string applyRules(std::string text, const std::vector<FindReplaceRule>& rules);
    const icu::RegexPattern& pattern(const std::string& find);

    RegexMatchLimits limits_;
    // Touched only on the actor.
    std::map<std::string, std::unique_ptr<icu::RegexPattern>> regexCache_;
    std::size_t compilations_ = 0;
};

} // namespace quillmere
