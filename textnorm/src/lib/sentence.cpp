#include "lib/sentence.hpp"

#include "lib/text.hpp"

namespace textnorm::lib {
namespace {

constexpr std::string_view kSpace = " ";
constexpr std::string_view kNone = "";

bool is_edge_mark(char32_t c) {
    switch (c) {
    case U'!': case U'"': case U'(': case U')': case U',': case U'.': case U':':
    case U';': case U'?': case U'[': case U']': case U'`': case U'{': case U'}':
        return true;
    default:
        return false;
    }
}

bool is_inner_mark(char32_t c) {
    switch (c) {
    case U'!': case U'\'': case U'(': case U')': case U'?': case U'[': case U']':
    case U'{': case U'}': case U'\u00A7': case U'\u2013':
        return true;
    default:
        return false;
    }
}

bool is_closing_mark(char32_t c) {
    return c == U'!' || c == U')' || c == U'?' || c == U']' || c == U'}' || c == U'\u2013';
}

struct Char {
    char32_t c;
    std::size_t at;
    std::size_t end;
};

void tokenize_word(std::string_view word, std::string_view separator, std::vector<Token>& out) {
    std::vector<Char> chars;
    chars.reserve(word.size());
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t at = i;
        const char32_t c = next_scalar(word, i);
        chars.push_back({c, at, i});
    }
    const std::size_t n = chars.size();
    auto emit = [&](std::size_t from, std::size_t to, std::string_view sep) {
        out.push_back(Token{std::string(word.substr(chars[from].at, chars[to - 1].end - chars[from].at)), sep});
    };
    std::size_t lead = 0;
    while (lead < n && is_edge_mark(chars[lead].c)) ++lead;
    if (lead == n) {
        for (std::size_t k = 0; k < n; ++k) emit(k, k + 1, k == 0 ? separator : kNone);
        return;
    }
    std::size_t trail = 0;
    while (trail < n - lead && is_edge_mark(chars[n - 1 - trail].c)) ++trail;
    std::string_view pending = separator;
    for (std::size_t k = 0; k < lead; ++k) {
        emit(k, k + 1, pending);
        pending = kNone;
    }
    std::size_t gathered = lead;
    for (std::size_t k = lead; k < n - trail; ++k) {
        if (!is_inner_mark(chars[k].c)) continue;
        if (gathered < k) {
            emit(gathered, k, pending);
            pending = kNone;
        }
        emit(k, k + 1, pending);
        pending = kNone;
        gathered = k + 1;
    }
    if (gathered < n - trail) emit(gathered, n - trail, pending);
    for (std::size_t k = n - trail; k < n; ++k) emit(k, k + 1, kNone);
}

char32_t last_scalar(std::string_view text) {
    std::size_t back = text.size() - 1;
    while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    return next_scalar(text, back);
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string replace_double_grave(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`' && i + 1 < text.size() && text[i + 1] == '`') {
            out.push_back('"');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string read_windows(std::string_view text, std::size_t max_span, const Chain& chain) {
    const auto trimmed = trim(text);
    if (trimmed.empty()) return {};
    return search(tokenize(trimmed), max_span, chain);
}

} // namespace

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    bool first = true;
    for (auto word : split_white_space(text)) {
        tokenize_word(word, first ? kNone : kSpace, tokens);
        first = false;
    }
    return tokens;
}

void push_token(std::string& out, std::string_view separator, std::string_view text) {
    if (!separator.empty()) {
        out.append(separator);
    } else if (!out.empty() && !text.empty() && is_closing_mark(last_scalar(out)) && is_ascii_alnum(text[0])) {
        out.push_back(' ');
    }
    out.append(text);
}

void build_window_text(std::string& out, const std::vector<Token>& tokens, std::size_t start, std::size_t end) {
    out.assign(tokens[start].text);
    for (std::size_t k = start + 1; k < end; ++k) {
        out.append(tokens[k].separator);
        out.append(tokens[k].text);
    }
}

std::string search(const std::vector<Token>& tokens, std::size_t max_span, const Chain& chain) {
    const std::size_t span = max_span == 0 ? 1 : max_span;
    const std::size_t n = tokens.size();
    std::string out;
    std::string window;
    std::size_t start = 0;
    while (start < n) {
        std::optional<Answer> kept;
        std::size_t kept_end = 0;
        const std::size_t longest = std::min(n, start + std::min(span, n));
        // Ends run from the longest down, each once, so the first accepted window is the longest
        // accepted one: nothing shorter can replace it.
        for (std::size_t end = longest; end > start && !kept; --end) {
            build_window_text(window, tokens, start, end);
            std::size_t words = 1;
            for (std::size_t k = start + 1; k < end; ++k) words += !tokens[k].separator.empty();
            auto answer = run(chain, Window{window, words});
            if (!answer) continue;
            const auto converted = trim(answer->text);
            if (converted.empty() || answer->text == window) continue;
            kept = std::move(answer);
            kept_end = end;
        }
        if (kept) {
            push_token(out, tokens[start].separator, kept->text);
            start = kept_end;
        } else {
            push_token(out, tokens[start].separator, tokens[start].text);
            ++start;
        }
    }
    return out;
}

std::string itn_sentence_en(std::string_view text, std::size_t max_span, bool early_cardinal, bool skip_lone_second) {
    return read_windows(text, max_span, itn_en_sentence_chain(early_cardinal, skip_lone_second));
}

std::string itn_sentence_en(std::string_view text, const ItnOptions& options) {
    return itn_sentence_en(text, options.max_span.value_or(16), options.early_cardinal, options.skip_lone_second);
}

std::string itn_sentence_lang(std::string_view text, std::string_view lang, std::size_t max_span) {
    if (lang == "hi" || lang == "ja" || lang == "zh") return itn_chain_lang(text, lang);
    if (lang == "fr" || lang == "de" || lang == "es") return read_windows(text, max_span, itn_lang_chain(lang));
    return itn_sentence_en(text, max_span, false, false);
}

std::string tn_sentence_en(std::string_view text, std::size_t max_span) {
    const auto trimmed = trim(text);
    if (trimmed.empty()) return {};
    return search(tokenize(replace_double_grave(trimmed)), max_span, tn_en_sentence_chain());
}

std::string tn_sentence_lang(std::string_view text, std::string_view lang, std::size_t max_span) {
    if (lang == "fr" || lang == "es" || lang == "de" || lang == "zh" || lang == "hi" || lang == "ja") {
        const auto trimmed = trim(text);
        if (trimmed.empty()) return {};
        return search(tokenize(replace_double_grave(trimmed)), max_span, tn_lang_chain(lang));
    }
    return tn_sentence_en(text, max_span);
}

} // namespace textnorm::lib
