#pragma once
// Fixture grammars for the grammar path's tests, built with the combinators or by hand.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fst/grammar_impl.hpp"
#include "lib/combinators.hpp"

namespace textnorm::test {

using grammars::Fst;

inline fst::GrammarPtr grammar(Fst fst) { return std::make_shared<fst::Grammar>(fst::Grammar{std::move(fst)}); }

// (from, input label, output label, weight, to); state 0 starts; `finals` end.
struct Arc {
    int from, in, out;
    float weight;
    int to;
};
inline Fst by_hand(const std::vector<Arc>& arcs, const std::vector<int>& finals) {
    Fst fst;
    int states = 1;
    for (const Arc& a : arcs) states = std::max({states, a.from + 1, a.to + 1});
    for (int f : finals) states = std::max(states, f + 1);
    for (int i = 0; i < states; ++i) fst.AddState();
    fst.SetStart(0);
    for (const Arc& a : arcs) fst.AddArc(a.from, ::fst::StdArc(a.in, a.out, a.weight, a.to));
    for (int f : finals) fst.SetFinal(f, 0.0f);
    return fst;
}

// One row of a search table: a grammar, a text, and the engine's expected output.
struct GrammarCase {
    const char* what;
    std::function<Fst()> grammar;
    std::string text;
    std::optional<std::string> expected;
};

} // namespace textnorm::test
