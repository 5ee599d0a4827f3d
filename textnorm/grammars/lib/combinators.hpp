#pragma once
// Combinators every grammar source is written in: byte-label transducers (label 0 is epsilon, every
// other label one byte of UTF-8) over the tropical semiring.
#include <fst/fstlib.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm::grammars {

using Fst = ::fst::StdVectorFst;

Fst accept(std::string_view text);
Fst cross(std::string_view in, std::string_view out);
Fst insert(std::string_view out);
Fst del(std::string_view in);
// Input-to-output pairs as one trie-shaped transducer.
Fst string_map(const std::vector<std::pair<std::string, std::string>>& pairs);
// Any one well-formed UTF-8 character whose first byte `allow_lead` admits, read as itself.
Fst any_char(bool (*allow_lead)(unsigned char) = nullptr);

Fst union_of(std::vector<Fst> alternatives);
Fst concat(std::vector<Fst> parts);
Fst closure(Fst fst);      // zero or more
Fst plus(Fst fst);         // one or more
Fst optional(Fst fst);
Fst weight(Fst fst, float cost); // the cost is added to every path
Fst compose(const Fst& a, const Fst& b);
// Epsilon removal and input-label arc sorting: what every built grammar goes through last.
Fst finish(Fst fst);

// Tag emitters (classify side): `key: "value" ` and `<class> { fields preserve_order: true }` as a
// whole `tokens { … }` entry.
Fst tag_field(std::string_view key, Fst value);
Fst tag_class(std::string_view cls, Fst fields);
Fst tag_name(Fst value);

// Verbalizer side: reads the driver's serialization of the same shapes.
Fst read_field(std::string_view key, Fst value);
Fst read_class(std::string_view cls, Fst fields);
Fst read_name();
// A whole verbalize grammar: " tokens { <one of the alternatives> } ".
Fst verbalizer(std::vector<Fst> alternatives);

// A run of ASCII white space as one space.
Fst space_run();

// Classify skeleton: runs of non-space characters become name tokens, class blocks win by strictly
// lower cost, white space becomes one space.
Fst classify_skeleton(std::vector<Fst> classes);
// Any text as itself.
Fst identity();

bool is_space_byte(unsigned char b);

// Why a grammar cannot be carried (a negative or undefined weight, a label outside one byte), or
// empty when it can: the engine's single relaxation pass needs no negative input-free cycle.
std::string unfit_for_embedding(const Fst& fst);

} // namespace textnorm::grammars
