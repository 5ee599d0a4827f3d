#include "QuillmereApp/Pipeline/FindReplacePipelineStep.hpp"

#include <optional>

#include <unicode/utypes.h>

#include "Platform/Text/TextFolding.hpp"

namespace quillmere {
namespace {

icu::UnicodeString toUnicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Every match of the rule's pattern replaced by its template; none when nothing matched.
std::optional<icu::UnicodeString> replacingMatches(const icu::RegexPattern& pattern, const FindReplaceRule& rule,
                                                   const icu::UnicodeString& input, const RegexMatchLimits& limits) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_SUCCESS(status)) matcher->setTimeLimit(limits.timeLimitSteps, status);
    if (U_SUCCESS(status)) matcher->setStackLimit(limits.stackLimitBytes, status);
    if (U_FAILURE(status))
        throw FindReplaceError(FindReplaceError::Kind::invalidPattern,
                               "Find-and-replace pattern could not run: " + rule.find + " (" + u_errorName(status) + ")");
    // Not replaceAll: it ends quietly at a match that runs out of time, returning a half-done text.
    const icu::UnicodeString replacement = toUnicode(rule.replaceWith);
    icu::UnicodeString result;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        matched = true;
        matcher->appendReplacement(result, replacement, status);
        if (U_FAILURE(status)) break;
    }
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        throw FindReplaceError(FindReplaceError::Kind::patternTimedOut,
                               "Find-and-replace pattern took too long: " + rule.find);
    if (U_FAILURE(status))
        throw FindReplaceError(FindReplaceError::Kind::invalidTemplate, "Invalid find-and-replace template \"" +
                                                                            rule.replaceWith + "\" (" +
                                                                            u_errorName(status) + ")");
    if (!matched) return std::nullopt;
    matcher->appendTail(result);
    return result;
}

// The text between rules, kept in the form the last rule worked on (UTF-8 for literal rules, UTF-16
// for patterns), so that a run of rules of one kind converts nothing.
class WorkingText {
public:
    explicit WorkingText(std::string text) : literal_(std::in_place, std::move(text)) {}

    quill::EquivalentSubstringText& literal() {
        if (!literal_) literal_.emplace(toUTF8(*unicode_));
        return *literal_;
    }
    void literalChanged() { unicode_.reset(); }
    const icu::UnicodeString& unicode() {
        if (!unicode_) unicode_ = toUnicode(literal_->text());
        return *unicode_;
    }
    void setUnicode(icu::UnicodeString text) {
        unicode_ = std::move(text);
        literal_.reset();
    }
    std::string text() const { return literal_ ? literal_->text() : toUTF8(*unicode_); }

private:
    // At least one is set; when both are, they hold the same text.
    std::optional<quill::EquivalentSubstringText> literal_;
    std::optional<icu::UnicodeString> unicode_;
};

} // namespace

FindReplacePipelineStep::FindReplacePipelineStep(RegexMatchLimits limits) : limits_(limits) {}
FindReplacePipelineStep::~FindReplacePipelineStep() = default;

std::optional<PipelineStepSkipReason> FindReplacePipelineStep::skipReason(const PipelineProfile& profile) const {
    if (profile.findReplaceRules.empty()) return PipelineStepSkipReason::noRules;
    return std::nullopt;
}

asio::awaitable<std::string> FindReplacePipelineStep::apply(std::string text, PipelineProfile profile, PipelineContext) {
    co_return co_await isolated([this, &text, &profile] { return applyRules(std::move(text), profile.findReplaceRules); });
}

asio::awaitable<std::size_t> FindReplacePipelineStep::compiledPatternCount() {
    co_return co_await isolated([this] { return compilations_; });
}

const icu::RegexPattern& FindReplacePipelineStep::pattern(const std::string& find) {
    if (auto found = regexCache_.find(find); found != regexCache_.end()) return *found->second;
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toUnicode(find), 0, where, status));
    if (U_FAILURE(status) || !compiled)
        throw FindReplaceError(FindReplaceError::Kind::invalidPattern,
                               "Invalid regular expression \"" + find + "\" (" + u_errorName(status) + " at offset " +
                                   std::to_string(where.offset) + ")");
    ++compilations_;
    return *regexCache_.emplace(find, std::move(compiled)).first->second;
}

std::string FindReplacePipelineStep::applyRules(std::string text, const std::vector<FindReplaceRule>& rules) {
    WorkingText current(std::move(text));
    for (const auto& rule : rules) {
        if (!rule.useRegex) {
            if (current.literal().replaceAll(rule.find, rule.replaceWith, /*caseInsensitive=*/false))
                current.literalChanged();
            continue;
        }
        const icu::RegexPattern& compiled = pattern(rule.find);
        if (auto replaced = replacingMatches(compiled, rule, current.unicode(), limits_))
            current.setUnicode(std::move(*replaced));
    }
    return current.text();
}

} // namespace quillmere
