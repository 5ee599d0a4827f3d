#include "GrammarSets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "fst/embedded.hpp"
#include "fst/engine.hpp"
#include "fst/loader.hpp"
#include "fst/mod.hpp"
#include "lib/sentence.hpp"
#include "lib/text.hpp"
#include "textnorm.h"
#include "textnorm/TableHarness.hpp"

namespace textnorm_tests::grammar_sets {

using textnorm::lib::ClassId;

bool carried(std::string_view lang, ClassId cls) {
    switch (cls) {
    case ClassId::cardinal:
    case ClassId::date:
    case ClassId::decimal:
    case ClassId::ordinal: return true;
    case ClassId::time: return lang != "fr";
    case ClassId::money:
    case ClassId::measure: return lang != "fr" && lang != "ja";
    case ClassId::electronic:
    case ClassId::telephone: return lang != "fr" && lang != "ja" && lang != "zh";
    default: return false;
    }
}

namespace {

const textnorm::fst::Grammar& embedded(const std::string& name) {
    static std::mutex mutex;
    static auto* loaded = new std::map<std::string, textnorm::fst::GrammarPtr, std::less<>>();
    std::lock_guard lock(mutex);
    if (auto found = loaded->find(name); found != loaded->end()) return *found->second;
    for (std::size_t i = 0; i < textnorm::fst::embedded_grammar_count; ++i) {
        const auto& g = textnorm::fst::embedded_grammars[i];
        if (name != g.name) continue;
        return *loaded->emplace(name, textnorm::fst::load_builtin_grammar(g.data, g.size)).first->second;
    }
    std::abort();
}

// The language's chain with every class kept; answers of classes the grammars do not carry are
// dropped and noted.
struct Watched {
    textnorm::lib::Chain chain;
    bool foreign = false;
};

Watched& watched(std::string_view lang) {
    static std::mutex mutex;
    static auto* chains = new std::map<std::string, Watched*, std::less<>>();
    std::lock_guard lock(mutex);
    if (auto found = chains->find(lang); found != chains->end()) return *found->second;
    auto* w = new Watched{textnorm::lib::build_tn_chain(lang, textnorm::lib::tn_grammars(lang))};
    for (auto& step : w->chain.steps) {
        auto parse = step.direct ? textnorm::lib::Parser(step.direct) : step.parse;
        const bool kept = carried(lang, step.cls);
        step.direct = nullptr;
        step.parse = [w, parse, kept](std::string_view text) -> std::optional<std::string> {
            auto answer = parse(text);
            if (answer && !kept) {
                w->foreign = true;
                return std::nullopt;
            }
            return answer;
        };
    }
    return *chains->emplace(std::string(lang), w).first->second;
}

} // namespace

std::optional<std::string> classify(std::string_view lang, std::string_view text) {
    return textnorm::fst::engine::run(embedded(std::string(lang) + "_classify.fst"), text);
}

std::optional<std::string> grammar_path(const std::string& text, const std::string& lang) {
    return takeResult(tn_fst_normalize_lang(text.c_str(), lang.c_str()));
}

std::optional<textnorm::lib::Answer> procedural(std::string_view lang, std::string_view text) {
    const auto trimmed = textnorm::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return textnorm::lib::run(textnorm::lib::tn_lang_chain(lang), {trimmed, textnorm::split_white_space(trimmed).size()});
}

std::optional<std::string> carried_sentence(std::string_view lang, std::string_view text) {
    Watched& w = watched(lang);
    w.foreign = false;
    std::string out = textnorm::lib::search(textnorm::lib::tokenize(text), 16, w.chain);
    if (w.foreign) return std::nullopt;
    return out;
}

namespace {

bool brings_back_unmended(const TableRow& row, const std::string& sentence) {
    static const std::string mark = "unmended reading ";
    if (row.note.rfind(mark, 0) != 0) return false;
    const std::string old = row.note.substr(mark.size(), row.note.find(':') - mark.size());
    return sentence.find(old) != std::string::npos;
}

} // namespace

Conformance check_table(const std::string& lang) {
    std::string path = TEXTNORM_TABLES_DIR;
    path.append("/tn_").append(lang).append(".tsv");
    const auto rows = readTable(path);
    Conformance result;
    result.rows = rows.size();
    std::ostringstream mismatches;
    for (const auto& row : rows) {
        const auto answer = procedural(lang, row.input);
        std::string expected;
        if (!answer) {
            const auto sentence = carried_sentence(lang, row.input);
            if (!sentence || brings_back_unmended(row, *sentence)) continue;
            expected = *sentence;
        } else if (carried(lang, answer->cls)) {
            expected = answer->text;
        } else {
            continue;
        }
        ++result.compared;
        const auto got = grammar_path(row.input, lang);
        if (got && collapse(*got) == collapse(expected)) continue;
        ++result.failed;
        mismatches << "line " << row.line << " [" << (answer ? textnorm::lib::class_name(answer->cls) : "unchanged")
                   << "] \"" << row.input << "\"\n  expected: \"" << collapse(expected) << "\"\n  grammar:  \""
                   << (got ? *got : "<null>") << "\"\n  tags:     " << classify(lang, row.input).value_or("<none>") << "\n";
    }
    result.mismatches = mismatches.str();
    return result;
}

void expect_sentences(const std::vector<Sentence>& sentences) {
    for (const auto& s : sentences)
        EXPECT_EQ(grammar_path(s.input, s.lang), s.expected) << s.input << "\n" << classify(s.lang, s.input).value_or("<none>");
}

void expect_first_call_loads(std::optional<std::string> (*normalize)(std::string_view), std::size_t count) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            const bool first = normalize("1 2").has_value() && textnorm::fst::grammars_decompressed() == count;
            const bool again = normalize("3").has_value() && textnorm::fst::grammars_decompressed() == count;
            if (!first || !again) std::fprintf(stderr, "loaded %zu grammars\n", textnorm::fst::grammars_decompressed());
            std::exit(first && again ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string collapse(std::string_view text) {
    std::string out;
    for (const auto word : textnorm::split_white_space(text)) {
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

} // namespace textnorm_tests::grammar_sets
