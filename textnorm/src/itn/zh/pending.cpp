#include "itn/classes.hpp"

// The Chinese grammars are not built yet: until they are, every pass copies its text.
namespace textnorm::itn::zh {

std::string whitelist::parse(std::string_view text) { return std::string(text); }
std::string money::parse(std::string_view text) { return std::string(text); }
std::string fraction::parse(std::string_view text) { return std::string(text); }
std::string time::parse(std::string_view text) { return std::string(text); }
std::string decimal::parse(std::string_view text) { return std::string(text); }
std::string date::parse(std::string_view text) { return std::string(text); }
std::string ordinal::parse(std::string_view text) { return std::string(text); }
std::string cardinal::parse(std::string_view text) { return std::string(text); }

} // namespace textnorm::itn::zh
