#pragma once
// The built-in grammar path of written-to-spoken normalization, one entry per language.
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::fst {

std::optional<std::string> normalize_de(std::string_view text);
std::optional<std::string> normalize_en(std::string_view text);
std::optional<std::string> normalize_es(std::string_view text);
std::optional<std::string> normalize_fr(std::string_view text);
std::optional<std::string> normalize_hi(std::string_view text);
std::optional<std::string> normalize_ja(std::string_view text);
std::optional<std::string> normalize_zh(std::string_view text);

} // namespace textnorm::fst
