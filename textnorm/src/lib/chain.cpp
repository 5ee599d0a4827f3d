#include "lib/chain.hpp"

#include <cstdlib>

#include "custom_rules/custom_rules.hpp"
#include "itn/classes.hpp"
#include "itn/en/cardinal_reader.hpp"
#include "lib/text.hpp"
#include "tn/classes.hpp"

namespace textnorm::lib {

const char* class_name(ClassId cls) {
    switch (cls) {
    case ClassId::user_rules: return "user_rules";
    case ClassId::whitelist: return "whitelist";
    case ClassId::spoken_punctuation: return "spoken_punctuation";
    case ClassId::word: return "word";
    case ClassId::time: return "time";
    case ClassId::date: return "date";
    case ClassId::money: return "money";
    case ClassId::measure: return "measure";
    case ClassId::decimal: return "decimal";
    case ClassId::telephone: return "telephone";
    case ClassId::electronic: return "electronic";
    case ClassId::fraction: return "fraction";
    case ClassId::ordinal: return "ordinal";
    case ClassId::cardinal: return "cardinal";
    case ClassId::early_cardinal: return "early_cardinal";
    case ClassId::math: return "math";
    case ClassId::roman_numeral: return "roman_numeral";
    case ClassId::address: return "address";
    case ClassId::range: return "range";
    case ClassId::scaled_number: return "scaled_number";
    case ClassId::rate: return "rate";
    case ClassId::symbol: return "symbol";
    }
    return "?";
}

std::optional<Answer> run(const Chain& chain, const Window& window) {
    for (const auto& step : chain.steps) {
        if (step.admits && !step.admits(window)) continue;
        auto result = step.direct ? step.direct(window.text) : step.parse(window.text);
        if (!result) continue;
        if (step.keeps && !step.keeps(window)) continue;
        return Answer{std::move(*result), step.cls, step.priority};
    }
    return std::nullopt;
}

std::string run_expression(const Chain& chain, std::string_view text) {
    const auto trimmed = trim(text);
    const Window window{trimmed, split_white_space(trimmed).size()};
    if (auto answer = run(chain, window)) return std::move(answer->text);
    return std::string(trimmed);
}

std::string run_pipeline(const Pipeline& pipeline, std::string_view text) {
    std::string current(text);
    for (const auto& step : pipeline) current = step.pass(current);
    return current;
}

bool is_lone_second(std::string_view text) {
    const auto t = trim(text);
    if (t.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != "second"[i]) return false;
    }
    return true;
}

namespace {

[[noreturn]] void fail() { std::abort(); }

struct Row {
    ClassId cls;
    std::uint8_t priority;
    bool (*admits)(const Window&) = nullptr;
    bool (*keeps)(const Window&) = nullptr;
};

Chain chain_of(std::initializer_list<Row> rows, const Resolver& resolve) {
    Chain chain;
    chain.steps.reserve(rows.size());
    for (const auto& row : rows) {
        auto parser = resolve(row.cls);
        if (!parser) fail();
        using Plain = std::optional<std::string> (*)(std::string_view);
        const Plain* plain = parser.target<Plain>();
        chain.steps.push_back(Step{row.cls, row.priority, parser, row.admits, row.keeps, plain ? *plain : nullptr});
    }
    return chain;
}

bool not_lone_second_expression(const Window& w) { return !is_lone_second(w.text); }
bool not_lone_second_window(const Window& w) { return !(w.words == 1 && is_lone_second(w.text)); }
bool at_most_four_words(const Window& w) { return w.words <= 4; }
bool en_whole_phrase(const Window& w) { return itn::en::whitelist::is_phrase(lower(trim(w.text))); }
bool de_whole_phrase(const Window& w) { return itn::de::whitelist::is_phrase(lower(trim(w.text))); }
bool es_whole_phrase(const Window& w) { return itn::es::whitelist::is_phrase(lower(trim(w.text))); }

} // namespace

