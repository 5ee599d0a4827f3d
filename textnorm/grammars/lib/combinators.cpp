#include "lib/combinators.hpp"

namespace textnorm::grammars {
namespace {

using ::fst::StdArc;
using StateId = StdArc::StateId;

Fst chain(std::string_view in, std::string_view out) {
    Fst fst;
    StateId state = fst.AddState();
    fst.SetStart(state);
    for (std::size_t i = 0; i < std::max(in.size(), out.size()); ++i) {
        const int il = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
        const int ol = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
        const StateId next = fst.AddState();
        fst.AddArc(state, StdArc(il, ol, StdArc::Weight::One(), next));
        state = next;
    }
    fst.SetFinal(state, StdArc::Weight::One());
    return fst;
}

void byte_range(Fst& fst, StateId from, int lo, int hi, StateId to) {
    for (int b = lo; b <= hi; ++b) fst.AddArc(from, StdArc(b, b, StdArc::Weight::One(), to));
}

} // namespace

bool is_space_byte(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

Fst accept(std::string_view text) { return chain(text, text); }
Fst cross(std::string_view in, std::string_view out) { return chain(in, out); }
Fst insert(std::string_view out) { return chain({}, out); }
Fst del(std::string_view in) { return chain(in, {}); }

Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Fst fst;
    const StateId root = fst.AddState();
    fst.SetStart(root);
    const StateId done = fst.AddState();
    fst.SetFinal(done, StdArc::Weight::One());
    // Inputs share their prefixes; each entry's output follows its last input byte.
    std::vector<std::vector<std::pair<int, StateId>>> children(2);
    for (const auto& [in, out] : pairs) {
        StateId state = root;
        for (unsigned char b : in) {
            StateId next = ::fst::kNoStateId;
            for (const auto& [label, child] : children[state])
                if (label == b) next = child;
            if (next == ::fst::kNoStateId) {
                next = fst.AddState();
                children.emplace_back();
                children[state].emplace_back(b, next);
                fst.AddArc(state, StdArc(b, 0, StdArc::Weight::One(), next));
            }
            state = next;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            const StateId next = i + 1 == out.size() ? done : fst.AddState();
            if (next != done) children.emplace_back();
            fst.AddArc(state, StdArc(0, static_cast<unsigned char>(out[i]), StdArc::Weight::One(), next));
            state = next;
        }
        if (out.empty()) fst.AddArc(state, StdArc(0, 0, StdArc::Weight::One(), done));
    }
    return fst;
}

Fst any_char(bool (*allow_lead)(unsigned char)) {
    Fst fst;
    const StateId start = fst.AddState(), end = fst.AddState();
    const StateId one = fst.AddState(), two = fst.AddState(), three = fst.AddState();
    const StateId e0 = fst.AddState(), ed = fst.AddState(), f0 = fst.AddState(), f4 = fst.AddState();
    fst.SetStart(start);
    fst.SetFinal(end, StdArc::Weight::One());
    const auto lead = [&](int lo, int hi, StateId to) {
        for (int b = lo; b <= hi; ++b)
            if (!allow_lead || allow_lead(static_cast<unsigned char>(b))) byte_range(fst, start, b, b, to);
    };
    lead(0x01, 0x7F, end);
    lead(0xC2, 0xDF, one);
    lead(0xE0, 0xE0, e0);
    lead(0xE1, 0xEC, two);
    lead(0xED, 0xED, ed);
    lead(0xEE, 0xEF, two);
    lead(0xF0, 0xF0, f0);
    lead(0xF1, 0xF3, three);
    lead(0xF4, 0xF4, f4);
    byte_range(fst, one, 0x80, 0xBF, end);
    byte_range(fst, two, 0x80, 0xBF, one);
    byte_range(fst, three, 0x80, 0xBF, two);
    byte_range(fst, e0, 0xA0, 0xBF, one);
    byte_range(fst, ed, 0x80, 0x9F, one);
    byte_range(fst, f0, 0x90, 0xBF, two);
    byte_range(fst, f4, 0x80, 0x8F, two);
    ::fst::Connect(&fst);
    return fst;
}

Fst union_of(std::vector<Fst> alternatives) {
    Fst result = std::move(alternatives.at(0));
    for (std::size_t i = 1; i < alternatives.size(); ++i) ::fst::Union(&result, alternatives[i]);
    return result;
}

Fst concat(std::vector<Fst> parts) {
    Fst result = std::move(parts.at(0));
    for (std::size_t i = 1; i < parts.size(); ++i) ::fst::Concat(&result, parts[i]);
    return result;
}

Fst closure(Fst fst) {
    ::fst::Closure(&fst, ::fst::CLOSURE_STAR);
    return fst;
}

Fst plus(Fst fst) {
    ::fst::Closure(&fst, ::fst::CLOSURE_PLUS);
    return fst;
}

Fst optional(Fst fst) { return union_of({std::move(fst), accept("")}); }

Fst weight(Fst fst, float cost) {
    for (StateId s = 0; s < fst.NumStates(); ++s) {
        if (fst.Final(s) != StdArc::Weight::Zero())
            fst.SetFinal(s, ::fst::Times(fst.Final(s), StdArc::Weight(cost)));
    }
    return fst;
}

Fst compose(const Fst& a, const Fst& b) {
    Fst left = a, right = b;
    ::fst::ArcSort(&left, ::fst::OLabelCompare<StdArc>());
    ::fst::ArcSort(&right, ::fst::ILabelCompare<StdArc>());
    Fst out;
    ::fst::Compose(left, right, &out);
    ::fst::Connect(&out);
    return out;
}

Fst finish(Fst fst) {
    ::fst::RmEpsilon(&fst);
    ::fst::Connect(&fst);
    ::fst::ArcSort(&fst, ::fst::ILabelCompare<StdArc>());
    return fst;
}

Fst tag_field(std::string_view key, Fst value) {
    return concat({insert(std::string(key) + ": \""), std::move(value), insert("\" ")});
}

Fst tag_class(std::string_view cls, Fst fields) {
    return concat({insert("tokens { " + std::string(cls) + " { "), std::move(fields), insert("preserve_order: true } }")});
}

Fst tag_name(Fst value) { return concat({insert("tokens { name: \""), std::move(value), insert("\" }")}); }

Fst read_field(std::string_view key, Fst value) {
    return concat({del(std::string(key) + ": \""), std::move(value), del("\" ")});
}

Fst read_class(std::string_view cls, Fst fields) {
    return concat({del(" " + std::string(cls) + " { "), std::move(fields), del("preserve_order: true  } ")});
}

Fst read_name() { return read_field("name", closure(any_char())); }

Fst verbalizer(std::vector<Fst> alternatives) {
    return finish(concat({del(" tokens { "), union_of(std::move(alternatives)), del(" } ")}));
}

Fst space_run() {
    std::vector<Fst> first, rest;
    for (int b = 1; b < 0x80; ++b) {
        if (!is_space_byte(static_cast<unsigned char>(b))) continue;
        const std::string byte(1, static_cast<char>(b));
        first.push_back(cross(byte, " "));
        rest.push_back(del(byte));
    }
    return concat({union_of(first), closure(union_of(rest))});
}

Fst classify_skeleton(std::vector<Fst> classes) {
    const auto not_space = [](unsigned char b) { return !is_space_byte(b); };
    const Fst space_run = grammars::space_run();
    // A name costs 1 per token, so any class block cheaper than that wins its span.
    std::vector<Fst> tokens{weight(tag_name(plus(any_char(not_space))), 1.0f)};
    for (auto& c : classes) tokens.push_back(std::move(c));
    const Fst token = union_of(std::move(tokens));
    return finish(union_of({concat({optional(space_run), token, closure(concat({space_run, token})), optional(space_run)}),
                            space_run}));
}

std::string unfit_for_embedding(const Fst& fst) {
    for (StateId s = 0; s < fst.NumStates(); ++s) {
        const float final_weight = fst.Final(s).Value();
        if (!(final_weight >= 0)) return "negative final weight at state " + std::to_string(s);
        for (::fst::ArcIterator<Fst> it(fst, s); !it.Done(); it.Next()) {
            const StdArc& arc = it.Value();
            if (!(arc.weight.Value() >= 0)) return "negative arc weight at state " + std::to_string(s);
            if (arc.ilabel < 0 || arc.ilabel > 255 || arc.olabel < 0 || arc.olabel > 255)
                return "label outside one byte at state " + std::to_string(s);
        }
    }
    return {};
}

Fst identity() { return finish(closure(any_char())); }

} // namespace textnorm::grammars
