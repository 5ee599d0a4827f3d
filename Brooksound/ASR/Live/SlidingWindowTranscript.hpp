#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"

namespace brooksound {

// The text side of the sliding-window recognizer: token history, confirmed and volatile transcripts.
// Plain state without models, so the merge rules can be driven directly.
struct SlidingWindowTranscript {
    std::vector<int> accumulatedTokens;
    std::vector<int> accumulatedTokenTimestamps;  // global frame per token, -1 when unknown
    std::optional<std::string> lastWindowRenderedLastWord;
    std::string volatileTranscript;
    std::string confirmedTranscript;
    int64_t lastProcessedFrame = 0;

    // Removes the `dropped` trailing tokens the seam merge replaced (only when 0 < dropped < count) and
    // takes their text back from the end of the volatile or confirmed transcript. `render` turns ids into
    // text; none when the recognizer is gone (tokens go, text stays).
    void takeBack(int dropped, const std::function<std::string(const std::vector<int>&)>* render);
    // Appends a window's tokens with their global frames, padding missing frames with -1.
    void appendWindow(const std::vector<int>& tokens, const std::vector<int>& globalFrames);
    // Promotes or extends; returns the debug line that explains the decision.
    std::string updateTranscript(const std::string& text, float confidence, bool shouldConfirm, double secondsReceived,
                                 double minContextForConfirmation);
    void clearHistory();

    static bool shouldConfirm(int64_t totalSamples, float confidence, double minContextForConfirmation,
                              double confirmationThreshold);
    static std::optional<std::string> lastRenderedWord(
        const std::string& windowText, const std::string& finalText,
        const std::vector<VocabularyRescorer::RescoringResult>& appliedReplacements);
    static std::string joinNonEmpty(const std::string& first, const std::string& second);
};

}  // namespace brooksound
