// Prints key=value figures of the grammar path: per language (English, German, Spanish, French,
// Hindi, Japanese, Chinese) the
// first call (loading its grammars), microseconds per sentence through tn_fst_normalize_lang on 1000
// seeded sentences and the same sentences through the classify pass alone (the baseline, same run);
// for English also one 100 KB text.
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

struct Language {
    const char* code;
    std::vector<std::string> words, spans;
    const char* joiner = " "; // Japanese is written without spaces between words
};

const std::vector<Language>& languages() {
    static const std::vector<Language> all = {
        {"en",
         {"the", "meeting", "starts", "at", "and", "we", "paid", "for", "tickets", "please", "send", "it", "to",
          "doctor", "smith", "by", "friday", "of", "users", "said", "yes,", "really?", "(maybe)", "it's", "fine.",
          "call", "me", "place", "was", "great!", "version", "\"quoted\"", "about", "after", "before", "our"},
         {"123", "1,000", "-42", "$5.50", "€2", "$2.5 million", "5 km", "2.5 kg", "60 km/h", "5%", "Jan 3, 2024",
          "12/25/2020", "1995", "the 5th May", "9:30 am", "14:30", "5 pm EST", "1/2", "2 3/4", "2nd", "21st",
          "3.14", "1.5 billion", "(555) 123-4567", "555-1234", "1-800-FLOWERS"}},
        {"de",
         {"der", "Termin", "beginnt", "um", "und", "wir", "zahlten", "fuer", "Karten", "bitte", "schick", "es", "an",
          "Doktor", "Meier", "bis", "Freitag", "von", "Nutzern", "sagte", "ja,", "wirklich?", "(vielleicht)", "gut.",
          "ruf", "mich", "Platz", "war", "toll!", "Version", "\"zitiert\"", "ueber", "nach", "vor", "unser"},
         {"123", "1.000", "-42", "5,50 €", "€2", "€1,5 millionen", "5 km", "2,5 kg", "60 km/h", "5%", "3. Mai 2024",
          "24.12.2024", "14:30", "8 Uhr 30", "21.", "3,14", "030 1234567", "info@firma.de", "1.234.567", "1 234"}},
        {"es",
         {"la", "reunion", "empieza", "a", "las", "y", "pagamos", "por", "entradas", "por", "favor", "envialo", "al",
          "doctor", "perez", "el", "viernes", "de", "usuarios", "dijo", "si,", "de verdad?", "(quizas)", "bien.",
          "llamame", "lugar", "fue", "genial!", "version", "\"citado\"", "sobre", "despues", "antes", "nuestro"},
         {"123", "1 234", "-42", "5,50 €", "$1", "€21", "$5 millones", "5 km", "21 kg", "60 km/h", "50%",
          "5 de enero de 2020", "25/12/2020", "8:30", "3a", "1.er", "3,14", "1.000", "(123) 456-7890", "ab.cd@ef.gh"}},
        {"fr",
         {"la", "reunion", "commence", "a", "et", "nous", "avons", "paye", "pour", "billets", "s'il", "vous", "plait",
          "docteur", "martin", "vendredi", "de", "utilisateurs", "dit", "oui,", "vraiment?", "(peut-etre)", "bien.",
          "appelle", "moi", "place", "etait", "super!", "version", "\"cite\"", "sur", "apres", "avant", "notre"},
         {"123", "1 234", "-42", "71", "80", "91", "200", "1.234", "3,14", "14 juillet 1789", "1er", "2e", "21e",
          "1 000 000", "1789", "25/12/2020"}},
        {"hi",
         {"\u092e\u0948\u0902\u0928\u0947", "\u0906\u091c", "meeting", "hai", "aur", "ne", "diye", "ko", "par", "ke", "liye",
          "\u0915\u0940\u092e\u0924", "\u0938\u092e\u092f", "kripya", "bhejo", "Sharma", "ji", "se", "tak", "haan,", "sach?", "(shayad)",
          "theek.", "\u091a\u0932\u093e\u0964", "number", "pe", "call", "karo", "\"likha\"", "baad", "pehle", "hamara"},
         {"123", "12,34,567", "-42", "\u20b9500", "Rs 1,00,000", "\u20b92.5 crore", "500 INR", "$1.5", "5 km", "1,5 kg", "60 km/h",
          "37\u00b0C", "100%", "5 March 2024", "05/03/2024", "march 5th", "1990s", "10:30", "5 baje", "21st", "3.14", "2.5 lakh",
          "+91 98765 43210", "(022) 2345-6789", "a_b@x.in", "www.ab.cd"}},
        {"ja",
         {"\u304d\u3087\u3046\u306f", "\u306e", "\u304b\u3089", "\u307e\u3067", "\u306b", "\u3092", "\u3068", "\u3067\u3059\u3002",
          "\u3067\u3059\u304c\u3001", "\u305d\u3057\u3066", "\u307e\u305f\u3001", "\u3082", "\u3067", "\u306d", "\u3088\u3002",
          "\u3042\u308a\u307e\u3059", "\u306a\u3069", "\u307e\u3060", "\u300c\u3044\u3044\u300d", "\u30e1\u30fc\u30eb\u306f"},
         {"123", "1,000,000", "-42", "3.14", "1,5", "2.5man", "\u7b2c3", "21st", "2024\u5e741\u67085\u65e5", "2024-01-05",
          "January 5, 2024", "1990s", "12:30", "7:05", "8\u664230\u5206", "14:44", "9999"},
         ""},
        {"zh",
         {"\u4eca\u5929", "\u4f1a\u8bae", "\u5728", "\u548c", "\u6211\u4eec", "\u4ed8\u4e86", "\u8bf7", "\u53d1\u7ed9", "\u738b\u533b\u751f",
          "\u5230", "\u661f\u671f\u4e94", "\u7684", "\u7528\u6237", "\u8bf4", "\u662f\u7684\uff0c", "\u771f\u7684\uff1f", "\uff08\u4e5f\u8bb8\uff09",
          "\u597d\u3002", "\u7248\u672c", "\u4e4b\u540e"},
         {"123", "1,000", "-42", "\u00a512.34", "100\u5143", "$1.5", "\u00a51.5yi", "50%", "5 km", "1.5kg", "-3\u00b0C", "2024\u5e741\u67085\u65e5",
          "5\u6708", "2024/1/5", "January 5, 2024", "3\u70b930\u5206", "12:30", "\u7b2c3", "21st", "3.14", "1.5wan"}},
    };
    return all;
}

