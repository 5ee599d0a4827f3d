// The table rows this area runs: the number readers and the sentence readers' token handling.
#include "textnorm/TableHarness.hpp"

#include "itn/en/cardinal_reader.hpp"
#include "itn/fr/number_words.hpp"
#include "lib/sentence.hpp"
#include "lib/text.hpp"

namespace {

using namespace textnorm;

template <class Reader>
textnorm_tests::RowRunner reader(Reader read) {
    return [read](const std::string& input) -> std::optional<std::string> {
        auto value = read(input);
        if (!value) return std::nullopt;
        return to_decimal(*value);
    };
}

const bool registered = textnorm_tests::registerTableTests(
    TEXTNORM_TABLES_DIR,
    {
        {"itn_en", "cardinal", "reader", reader(itn::en::cardinal::words_to_number)},
        {"itn_en", "early_cardinal", "reader", reader(itn::en::cardinal::grouped_words_to_number)},
        {"itn_fr", "cardinal", "reader", reader(itn::fr::cardinal::words_to_number)},
        {"itn_en", "tokens", "sentence",
         [](const std::string& in) { return std::optional(lib::itn_sentence_en(in, 16, false, false)); }},
        {"tn_en", "tokens", "sentence", [](const std::string& in) { return std::optional(lib::tn_sentence_en(in, 16)); }},
    });

} // namespace