Chain build_itn_en_expression_chain(bool early_cardinal, bool skip_lone_second, const Resolver& resolve) {
    auto* ordinal_guard = skip_lone_second ? &not_lone_second_expression : nullptr;
    if (!early_cardinal) {
        return chain_of({{ClassId::user_rules, 110}, {ClassId::whitelist, 100}, {ClassId::spoken_punctuation, 98},
                         {ClassId::word, 0}, {ClassId::time, 85}, {ClassId::date, 88}, {ClassId::money, 95},
                         {ClassId::measure, 90}, {ClassId::decimal, 80}, {ClassId::telephone, 0},
                         {ClassId::electronic, 82}, {ClassId::fraction, 78}, {ClassId::ordinal, 75, ordinal_guard},
                         {ClassId::cardinal, 70}},
                        resolve);
    }
    // The first four steps run again in the full chain after the early cardinal, and decline again:
    // they are pure, so the full chain's remaining steps follow directly.
    return chain_of({{ClassId::user_rules, 110}, {ClassId::whitelist, 100}, {ClassId::spoken_punctuation, 98},
                     {ClassId::word, 0}, {ClassId::early_cardinal, 89}, {ClassId::time, 85}, {ClassId::date, 88},
                     {ClassId::money, 95}, {ClassId::measure, 90}, {ClassId::decimal, 80}, {ClassId::telephone, 0},
                     {ClassId::electronic, 82}, {ClassId::fraction, 78}, {ClassId::ordinal, 75, ordinal_guard},
                     {ClassId::cardinal, 70}},
                    resolve);
}

Chain build_itn_en_sentence_chain(bool early_cardinal, bool skip_lone_second, const Resolver& resolve) {
    auto* ordinal_guard = skip_lone_second ? &not_lone_second_window : nullptr;
    // A whitelist answer counts only for a window that is one whole phrase: ask that first, since the
    // parser reads every key of the list through the window.
    Chain chain = chain_of({{ClassId::user_rules, 110}, {ClassId::whitelist, 100, &en_whole_phrase},
                            {ClassId::spoken_punctuation, 98}, {ClassId::money, 95}, {ClassId::measure, 90}},
                           resolve);
    auto append = [&](Chain more) {
        for (auto& s : more.steps) chain.steps.push_back(std::move(s));
    };
    if (early_cardinal) append(chain_of({{ClassId::early_cardinal, 89}}, resolve));
    append(chain_of({{ClassId::date, 88}, {ClassId::time, 85}, {ClassId::electronic, 82}, {ClassId::decimal, 80},
                     {ClassId::fraction, 78}, {ClassId::ordinal, 75, ordinal_guard}},
                    resolve));
    if (!early_cardinal) append(chain_of({{ClassId::cardinal, 70, &at_most_four_words}}, resolve));
    return chain;
}

Chain build_itn_chain(std::string_view lang, const Resolver& resolve) {
    // These chains carry no priorities.
    if (lang == "fr") {
        return chain_of({{ClassId::user_rules, 0}, {ClassId::whitelist, 0}, {ClassId::spoken_punctuation, 0},
                         {ClassId::word, 0}, {ClassId::time, 0}, {ClassId::date, 0}, {ClassId::money, 0},
                         {ClassId::measure, 0}, {ClassId::electronic, 0}, {ClassId::fraction, 0},
                         {ClassId::ordinal, 0}, {ClassId::decimal, 0}, {ClassId::cardinal, 0},
                         {ClassId::telephone, 0}},
                        resolve);
    }
    auto* whole_phrase = lang == "de" ? &de_whole_phrase : &es_whole_phrase;
    return chain_of({{ClassId::user_rules, 0}, {ClassId::whitelist, 0, nullptr, whole_phrase},
                     {ClassId::spoken_punctuation, 0}, {ClassId::time, 0}, {ClassId::date, 0}, {ClassId::money, 0},
                     {ClassId::measure, 0}, {ClassId::electronic, 0}, {ClassId::ordinal, 0}, {ClassId::fraction, 0},
                     {ClassId::decimal, 0}, {ClassId::cardinal, 0}, {ClassId::telephone, 0}},
                    resolve);
}

