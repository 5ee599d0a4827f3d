#include "Grammars.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "fst/embedded.hpp"
#include "fst/engine.hpp"
#include "fst/loader.hpp"
#include "lib/sentence.hpp"
#include "lib/text.hpp"
#include "textnorm.h"
#include "textnorm/TableHarness.hpp"

namespace textnorm_tests::de_es_fr_grammars {

using textnorm::lib::ClassId;

bool carried(std::string_view lang, ClassId cls) {
    switch (cls) {
    case ClassId::cardinal:
    case ClassId::date:
    case ClassId::decimal:
    case ClassId::ordinal: return true;
    case ClassId::money:
    case ClassId::measure:
    case ClassId::time:
    case ClassId::electronic:
    case ClassId::telephone: return lang != "fr";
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

std::string collapse(std::string_view text) {
    std::string out;
    for (const auto word : textnorm::split_white_space(text)) {
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

} // namespace textnorm_tests::de_es_fr_grammars