// Ten to thirty words, two to four of them spans of the language's grammar classes.
std::vector<std::string> corpus(const Language& language, std::size_t count) {
    const auto& words = language.words;
    const auto& spans = language.spans;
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
        for (const auto& item : items) sentence += (sentence.empty() ? "" : language.joiner) + item;
        sentences.push_back(sentence + (*language.joiner ? "." : "\u3002"));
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

textnorm::fst::GrammarPtr load(const std::string& name) {
    for (std::size_t i = 0; i < textnorm::fst::embedded_grammar_count; ++i)
        if (name == textnorm::fst::embedded_grammars[i].name)
            return textnorm::fst::load_builtin_grammar(textnorm::fst::embedded_grammars[i].data, textnorm::fst::embedded_grammars[i].size);
    return nullptr;
}

// The first call, 1000 sentences through the entry point and through the classify pass alone.
std::vector<std::string> run_language(const Language& language, std::size_t& bytes) {
    const std::string code = language.code;
    auto start = Clock::now();
    textnorm_string_free(tn_fst_normalize_lang("", code.c_str()));
    std::printf("fst_%s_first_load_ms=%.1f\n", code.c_str(), ms_since(start));

    const auto sentences = corpus(language, 1000);
    start = Clock::now();
    for (const auto& s : sentences) {
        char* out = tn_fst_normalize_lang(s.c_str(), code.c_str());
        bytes += out ? std::string(out).size() : 0;
        textnorm_string_free(out);
    }
    const double whole_ms = ms_since(start);
    const auto classify = load(code + "_classify.fst");
    start = Clock::now();
    for (const auto& s : sentences) bytes += textnorm::fst::engine::run(*classify, s).value_or("").size();
    const double classify_ms = ms_since(start);
    std::printf("fst_%s_us_per_sentence=%.1f\n", code.c_str(), whole_ms * 1000.0 / sentences.size());
    if (code == "en") {
        std::printf("fst_classify_us_per_sentence=%.1f\n", classify_ms * 1000.0 / sentences.size());
        std::printf("fst_vs_classify=%.2f\n", whole_ms / classify_ms);
    } else {
        std::printf("fst_%s_classify_us_per_sentence=%.1f\n", code.c_str(), classify_ms * 1000.0 / sentences.size());
        std::printf("fst_vs_classify_%s=%.2f\n", code.c_str(), whole_ms / classify_ms);
    }
    return sentences;
}

} // namespace

int main() {
    std::size_t bytes = 0;
    std::vector<std::string> sentences;
    for (const auto& language : languages()) {
        auto said = run_language(language, bytes);
        if (std::string(language.code) == "en") sentences = std::move(said);
    }

    std::string text;
    for (std::size_t i = 0; text.size() < 100 * 1024; i = (i + 1) % sentences.size()) text += sentences[i] + " ";
    const long rss_before_kb = status_kb("VmRSS:");
    const auto start = Clock::now();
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