Pipeline build_itn_pipeline(std::string_view lang, const PassResolver& resolve) {
    std::vector<ClassId> order;
    if (lang == "hi") {
        order = {ClassId::whitelist, ClassId::money,   ClassId::date,     ClassId::time,
                 ClassId::measure,   ClassId::fraction, ClassId::ordinal, ClassId::decimal,
                 ClassId::cardinal,  ClassId::telephone, ClassId::address};
    } else if (lang == "ja") {
        order = {ClassId::fraction, ClassId::decimal, ClassId::date, ClassId::time, ClassId::ordinal, ClassId::cardinal};
    } else {
        order = {ClassId::whitelist, ClassId::money, ClassId::fraction, ClassId::time,
                 ClassId::decimal,   ClassId::date,  ClassId::ordinal,  ClassId::cardinal};
    }
    Pipeline pipeline;
    for (auto cls : order) {
        auto pass = resolve(cls);
        if (!pass) fail();
        pipeline.push_back(PassStep{cls, std::move(pass)});
    }
    return pipeline;
}

Chain build_tn_en_chain(bool sentence, const Resolver& resolve) {
    if (sentence) {
        return chain_of({{ClassId::whitelist, 100}, {ClassId::math, 96}, {ClassId::roman_numeral, 94},
                         {ClassId::money, 95}, {ClassId::measure, 90}, {ClassId::address, 89}, {ClassId::date, 88},
                         {ClassId::time, 85}, {ClassId::fraction, 81}, {ClassId::electronic, 82},
                         {ClassId::range, 79}, {ClassId::telephone, 78}, {ClassId::ordinal, 75},
                         {ClassId::scaled_number, 73}, {ClassId::cardinal, 70}, {ClassId::rate, 65},
                         {ClassId::symbol, 60}},
                        resolve);
    }
    return chain_of({{ClassId::whitelist, 100}, {ClassId::math, 96}, {ClassId::roman_numeral, 94}, {ClassId::money, 95},
                     {ClassId::measure, 90}, {ClassId::date, 88}, {ClassId::time, 85}, {ClassId::fraction, 81},
                     {ClassId::electronic, 82}, {ClassId::range, 79}, {ClassId::telephone, 78},
                     {ClassId::ordinal, 75}, {ClassId::scaled_number, 73}, {ClassId::cardinal, 70}},
                    resolve);
}

Chain build_tn_chain(std::string_view, const Resolver& resolve) {
    return chain_of({{ClassId::whitelist, 100}, {ClassId::money, 95}, {ClassId::measure, 90}, {ClassId::date, 88},
                     {ClassId::time, 85}, {ClassId::electronic, 82}, {ClassId::telephone, 78},
                     {ClassId::ordinal, 75}, {ClassId::decimal, 73}, {ClassId::cardinal, 70}},
                    resolve);
}

// ---- the library's own grammars ----

namespace {

std::optional<std::string> rules(std::string_view text) { return custom_rules::lookup(text); }

template <class Fn>
Parser parser(Fn fn) {
    return Parser(fn);
}

} // namespace

// The classes every windowed spoken-to-written language has, each under its own name.
#define TEXTNORM_ITN_WINDOW_CLASSES(g)                                    \
    case ClassId::user_rules: return rules;                               \
    case ClassId::whitelist: return g::whitelist::parse;                  \
    case ClassId::spoken_punctuation: return g::spoken_punctuation::parse; \
    case ClassId::time: return g::time::parse;                            \
    case ClassId::date: return g::date::parse;                            \
    case ClassId::money: return g::money::parse;                          \
    case ClassId::measure: return g::measure::parse;                      \
    case ClassId::electronic: return g::electronic::parse;                \
    case ClassId::ordinal: return g::ordinal::parse;                      \
    case ClassId::fraction: return g::fraction::parse;                    \
    case ClassId::decimal: return g::decimal::parse;                      \
    case ClassId::telephone: return g::telephone::parse;

