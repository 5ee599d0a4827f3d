#include "tn/classes.hpp"

// The English written-to-spoken grammars are not built yet: until they are, every class declines.
namespace textnorm::tn::en {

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
Answer math::parse(std::string_view) { return std::nullopt; }
Answer roman_numeral::parse(std::string_view) { return std::nullopt; }
Answer address::parse(std::string_view) { return std::nullopt; }
Answer fraction::parse(std::string_view) { return std::nullopt; }
Answer range::parse(std::string_view) { return std::nullopt; }
Answer scaled_number::parse(std::string_view) { return std::nullopt; }
Answer rate::parse(std::string_view) { return std::nullopt; }
Answer symbol::parse(std::string_view) { return std::nullopt; }

} // namespace textnorm::tn::en
