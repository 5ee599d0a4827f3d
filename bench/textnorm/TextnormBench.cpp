// Prints key=value figures: sentences per second through the spoken-to-written and written-to-spoken
// sentence readers (C interface, English, window 16, 100 user rules) and through tokenizing and
// building every window's text alone, measured in the same run; itn_vs_join is their time ratio.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lib/sentence.hpp"
#include "textnorm.h"

namespace {

std::vector<std::string> corpus(std::size_t count) {
    static const std::vector<std::string> words = {
        "the",     "meeting", "starts",  "at",       "twenty",  "five",    "past",   "nine",   "and",
        "we",      "paid",    "fifty",   "dollars",  "for",     "three",   "tickets", "period", "please",
        "send",    "it",      "to",      "doctor",   "smith",   "by",      "friday", "one",    "hundred",
        "thousand", "percent", "of",     "users",    "said",    "yes,",    "really?", "(maybe)", "it's",
        "fine.",   "call",    "me",      "at",       "seven",   "oh",      "two",    "dot",    "com",
        "second",  "place",   "was",     "great!",   "version", "3.14",    "1,000",  "10:30",  "\"quoted\""};
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<std::size_t> length(12, 30), pick(0, words.size() - 1);
    std::vector<std::string> sentences;
    for (std::size_t i = 0; i < count; ++i) {
        std::string s;
        const std::size_t n = length(rng);
        for (std::size_t k = 0; k < n; ++k) {
            if (k) s.push_back(' ');
            s += words[pick(rng)];
        }
        sentences.push_back(std::move(s));
    }
    return sentences;
}

template <class Fn>
double sentencesPerSecond(const std::vector<std::string>& sentences, Fn fn) {
    using Clock = std::chrono::steady_clock;
    std::size_t done = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
        for (const auto& s : sentences) fn(s);
        done += sentences.size();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 1.0);
    return static_cast<double>(done) / seconds;
}

std::size_t sink = 0;

} // namespace

int main() {
    const auto sentences = corpus(2000);
    textnorm_custom_rules_clear();
    for (int i = 0; i < 100; ++i) {
        const std::string spoken = "custom phrase number " + std::to_string(i);
        textnorm_custom_rule_add(spoken.c_str(), ("CP" + std::to_string(i)).c_str());
    }

    const double itn = sentencesPerSecond(sentences, [](const std::string& s) {
        char* out = itn_normalize_sentence(s.c_str());
        sink += out ? 1 : 0;
        textnorm_string_free(out);
    });
    const double tn = sentencesPerSecond(sentences, [](const std::string& s) {
        char* out = tn_normalize_sentence(s.c_str());
        sink += out ? 1 : 0;
        textnorm_string_free(out);
    });
    // The same tokens and windows as the reader, with no chain run on them.
    const double join = sentencesPerSecond(sentences, [](const std::string& s) {
        const auto tokens = textnorm::lib::tokenize(s);
        std::string out, window;
        for (std::size_t start = 0; start < tokens.size(); ++start) {
            for (std::size_t end = std::min(tokens.size(), start + 16); end > start; --end) {
                textnorm::lib::build_window_text(window, tokens, start, end);
                sink += window.size();
            }
            textnorm::lib::push_token(out, tokens[start].separator, tokens[start].text);
        }
        sink += out.size();
    });
    textnorm_custom_rules_clear();

    std::printf("sentences=%zu\nuser_rules=100\nmax_span=16\n", sentences.size());
    std::printf("itn_en_sentences_per_s=%.0f\n", itn);
    std::printf("tn_en_sentences_per_s=%.0f\n", tn);
    std::printf("join_only_sentences_per_s=%.0f\n", join);
    std::printf("itn_vs_join=%.2f\n", join / itn);
    return sink == 0 ? 1 : 0;
}
