#include "sets/sets.hpp"

#include "en.hpp"

namespace textnorm::grammars {

Fst passthrough_classify() { return classify_skeleton({}); }
Fst passthrough_verbalize() { return verbalizer({read_name()}); }

std::vector<BuiltGrammar> build_all() {
    // Languages without grammars of their own yet pass their words through; each gets its builder
    // here when its set is written (English has its own).
    struct Language {
        const char* code;
        bool postprocess;
    };
    static constexpr Language languages[] = {{"de", false}, {"en", true},  {"es", false}, {"fr", false},
                                             {"hi", true},  {"ja", false}, {"zh", false}};
    std::vector<BuiltGrammar> grammars;
    for (const Language& l : languages) {
        const std::string code = l.code;
        if (code == "en") {
            grammars.push_back({"en_classify.fst", en::classify()});
            grammars.push_back({"en_verbalize.fst", en::verbalize()});
            grammars.push_back({"en_postprocess.fst", en::postprocess()});
            continue;
        }
        grammars.push_back({code + "_classify.fst", passthrough_classify()});
        grammars.push_back({code + "_verbalize.fst", passthrough_verbalize()});
        if (l.postprocess) grammars.push_back({code + "_postprocess.fst", identity()});
    }
    return grammars;
}

} // namespace textnorm::grammars
