#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Removes stock phrases that recognizers produce from silence or noise (channel outros and the like).
namespace HallucinationCleanup {

struct PatternRule {
    // ICU syntax, matched against the normalized transcript (folded, lower case).
    std::string pattern;
    // Primary language codes the rule is limited to; none means every language.
    std::optional<std::set<std::string>> primaryLanguageCodes;
};

const std::vector<PatternRule>& patternRules();

// The comparison form: folded (case, diacritics, width), trimmed, leading and trailing punctuation and
// symbols removed, white space collapsed to single spaces, lower case.
std::string normalize(std::string_view text);

// The transcript without known hallucinations. Returns the input unchanged when no rule removed anything;
// otherwise the trimmed remainder of the normalized form (possibly empty). An absent language code lets
// every rule run.
std::string clean(std::string_view text, const std::optional<std::string>& languageCode);

} // namespace HallucinationCleanup
} // namespace quillmere
