#pragma once
#include "QuillmereApp/Pipeline/PipelineStep.hpp"

namespace quillmere {

// The user's dictionary: plain substitutions, in list order, each seeing what earlier rules wrote.
class DictionaryPipelineStep final : public PipelineStep {
public:
    PipelineStepID id() const override { return PipelineStepID::dictionary; }
    int priority() const override { return 100; }
    PipelineFailurePolicy failurePolicy(const PipelineProfile&) const override {
        return PipelineFailurePolicy::stopPipeline;
    }
    std::optional<PipelineStepSkipReason> skipReason(const PipelineProfile& profile) const override;
    asio::awaitable<std::string> apply(std::string text, PipelineProfile profile, PipelineContext context) override;

    // Every occurrence of each rule's `from` (also inside words, canonically equivalent, case ignored
    // unless the rule says otherwise) becomes its `to`, left to right without overlaps.
    static std::string applyRules(std::string text, const std::vector<DictionaryRule>& rules);
};

} // namespace quillmere
