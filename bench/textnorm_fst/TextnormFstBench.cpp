// Prints key=value figures of the English grammar path: the first call (loading the three English
// grammars), microseconds per sentence through tn_fst_normalize_lang on 1000 seeded sentences, the
// same sentences through the classify pass alone (the baseline, same run), and one 100 KB text.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fst/embedded.hpp"
#include "fst/engine.hpp"
#include "fst/loader.hpp"
#include "textnorm.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Ten to thirty words, two to four of them spans of the grammar set's classes.
std::vector<std::string> corpus(std::size_t count) {
    static const std::vector<std::string> words = {
        "the", "meeting", "starts", "at", "and", "we", "paid", "for", "tickets", "please", "send", "it", "to",
        "doctor", "smith", "by", "friday", "of", "users", "said", "yes,", "really?", "(maybe)", "it's", "fine.",
        "call", "me", "place", "was", "great!", "version", "\"quoted\"", "about", "after", "before", "our"};
    static const std::vector<std::string> spans = {
        "123", "1,000", "-42", "$5.50", "€2", "$2.5 million", "5 km", "2.5 kg", "60 km/h", "5%", "Jan 3, 2024",
        "12/25/2020", "1995", "the 5th May", "9:30 am", "14:30", "5 pm EST", "1/2", "2 3/4", "2nd", "21st",
        "3.14", "1.5 billion", "(555) 123-4567", "555-1234", "1-800-FLOWERS"};
    std::mt19937 rng(57);
    std::uniform_int_distribution<std::size_t> length(10, 30), pick_word(0, words.size() - 1),
        pick_span(0, spans.size() - 1), span_count(2, 4);
    std::vector<std::string> sentences;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = length(rng), k = span_count(rng);
        std::vector<std::string> items;
        for (std::size_t w = 0; w + k < n; ++w) items.push_back(words[pick_word(rng)]);
        for (std::size_t s = 0; s < k; ++s) {
            std::uniform_int_distribution<std::size_t> at(0, items.size());
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(at(rng)), spans[pick_span(rng)]);
        }
        std::string sentence;
        for (const auto& item : items) sentence += (sentence.empty() ? "" : " ") + item;
        sentences.push_back(sentence + ".");
    }
    return sentences;
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

} // namespace

int main() {
    auto start = Clock::now();
    textnorm_string_free(tn_fst_normalize_lang("", "en"));
    std::printf("fst_en_first_load_ms=%.1f\n", ms_since(start));

    const auto sentences = corpus(1000);
    start = Clock::now();
    std::size_t bytes = 0;
    for (const auto& s : sentences) {
        char* out = tn_fst_normalize_lang(s.c_str(), "en");
        bytes += out ? std::string(out).size() : 0;
        textnorm_string_free(out);
    }
    const double whole_ms = ms_since(start);

    textnorm::fst::GrammarPtr classify;
    for (std::size_t i = 0; i < textnorm::fst::embedded_grammar_count; ++i)
        if (std::string(textnorm::fst::embedded_grammars[i].name) == "en_classify.fst")
            classify = textnorm::fst::load_builtin_grammar(textnorm::fst::embedded_grammars[i].data,
                                                           textnorm::fst::embedded_grammars[i].size);
    start = Clock::now();
    for (const auto& s : sentences) bytes += textnorm::fst::engine::run(*classify, s).value_or("").size();
    const double classify_ms = ms_since(start);
    std::printf("fst_en_us_per_sentence=%.1f\n", whole_ms * 1000.0 / sentences.size());
    std::printf("fst_classify_us_per_sentence=%.1f\n", classify_ms * 1000.0 / sentences.size());
    std::printf("fst_vs_classify=%.2f\n", whole_ms / classify_ms);

    std::string text;
    for (std::size_t i = 0; text.size() < 100 * 1024; i = (i + 1) % sentences.size()) text += sentences[i] + " ";
    const long rss_before_kb = status_kb("VmRSS:");
    start = Clock::now();
    char* out = tn_fst_normalize_lang(text.c_str(), "en");
    const double big_ms = ms_since(start);
    bytes += out ? std::string(out).size() : 0;
    textnorm_string_free(out);
    std::printf("fst_en_100k_ms=%.1f\n", big_ms);
    std::printf("fst_en_100k_peak_mb=%.1f\n", status_kb("VmHWM:") / 1024.0);
    std::printf("fst_en_rss_before_100k_mb=%.1f\n", rss_before_kb / 1024.0);
    std::printf("output_bytes=%zu\n", bytes);
    return 0;
}
