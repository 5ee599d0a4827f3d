#pragma once
// Class chains as data: a language's grammars in the order they are tried, each with the class it
// stands for and its priority, so that tests can build chains from fakes and a chain call can tell
// which class answered.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::lib {

enum class ClassId : std::uint8_t {
    user_rules,
    whitelist,
    spoken_punctuation,
    word, // spelled word (English), spelled letters (French)
    time,
    date,
    money,
    measure,
    decimal,
    telephone,
    electronic,
    fraction,
    ordinal,
    cardinal,       // with the plain number reader
    early_cardinal, // the cardinal class with the grouped number reader
    math,
    roman_numeral,
    address,
    range,
    scaled_number,
    rate,
    symbol,
};
const char* class_name(ClassId cls);

using Parser = std::function<std::optional<std::string>(std::string_view)>;
using Pass = std::function<std::string(std::string_view)>;

// What a step sees of the text it is offered.
struct Window {
    std::string_view text;
    std::size_t words = 1; // white-space separated words
};

struct Step {
    ClassId cls;
    std::uint8_t priority = 0;
    Parser parse;
    // Checked before parsing: a step that does not admit the window is skipped.
    bool (*admits)(const Window&) = nullptr;
    // Checked on an answer: an answer the step does not keep counts as none.
    bool (*keeps)(const Window&) = nullptr;
    // The parser itself when it is a plain function: called directly, since chains run for every
    // window of every sentence.
    std::optional<std::string> (*direct)(std::string_view) = nullptr;
};

struct Chain {
    std::vector<Step> steps;
};

struct Answer {
    std::string text;
    ClassId cls;
    std::uint8_t priority;
};

// The first step that answers, in order.
std::optional<Answer> run(const Chain& chain, const Window& window);
// An expression: the trimmed text through the chain, or the trimmed text when no step answers.
std::string run_expression(const Chain& chain, std::string_view text);

struct PassStep {
    ClassId cls;
    Pass pass;
};
using Pipeline = std::vector<PassStep>;
std::string run_pipeline(const Pipeline& pipeline, std::string_view text);

// The grammar of one class, looked up when a chain is built; tests hand in fakes.
using Resolver = std::function<Parser(ClassId)>;
using PassResolver = std::function<Pass(ClassId)>;

struct ItnOptions {
    std::optional<std::uint32_t> max_span; // window size; none means 16
    bool early_cardinal = false;
    bool skip_lone_second = false;
};

// "second" in any ASCII letter case, after trimming.
bool is_lone_second(std::string_view text);

// Chain builders. Language codes are the exact two-byte codes.
Chain build_itn_en_expression_chain(bool early_cardinal, bool skip_lone_second, const Resolver& resolve);
Chain build_itn_en_sentence_chain(bool early_cardinal, bool skip_lone_second, const Resolver& resolve);
Chain build_itn_chain(std::string_view lang, const Resolver& resolve);                  // "de", "es", "fr"
Pipeline build_itn_pipeline(std::string_view lang, const PassResolver& resolve);        // "hi", "ja", "zh"
Chain build_tn_en_chain(bool sentence, const Resolver& resolve);
Chain build_tn_chain(std::string_view lang, const Resolver& resolve);                   // the six others

// The library's own grammars by language and direction.
Resolver itn_grammars(std::string_view lang);
PassResolver itn_passes(std::string_view lang);
Resolver tn_grammars(std::string_view lang);

// The chains the library runs, built once.
std::string itn_chain_en(std::string_view text, bool skip_lone_second);
std::string itn_chain_en_with_options(std::string_view text, const ItnOptions& options);
std::optional<std::string> itn_chain_de(std::string_view text);
std::optional<std::string> itn_chain_es(std::string_view text);
std::optional<std::string> itn_chain_fr(std::string_view text);
std::string itn_chain_lang(std::string_view text, std::string_view lang); // "hi", "ja", "zh"
std::string itn_chain_ja(std::string_view text);
std::string itn_chain_zh(std::string_view text);
std::string tn_chain_en(std::string_view text);
std::optional<Answer> tn_sentence_chain_en(std::string_view text);
std::string tn_chain_lang(std::string_view text, std::string_view lang);
std::string tn_chain_hi(std::string_view text);
std::string tn_chain_ja(std::string_view text);

// Precomposed Devanagari nukta letters written as base letter and nukta sign.
std::string decompose_nukta(std::string_view text);

// Built chains for the sentence readers.
const Chain& itn_en_sentence_chain(bool early_cardinal, bool skip_lone_second);
const Chain& itn_lang_chain(std::string_view lang); // "de", "es", "fr"
const Chain& tn_en_sentence_chain();
const Chain& tn_lang_chain(std::string_view lang); // "fr", "es", "de", "zh", "hi", "ja"

} // namespace textnorm::lib
