#include "tn/classes.hpp"

// The Chinese written-to-spoken grammars are not built yet: until they are, every class declines.
namespace textnorm::tn::zh {

Answer whitelist::parse(std::string_view) { return std::nullopt; }
Answer money::parse(std::string_view) { return std::nullopt; }
Answer measure::parse(std::string_view) { return std::nullopt; }
Answer date::parse(std::string_view) { return std::nullopt; }
Answer time::parse(std::string_view) { return std::nullopt; }
Answer electronic::parse(std::string_view) { return std::nullopt; }
Answer telephone::parse(std::string_view) { return std::nullopt; }
Answer ordinal::parse(std::string_view) { return std::nullopt; }
Answer decimal::parse(std::string_view) { return std::nullopt; }
Answer cardinal::parse(std::string_view) { return std::nullopt; }

} // namespace textnorm::tn::zh
