#pragma once
#include <string>
#include <utility>
#include <vector>

namespace ttstest {

// Stands in for the text normalization library's written-to-spoken entry while it lives: answers null, the
// input itself, or a fixed text, and records every (text, language) it was asked. One at a time.
class TextNormDouble {
public:
    enum class Answer { null, sameText, fixedText };
    explicit TextNormDouble(Answer answer, std::string fixed = {});
    ~TextNormDouble();
    TextNormDouble(const TextNormDouble&) = delete;
    TextNormDouble& operator=(const TextNormDouble&) = delete;

    std::vector<std::pair<std::string, std::string>> calls() const;
    // Answers handed out minus answers released.
    int outstanding() const;
};

} // namespace ttstest
