#include "TextNormDouble.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Brooksound/TTS/Shared/NemoTextNormalizer.hpp"

namespace ttstest {

namespace {

std::mutex mutex;
TextNormDouble::Answer answer = TextNormDouble::Answer::null;
std::string fixedText;
std::vector<std::pair<std::string, std::string>> recorded;
int outstandingAnswers = 0;
brooksound::TtsTextNormEntries previous{};

char* normalizeDouble(const char* text, const char* lang) {
    std::lock_guard lock(mutex);
    recorded.emplace_back(text, lang);
    if (answer == TextNormDouble::Answer::null) return nullptr;
    const std::string& out = answer == TextNormDouble::Answer::sameText ? std::string(text) : fixedText;
    char* copy = static_cast<char*>(std::malloc(out.size() + 1));
    std::memcpy(copy, out.c_str(), out.size() + 1);
    ++outstandingAnswers;
    return copy;
}

void freeDouble(char* text) {
    if (!text) return;
    std::lock_guard lock(mutex);
    --outstandingAnswers;
    std::free(text);
}

} // namespace

TextNormDouble::TextNormDouble(Answer a, std::string fixed) {
    {
        std::lock_guard lock(mutex);
        answer = a;
        fixedText = std::move(fixed);
        recorded.clear();
        outstandingAnswers = 0;
    }
    previous = brooksound::setTtsTextNormEntriesForTesting({normalizeDouble, freeDouble});
}

TextNormDouble::~TextNormDouble() { brooksound::setTtsTextNormEntriesForTesting(previous); }

std::vector<std::pair<std::string, std::string>> TextNormDouble::calls() const {
    std::lock_guard lock(mutex);
    return recorded;
}

int TextNormDouble::outstanding() const {
    std::lock_guard lock(mutex);
    return outstandingAnswers;
}

} // namespace ttstest