Resolver itn_grammars(std::string_view lang) {
    if (lang == "de") {
        return [](ClassId cls) -> Parser {
            switch (cls) {
                TEXTNORM_ITN_WINDOW_CLASSES(itn::de)
            case ClassId::cardinal: return itn::de::cardinal::parse;
            default: return nullptr;
            }
        };
    }
    if (lang == "es") {
        return [](ClassId cls) -> Parser {
            switch (cls) {
                TEXTNORM_ITN_WINDOW_CLASSES(itn::es)
            case ClassId::cardinal: return itn::es::cardinal::parse;
            default: return nullptr;
            }
        };
    }
    if (lang == "fr") {
        return [](ClassId cls) -> Parser {
            switch (cls) {
                TEXTNORM_ITN_WINDOW_CLASSES(itn::fr)
            case ClassId::word: return itn::fr::letters::parse;
            case ClassId::cardinal: return itn::fr::cardinal::parse;
            default: return nullptr;
            }
        };
    }
    return [](ClassId cls) -> Parser {
        namespace g = itn::en;
        switch (cls) {
            TEXTNORM_ITN_WINDOW_CLASSES(itn::en)
        case ClassId::word: return g::word::parse;
        case ClassId::cardinal:
            return parser([](std::string_view t) { return g::cardinal::parse(t, g::cardinal::words_to_number); });
        case ClassId::early_cardinal:
            return parser([](std::string_view t) { return g::cardinal::parse(t, g::cardinal::grouped_words_to_number); });
        default: return nullptr;
        }
    };
}
#undef TEXTNORM_ITN_WINDOW_CLASSES

PassResolver itn_passes(std::string_view lang) {
    if (lang == "hi") {
        return [](ClassId cls) -> Pass {
            namespace g = itn::hi;
            switch (cls) {
            case ClassId::whitelist: return g::whitelist::parse;
            case ClassId::money: return g::money::parse;
            case ClassId::date: return g::date::parse;
            case ClassId::time: return g::time::parse;
            case ClassId::measure: return g::measure::parse;
            case ClassId::fraction: return g::fraction::parse;
            case ClassId::ordinal: return g::ordinal::parse;
            case ClassId::decimal: return g::decimal::parse;
            case ClassId::cardinal: return g::cardinal::parse;
            case ClassId::telephone: return g::telephone::parse;
            case ClassId::address: return g::address::parse;
            default: return nullptr;
            }
        };
    }
    if (lang == "ja") {
        return [](ClassId cls) -> Pass {
            namespace g = itn::ja;
            switch (cls) {
            case ClassId::fraction: return g::fraction::parse;
            case ClassId::decimal: return g::decimal::parse;
            case ClassId::date: return g::date::parse;
            case ClassId::time: return g::time::parse;
            case ClassId::ordinal: return g::ordinal::parse;
            case ClassId::cardinal: return g::cardinal::parse;
            default: return nullptr;
            }
        };
    }
    return [](ClassId cls) -> Pass {
        namespace g = itn::zh;
        switch (cls) {
        case ClassId::whitelist: return g::whitelist::parse;
        case ClassId::money: return g::money::parse;
        case ClassId::fraction: return g::fraction::parse;
        case ClassId::time: return g::time::parse;
        case ClassId::decimal: return g::decimal::parse;
        case ClassId::date: return g::date::parse;
        case ClassId::ordinal: return g::ordinal::parse;
        case ClassId::cardinal: return g::cardinal::parse;
        default: return nullptr;
        }
    };
}

namespace {

#define TEXTNORM_TN_COMMON(g)                                     \
    case ClassId::whitelist: return g::whitelist::parse;          \
    case ClassId::money: return g::money::parse;                  \
    case ClassId::measure: return g::measure::parse;              \
    case ClassId::date: return g::date::parse;                    \
    case ClassId::time: return g::time::parse;                    \
    case ClassId::electronic: return g::electronic::parse;        \
    case ClassId::telephone: return g::telephone::parse;          \
    case ClassId::ordinal: return g::ordinal::parse;              \
    case ClassId::decimal: return g::decimal::parse;              \
    case ClassId::cardinal: return g::cardinal::parse;

} // namespace

