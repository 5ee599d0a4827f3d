#include "Brooksound/ASR/Live/SlidingWindowTranscript.hpp"

#include <algorithm>
#include <cstdio>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Brooksound/Shared/StringUtils.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {
bool endsWithWord(const std::string& text, const std::string& word) {
    return text.size() > word.size() && text.ends_with(word) && text[text.size() - word.size() - 1] == ' ';
}

// Exact, case-sensitive: the whole text, or its last space-separated tail.
bool removeFrom(std::string& text, const std::string& candidate) {
    if (text == candidate) {
        text.clear();
        return true;
    }
    if (endsWithWord(text, candidate)) {
        text.erase(text.size() - candidate.size() - 1);
        return true;
    }
    return false;
}

bool trimmable(UChar32 c) {
    if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) return false;
    return u_ispunct(c) || u_isUWhiteSpace(c);
}

std::string normalizedWord(const std::string& word) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(word);
    u.toLower();
    int32_t begin = 0, end = u.length();
    while (begin < end && trimmable(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
    while (end > begin) {
        int32_t previous = u.moveIndex32(end, -1);
        if (!trimmable(u.char32At(previous))) break;
        end = previous;
    }
    std::string out;
    u.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}
}  // namespace

std::string SlidingWindowTranscript::joinNonEmpty(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

void SlidingWindowTranscript::takeBack(int dropped, const std::function<std::string(const std::vector<int>&)>* render) {
    if (dropped <= 0 || size_t(dropped) >= accumulatedTokens.size()) return;
    const size_t n = size_t(dropped);
    std::vector<int> tail(accumulatedTokens.end() - long(n), accumulatedTokens.end());
    accumulatedTokens.resize(accumulatedTokens.size() - n);
    accumulatedTokenTimestamps.resize(accumulatedTokenTimestamps.size() - std::min(n, accumulatedTokenTimestamps.size()));
    if (!render) return;
    const std::string tailText = (*render)(tail);
    if (tailText.empty()) return;
    std::vector<std::string> candidates{tailText};
    if (lastWindowRenderedLastWord) candidates.push_back(*lastWindowRenderedLastWord);
    for (const auto& c : candidates)
        if (removeFrom(volatileTranscript, c) || removeFrom(confirmedTranscript, c)) return;
}

void SlidingWindowTranscript::appendWindow(const std::vector<int>& tokens, const std::vector<int>& globalFrames) {
    accumulatedTokens.insert(accumulatedTokens.end(), tokens.begin(), tokens.end());
    for (size_t i = 0; i < tokens.size(); ++i)
        accumulatedTokenTimestamps.push_back(i < globalFrames.size() ? globalFrames[i] : -1);
    int64_t largest = 0;
    for (int f : globalFrames) largest = std::max<int64_t>(largest, f);
    lastProcessedFrame = std::max(lastProcessedFrame, largest);
}

std::string SlidingWindowTranscript::updateTranscript(const std::string& text, float confidence, bool confirm,
                                                      double secondsReceived, double minContextForConfirmation) {
    const std::string conf = VocabularyText::shortestDecimal(confidence);
    if (confirm) {
        if (!volatileTranscript.empty()) confirmedTranscript = joinNonEmpty(confirmedTranscript, volatileTranscript);
        volatileTranscript = text;
        return "CONFIRMED (" + conf + ", " + oneDecimal(secondsReceived) +
               "s context): promoted to confirmed; new volatile '" + text + "'";
    }
    volatileTranscript = joinNonEmpty(volatileTranscript, text);
    const std::string reason = secondsReceived < minContextForConfirmation
                                   ? "insufficient context (" + oneDecimal(secondsReceived) + "s)"
                                   : std::string("low confidence");
    return "VOLATILE (" + conf + "): " + reason + " - updated volatile '" + text + "'";
}

void SlidingWindowTranscript::clearHistory() {
    accumulatedTokens.clear();
    accumulatedTokenTimestamps.clear();
    lastWindowRenderedLastWord.reset();
    lastProcessedFrame = 0;
}

bool SlidingWindowTranscript::shouldConfirm(int64_t totalSamples, float confidence, double minContextForConfirmation,
                                            double confirmationThreshold) {
    const double seconds = double(totalSamples) / 16000.0;
    return seconds >= minContextForConfirmation && double(confidence) >= confirmationThreshold;
}

std::optional<std::string> SlidingWindowTranscript::lastRenderedWord(
    const std::string& windowText, const std::string& finalText,
    const std::vector<VocabularyRescorer::RescoringResult>& appliedReplacements) {
    auto windowWords = StringUtils::spaceSeparatedWords(windowText);
    if (windowWords.empty()) return std::nullopt;
    const std::string key = normalizedWord(windowWords.back());
    for (auto it = appliedReplacements.rbegin(); it != appliedReplacements.rend(); ++it) {
        if (!it->shouldReplace || normalizedWord(it->originalWord) != key) continue;
        if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
        break;
    }
    auto finalWords = StringUtils::spaceSeparatedWords(finalText);
    if (finalWords.empty()) return std::nullopt;
    return finalWords.back();
}

}  // namespace brooksound
