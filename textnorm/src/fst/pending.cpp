#include "fst/mod.hpp"

// The built-in grammars are not built yet: until they are, the grammar path gives no text, and the
// speech front ends keep their own.
namespace textnorm::fst {

std::optional<std::string> normalize_de(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_en(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_es(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_fr(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_hi(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_ja(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_zh(std::string_view) { return std::nullopt; }

} // namespace textnorm::fst
