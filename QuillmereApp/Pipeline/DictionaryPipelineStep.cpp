#include "QuillmereApp/Pipeline/DictionaryPipelineStep.hpp"

#include "Platform/Text/TextFolding.hpp"

namespace quillmere {

std::optional<PipelineStepSkipReason> DictionaryPipelineStep::skipReason(const PipelineProfile& profile) const {
    if (profile.dictionaryRules.empty()) return PipelineStepSkipReason::noRules;
    return std::nullopt;
}

asio::awaitable<std::string> DictionaryPipelineStep::apply(std::string text, PipelineProfile profile, PipelineContext) {
    co_return applyRules(std::move(text), profile.dictionaryRules);
}

std::string DictionaryPipelineStep::applyRules(std::string text, const std::vector<DictionaryRule>& rules) {
    quill::EquivalentSubstringText current(std::move(text));
    for (const auto& rule : rules) current.replaceAll(rule.from, rule.to, !rule.caseSensitive);
    return current.text();
}

} // namespace quillmere
