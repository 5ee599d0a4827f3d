#include "Grammars.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "fst/embedded.hpp"
#include "fst/engine.hpp"
#include "fst/loader.hpp"
#include "lib/text.hpp"
#include "textnorm.h"
#include "textnorm/TableHarness.hpp"

namespace textnorm_tests::en_grammars {

const textnorm::fst::Grammar& embedded(std::string_view name) {
    static std::mutex mutex;
    static auto* loaded = new std::map<std::string, textnorm::fst::GrammarPtr, std::less<>>();
    std::lock_guard lock(mutex);
    if (auto found = loaded->find(name); found != loaded->end()) return *found->second;
    for (std::size_t i = 0; i < textnorm::fst::embedded_grammar_count; ++i) {
        const auto& g = textnorm::fst::embedded_grammars[i];
        if (name != g.name) continue;
        auto grammar = textnorm::fst::load_builtin_grammar(g.data, g.size);
        return *loaded->emplace(std::string(name), grammar).first->second;
    }
    std::abort();
}

std::optional<std::string> classify(std::string_view text) {
    return textnorm::fst::engine::run(embedded("en_classify.fst"), text);
}

std::optional<std::string> grammar_path(const std::string& text) {
    return takeResult(tn_fst_normalize_lang(text.c_str(), "en"));
}

std::optional<textnorm::lib::Answer> procedural(std::string_view text) {
    static const auto* chain =
        new textnorm::lib::Chain(textnorm::lib::build_tn_en_chain(false, textnorm::lib::tn_grammars("en")));
    const auto trimmed = textnorm::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return textnorm::lib::run(*chain, {trimmed, textnorm::split_white_space(trimmed).size()});
}

std::string collapse(std::string_view text) {
    std::string out;
    for (const auto word : textnorm::split_white_space(text)) {
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

} // namespace textnorm_tests::en_grammars
