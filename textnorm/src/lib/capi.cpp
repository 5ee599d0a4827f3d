// The C interface: argument checks, copy-out of results, and no exception ever reaching the caller.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm.h"

#include "custom_rules/custom_rules.hpp"
#include "fst/mod.hpp"
#include "lib/sentence.hpp"
#include "lib/text.hpp"

using namespace textnorm;

namespace {

constexpr std::uint32_t kDefaultSpan = 16;

// A NUL-terminated argument as UTF-8, or nothing when null or malformed.
std::optional<std::string_view> arg(const char* text) {
    if (!text) return std::nullopt;
    std::string_view view(text);
    if (!is_valid_utf8(view)) return std::nullopt;
    return view;
}

// A new C string the caller owns, or null when the text holds a NUL byte (a C string cannot carry it).
char* copy_out(const std::optional<std::string>& text) {
    if (!text || text->find('\0') != std::string::npos) return nullptr;
    char* out = static_cast<char*>(std::malloc(text->size() + 1));
    if (!out) std::abort();
    std::memcpy(out, text->data(), text->size() + 1);
    return out;
}

// Every body: an internal failure ends the process instead of unwinding into C.
template <class Fn>
auto guarded(Fn fn) noexcept -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        std::abort();
    }
}

template <class Fn>
char* text_call(const char* text, Fn fn) noexcept {
    return guarded([&]() -> char* {
        auto t = arg(text);
        if (!t) return nullptr;
        return copy_out(fn(*t));
    });
}

template <class Fn>
char* text_lang_call(const char* text, const char* lang, Fn fn) noexcept {
    return guarded([&]() -> char* {
        if (!text || !lang) return nullptr;
        auto t = arg(text);
        auto l = arg(lang);
        if (!t || !l) return nullptr;
        return copy_out(fn(*t, *l));
    });
}

} // namespace

extern "C" {

char* itn_normalize(const char* text) noexcept {
    return text_call(text, [](std::string_view t) { return std::optional(lib::itn_chain_en(t, false)); });
}

char* itn_normalize_with_options(const char* text, bool early_cardinal, bool skip_lone_second) noexcept {
    return text_call(text, [&](std::string_view t) {
        return std::optional(lib::itn_chain_en_with_options(t, {std::nullopt, early_cardinal, skip_lone_second}));
    });
}

char* itn_normalize_sentence(const char* text) noexcept {
    return text_call(text, [](std::string_view t) { return std::optional(lib::itn_sentence_en(t, kDefaultSpan, false, false)); });
}

char* itn_normalize_sentence_with_options(const char* text, bool early_cardinal, uint32_t max_span,
                                          bool skip_lone_second) noexcept {
    return text_call(text, [&](std::string_view t) {
        return std::optional(
            lib::itn_sentence_en(t, max_span == 0 ? kDefaultSpan : max_span, early_cardinal, skip_lone_second));
    });
}

char* itn_normalize_sentence_lang(const char* text, const char* lang) noexcept {
    return text_lang_call(text, lang, [](std::string_view t, std::string_view l) {
        return std::optional(lib::itn_sentence_lang(t, l, kDefaultSpan));
    });
}

char* tn_normalize(const char* text) noexcept {
    return text_call(text, [](std::string_view t) { return std::optional(lib::tn_chain_en(t)); });
}

char* tn_normalize_lang(const char* text, const char* lang) noexcept {
    return text_lang_call(text, lang, [](std::string_view t, std::string_view l) { return std::optional(lib::tn_chain_lang(t, l)); });
}

char* tn_normalize_sentence(const char* text) noexcept {
    return text_call(text, [](std::string_view t) { return std::optional(lib::tn_sentence_en(t, kDefaultSpan)); });
}

char* tn_normalize_sentence_lang(const char* text, const char* lang) noexcept {
    return text_lang_call(text, lang, [](std::string_view t, std::string_view l) {
        return std::optional(lib::tn_sentence_lang(t, l, kDefaultSpan));
    });
}

char* tn_normalize_sentence_with_max_span(const char* text, uint32_t max_span) noexcept {
    return text_call(text, [&](std::string_view t) { return std::optional(lib::tn_sentence_en(t, max_span)); });
}

char* tn_normalize_sentence_with_max_span_lang(const char* text, const char* lang, uint32_t max_span) noexcept {
    return text_lang_call(text, lang, [&](std::string_view t, std::string_view l) {
        return std::optional(lib::tn_sentence_lang(t, l, max_span));
    });
}

char* tn_fst_normalize_lang(const char* text, const char* lang) noexcept {
    return text_lang_call(text, lang, [](std::string_view t, std::string_view l) -> std::optional<std::string> {
        if (l == "en") return fst::normalize_en(t);
        if (l == "zh") return fst::normalize_zh(t);
        if (l == "ja") return fst::normalize_ja(t);
        if (l == "fr") return fst::normalize_fr(t);
        if (l == "es") return fst::normalize_es(t);
        if (l == "de") return fst::normalize_de(t);
        if (l == "hi") return fst::normalize_hi(t);
        return std::nullopt;
    });
}

void textnorm_custom_rule_add(const char* spoken, const char* written) noexcept {
    guarded([&] {
        auto s = arg(spoken);
        auto w = arg(written);
        if (s && w) custom_rules::add(*s, *w);
    });
}

bool textnorm_custom_rule_remove(const char* spoken) noexcept {
    return guarded([&] {
        auto s = arg(spoken);
        return s ? custom_rules::remove(*s) : false;
    });
}

void textnorm_custom_rules_clear(void) noexcept {
    guarded([] { custom_rules::clear(); });
}

uint32_t textnorm_custom_rules_count(void) noexcept {
    return guarded([] { return static_cast<uint32_t>(custom_rules::count()); });
}

void textnorm_string_free(char* text) noexcept { std::free(text); }

const char* textnorm_version(void) noexcept { return "0.3.0"; }

} // extern "C"