Resolver tn_grammars(std::string_view lang) {
    if (lang == "fr") return [](ClassId c) -> Parser { switch (c) { TEXTNORM_TN_COMMON(tn::fr) default: return nullptr; } };
    if (lang == "es") return [](ClassId c) -> Parser { switch (c) { TEXTNORM_TN_COMMON(tn::es) default: return nullptr; } };
    if (lang == "de") return [](ClassId c) -> Parser { switch (c) { TEXTNORM_TN_COMMON(tn::de) default: return nullptr; } };
    if (lang == "zh") return [](ClassId c) -> Parser { switch (c) { TEXTNORM_TN_COMMON(tn::zh) default: return nullptr; } };
    if (lang == "hi") return [](ClassId c) -> Parser { switch (c) { TEXTNORM_TN_COMMON(tn::hi) default: return nullptr; } };
    if (lang == "ja") return [](ClassId c) -> Parser { switch (c) { TEXTNORM_TN_COMMON(tn::ja) default: return nullptr; } };
    return [](ClassId c) -> Parser {
        switch (c) {
            TEXTNORM_TN_COMMON(tn::en)
        case ClassId::math: return tn::en::math::parse;
        case ClassId::roman_numeral: return tn::en::roman_numeral::parse;
        case ClassId::address: return tn::en::address::parse;
        case ClassId::fraction: return tn::en::fraction::parse;
        case ClassId::range: return tn::en::range::parse;
        case ClassId::scaled_number: return tn::en::scaled_number::parse;
        case ClassId::rate: return tn::en::rate::parse;
        case ClassId::symbol: return tn::en::symbol::parse;
        default: return nullptr;
        }
    };
}
#undef TEXTNORM_TN_COMMON

// ---- built chains ----

namespace {

// Chains are built once and never destroyed: other threads may still normalize at exit.
template <class Build>
const Chain& once(Build build) {
    static const Chain* chain = new Chain(build());
    return *chain;
}

} // namespace

const Chain& itn_en_sentence_chain(bool early_cardinal, bool skip_lone_second) {
    static const Chain* chains[2][2] = {
        {new Chain(build_itn_en_sentence_chain(false, false, itn_grammars("en"))),
         new Chain(build_itn_en_sentence_chain(false, true, itn_grammars("en")))},
        {new Chain(build_itn_en_sentence_chain(true, false, itn_grammars("en"))),
         new Chain(build_itn_en_sentence_chain(true, true, itn_grammars("en")))},
    };
    return *chains[early_cardinal][skip_lone_second];
}

namespace {

const Chain& itn_en_expression(bool early_cardinal, bool skip_lone_second) {
    static const Chain* chains[2][2] = {
        {new Chain(build_itn_en_expression_chain(false, false, itn_grammars("en"))),
         new Chain(build_itn_en_expression_chain(false, true, itn_grammars("en")))},
        {new Chain(build_itn_en_expression_chain(true, false, itn_grammars("en"))),
         new Chain(build_itn_en_expression_chain(true, true, itn_grammars("en")))},
    };
    return *chains[early_cardinal][skip_lone_second];
}

const Pipeline& pipeline(std::string_view lang) {
    static const Pipeline* hi = new Pipeline(build_itn_pipeline("hi", itn_passes("hi")));
    static const Pipeline* ja = new Pipeline(build_itn_pipeline("ja", itn_passes("ja")));
    static const Pipeline* zh = new Pipeline(build_itn_pipeline("zh", itn_passes("zh")));
    return lang == "hi" ? *hi : lang == "ja" ? *ja : *zh;
}

} // namespace

const Chain& itn_lang_chain(std::string_view lang) {
    static const Chain* de = new Chain(build_itn_chain("de", itn_grammars("de")));
    static const Chain* es = new Chain(build_itn_chain("es", itn_grammars("es")));
    static const Chain* fr = new Chain(build_itn_chain("fr", itn_grammars("fr")));
    return lang == "de" ? *de : lang == "es" ? *es : *fr;
}

