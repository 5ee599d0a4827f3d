#include "sets/sets.hpp"

#include <functional>
#include <future>

#include "de.hpp"
#include "en.hpp"
#include "es.hpp"
#include "fr.hpp"
#include "hi.hpp"
#include "ja.hpp"
#include "zh.hpp"

namespace textnorm::grammars {

Fst passthrough_classify() { return classify_skeleton({}); }
Fst passthrough_verbalize() { return verbalizer({read_name()}); }

std::vector<BuiltGrammar> build_all() {
    // The sets are built side by side (each language on its own thread) and kept in this fixed order.
    struct Language {
        const char* code;
        std::function<std::vector<Fst>()> build;
    };
    const std::vector<Language> languages = {
        {"de", [] { return std::vector<Fst>{de::classify(), de::verbalize()}; }},
        {"en", [] { return std::vector<Fst>{en::classify(), en::verbalize(), en::postprocess()}; }},
        {"es", [] { return std::vector<Fst>{es::classify(), es::verbalize()}; }},
        {"fr", [] { return std::vector<Fst>{fr::classify(), fr::verbalize()}; }},
        {"hi", [] { return std::vector<Fst>{hi::classify(), hi::verbalize(), hi::postprocess()}; }},
        {"ja", [] { return std::vector<Fst>{ja::classify(), ja::verbalize()}; }},
        {"zh", [] { return std::vector<Fst>{zh::classify(), zh::verbalize()}; }},
    };
    std::vector<std::future<std::vector<Fst>>> built;
    for (const Language& l : languages) built.push_back(std::async(std::launch::async, l.build));
    static constexpr const char* roles[] = {"_classify.fst", "_verbalize.fst", "_postprocess.fst"};
    std::vector<BuiltGrammar> grammars;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        auto set = built[i].get();
        for (std::size_t r = 0; r < set.size(); ++r) grammars.push_back({std::string(languages[i].code) + roles[r], std::move(set[r])});
    }
    return grammars;
}

} // namespace textnorm::grammars
