#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "Brooksound/TTS/LuxTTS/LuxTtsG2p.hpp"

namespace lux_testing {

// Raw DEFLATE (no zlib header or trailer), as the shipped lexicon is stored.
void writeRawDeflate(const std::filesystem::path& path, const std::string& bytes);
void writeText(const std::filesystem::path& path, const std::string& text);
// An empty rule object with the four required members.
nlohmann::json emptyRules();
// Writes "lexicon.tsv.zz" and "rules.json" into the folder and loads them.
brooksound::LuxTtsG2p loadG2p(const std::filesystem::path& folder, const std::string& lexiconText,
                              const nlohmann::json& rules);

} // namespace lux_testing