const Chain& tn_en_sentence_chain() { return once([] { return build_tn_en_chain(true, tn_grammars("en")); }); }

const Chain& tn_lang_chain(std::string_view lang) {
    static const Chain* fr = new Chain(build_tn_chain("fr", tn_grammars("fr")));
    static const Chain* es = new Chain(build_tn_chain("es", tn_grammars("es")));
    static const Chain* de = new Chain(build_tn_chain("de", tn_grammars("de")));
    static const Chain* zh = new Chain(build_tn_chain("zh", tn_grammars("zh")));
    static const Chain* hi = new Chain(build_tn_chain("hi", tn_grammars("hi")));
    static const Chain* ja = new Chain(build_tn_chain("ja", tn_grammars("ja")));
    if (lang == "fr") return *fr;
    if (lang == "es") return *es;
    if (lang == "de") return *de;
    if (lang == "zh") return *zh;
    if (lang == "hi") return *hi;
    return *ja;
}

std::string itn_chain_en(std::string_view text, bool skip_lone_second) {
    return run_expression(itn_en_expression(false, skip_lone_second), text);
}

std::string itn_chain_en_with_options(std::string_view text, const ItnOptions& options) {
    return run_expression(itn_en_expression(options.early_cardinal, options.skip_lone_second), text);
}

namespace {

std::optional<std::string> text_of(std::optional<Answer> answer) {
    if (!answer) return std::nullopt;
    return std::move(answer->text);
}

Window window_of(std::string_view text) { return Window{text, split_white_space(text).size()}; }

} // namespace

std::optional<std::string> itn_chain_de(std::string_view text) { return text_of(run(itn_lang_chain("de"), window_of(text))); }
std::optional<std::string> itn_chain_es(std::string_view text) { return text_of(run(itn_lang_chain("es"), window_of(text))); }
std::optional<std::string> itn_chain_fr(std::string_view text) { return text_of(run(itn_lang_chain("fr"), window_of(text))); }

std::string decompose_nukta(std::string_view text) {
    static constexpr char32_t base[8] = {0x0915, 0x0916, 0x0917, 0x091C, 0x0921, 0x0922, 0x092B, 0x092F};
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = next_scalar(text, i);
        if (c >= 0x0958 && c <= 0x095F) {
            append_utf8(out, base[c - 0x0958]);
            append_utf8(out, 0x093C);
        } else {
            out.append(text.substr(at, i - at));
        }
    }
    return out;
}

std::string itn_chain_lang(std::string_view text, std::string_view lang) {
    const auto trimmed = trim(text);
    if (lang == "hi") return run_pipeline(pipeline("hi"), decompose_nukta(trimmed));
    if (lang == "ja") return itn_chain_ja(trimmed);
    return itn_chain_zh(trimmed);
}

std::string itn_chain_ja(std::string_view text) { return run_pipeline(pipeline("ja"), text); }
std::string itn_chain_zh(std::string_view text) { return run_pipeline(pipeline("zh"), text); }

std::string tn_chain_en(std::string_view text) {
    return run_expression(once([] { return build_tn_en_chain(false, tn_grammars("en")); }), text);
}

std::optional<Answer> tn_sentence_chain_en(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return run(tn_en_sentence_chain(), window_of(text));
}

std::string tn_chain_lang(std::string_view text, std::string_view lang) {
    if (lang == "fr" || lang == "es" || lang == "de" || lang == "zh") return run_expression(tn_lang_chain(lang), text);
    if (lang == "hi") return tn_chain_hi(text);
    if (lang == "ja") return tn_chain_ja(text);
    return tn_chain_en(text);
}

std::string tn_chain_hi(std::string_view text) { return run_expression(tn_lang_chain("hi"), text); }
std::string tn_chain_ja(std::string_view text) { return run_expression(tn_lang_chain("ja"), text); }

} // namespace textnorm::lib
