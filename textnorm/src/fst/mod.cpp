#include "fst/mod.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "fst/driver.hpp"
#include "fst/embedded.hpp"
#include "fst/loader.hpp"

namespace textnorm::fst {
namespace {

// One slot per embedded grammar: filled once on first use, never changed or freed.
struct Slot {
    std::once_flag once;
    GrammarPtr grammar;
};

const Grammar& loaded(std::string_view name) {
    static std::array<Slot, 16> slots;
    for (std::size_t i = 0; i < embedded_grammar_count && i < slots.size(); ++i) {
        const EmbeddedGrammar& g = embedded_grammars[i];
        if (name != g.name) continue;
        std::call_once(slots[i].once, [&] { slots[i].grammar = load_builtin_grammar(g.data, g.size); });
        return *slots[i].grammar;
    }
    std::fprintf(stderr, "built-in grammar %.*s is missing\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
}

std::string normalize(std::string_view text, std::string_view lang, bool postprocess, std::string_view joiner) {
    const std::string prefix(lang);
    const Grammar& classify = loaded(prefix + "_classify.fst");
    const Grammar& verbalize = loaded(prefix + "_verbalize.fst");
    const Grammar* post = postprocess ? &loaded(prefix + "_postprocess.fst") : nullptr;
    return driver::apply_grammars(classify, verbalize, post, text, joiner);
}

} // namespace

std::optional<std::string> normalize_de(std::string_view text) { return normalize(text, "de", false, " "); }
std::optional<std::string> normalize_en(std::string_view text) { return normalize(text, "en", true, " "); }
std::optional<std::string> normalize_es(std::string_view text) { return normalize(text, "es", false, " "); }
std::optional<std::string> normalize_fr(std::string_view text) { return normalize(text, "fr", false, " "); }
std::optional<std::string> normalize_hi(std::string_view text) { return normalize(text, "hi", true, " "); }
std::optional<std::string> normalize_ja(std::string_view text) { return normalize(text, "ja", false, ""); }
std::optional<std::string> normalize_zh(std::string_view text) { return normalize(text, "zh", false, ""); }

} // namespace textnorm::fst
