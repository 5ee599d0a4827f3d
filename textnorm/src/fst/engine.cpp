#include "fst/engine.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "fst/grammar_impl.hpp"
#include "fst/utf8.hpp"

namespace textnorm::fst {

void prepare_library() {
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

namespace engine {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using StateId = StdArc::StateId;
using Matcher = ::fst::SortedMatcher<::fst::Fst<StdArc>>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

StdVectorFst text_acceptor(std::string_view text) {
    StdVectorFst acceptor;
    StateId state = acceptor.AddState();
    acceptor.SetStart(state);
    if (acceptor.Start() != state) fail("start state");
    for (unsigned char byte : text) {
        const StateId next = acceptor.AddState();
        acceptor.AddArc(state, StdArc(byte, byte, StdArc::Weight::One(), next));
        if (acceptor.NumArcs(state) != 1) fail("add transition");
        state = next;
    }
    acceptor.SetFinal(state, StdArc::Weight::One());
    if (acceptor.Final(state) != StdArc::Weight::One()) fail("final state");
    return acceptor;
}

bool failed(const StdVectorFst& fst) { return fst.Properties(::fst::kError, false) != 0; }

// Depth-first finish order, reversed: a topological order when the result is acyclic.
std::vector<StateId> visit_order(const StdVectorFst& fst, StateId start) {
    std::vector<char> visited(fst.NumStates(), 0);
    std::vector<StateId> order;
    std::vector<std::pair<StateId, bool>> stack{{start, false}};
    while (!stack.empty()) {
        const auto [state, finished] = stack.back();
        stack.pop_back();
        if (finished) {
            order.push_back(state);
            continue;
        }
        if (visited[state]) continue;
        visited[state] = 1;
        stack.emplace_back(state, true);
        for (::fst::ArcIterator<StdVectorFst> it(fst, state); !it.Done(); it.Next()) {
            if (!visited[it.Value().nextstate]) stack.emplace_back(it.Value().nextstate, false);
        }
    }
    return {order.rbegin(), order.rend()};
}

} // namespace

std::optional<std::string> run(const Grammar& grammar, std::string_view text) {
    prepare_library();
    const StdVectorFst acceptor = text_acceptor(text);

    // Composition only reads its operands: the loaded grammar is shared, never copied.
    ::fst::ComposeFstOptions<StdArc, Matcher, ::fst::SequenceComposeFilter<Matcher>> options;
    options.gc_limit = 0;
    const ::fst::ComposeFst<StdArc> lazy(acceptor, grammar.fst, options);
    StdVectorFst result(lazy);
    if (failed(result) || lazy.Properties(::fst::kError, false)) return std::nullopt;
    ::fst::Connect(&result);
    if (failed(result) || result.NumStates() == 0 || result.Start() == ::fst::kNoStateId) return std::nullopt;
    ::fst::RmEpsilon(&result);
    if (failed(result) || result.NumStates() == 0 || result.Start() == ::fst::kNoStateId) return std::nullopt;

    const auto count = static_cast<std::size_t>(result.NumStates());
    const StateId start = result.Start();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> distance(count, infinity);
    struct Back {
        StateId previous = ::fst::kNoStateId;
        int label = 0;
    };
    std::vector<Back> back(count);
    distance[start] = 0.0f;
    for (const StateId state : visit_order(result, start)) {
        if (distance[state] == infinity) continue;
        for (::fst::ArcIterator<StdVectorFst> it(result, state); !it.Done(); it.Next()) {
            const StdArc& arc = it.Value();
            const float d = distance[state] + arc.weight.Value();
            if (d < distance[arc.nextstate]) {
                distance[arc.nextstate] = d;
                back[arc.nextstate] = {state, arc.olabel};
            }
        }
    }

    StateId best = ::fst::kNoStateId;
    float best_total = infinity;
    for (StateId state = 0; state < static_cast<StateId>(count); ++state) {
        const float final_weight = result.Final(state).Value();
        if (final_weight == infinity) continue;
        const float total = distance[state] + final_weight;
        if (total < best_total) {
            best_total = total;
            best = state;
        }
    }
    if (best == ::fst::kNoStateId) return std::nullopt;

    // A negative input-free cycle could loop the back-pointers: no honest path is longer than the
    // number of states.
    std::string bytes;
    std::size_t steps = 0;
    for (StateId state = best; back[state].previous != ::fst::kNoStateId; state = back[state].previous) {
        if (++steps > count) return std::nullopt;
        if (back[state].label != 0) bytes.push_back(static_cast<char>(back[state].label));
    }
    std::reverse(bytes.begin(), bytes.end());
    std::string decoded = repair_utf8(bytes);
    if (decoded.empty()) return std::nullopt;
    return decoded;
}

} // namespace engine
} // namespace textnorm::fst
