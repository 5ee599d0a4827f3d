#include "sets/sets.hpp"

namespace textnorm::grammars {

Fst passthrough_classify() { return classify_skeleton({}); }
Fst passthrough_verbalize() { return verbalizer({read_name()}); }

std::vector<BuiltGrammar> build_all() {
    // Languages without grammars of their own yet pass their words through; each gets its builder
    // here when its set is written.
    struct Language {
        const char* code;
        bool postprocess;
    };
    static constexpr Language languages[] = {{"de", false}, {"en", true},  {"es", false}, {"fr", false},
                                             {"hi", true},  {"ja", false}, {"zh", false}};
    std::vector<BuiltGrammar> grammars;
    for (const Language& l : languages) {
        const std::string code = l.code;
        grammars.push_back({code + "_classify.fst", passthrough_classify()});
        grammars.push_back({code + "_verbalize.fst", passthrough_verbalize()});
        if (l.postprocess) grammars.push_back({code + "_postprocess.fst", identity()});
    }
    return grammars;
}

} // namespace textnorm::grammars
