#pragma once
// A loaded grammar as the rest of the library sees it: an opaque, read-only transducer.
#include <memory>

namespace textnorm::fst {

struct Grammar;
using GrammarPtr = std::shared_ptr<const Grammar>;

} // namespace textnorm::fst
