#pragma once
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace brooksound {

// A pronunciation lexicon cache file ("fr_lexicon_cache.json", "es_lexicon_cache.json") in memory: each word's
// phoneme pieces joined without separator. The file is one JSON object: "lower" (required) and "caseSensitive"
// (optional), each word -> array of texts, and "hAspire" (optional), an array of words.
struct KokoroAneLexicon {
    std::map<std::string, std::string> lower;
    std::map<std::string, std::string> caseSensitive;
    std::set<std::string> hAspireWords;

    // Throws KokoroAneError::inputProcessingFailed ("Failed to load lexicon cache <file name>: <reason>") for a
    // missing or unreadable file, malformed JSON, a missing "lower" or a member of the wrong type.
    static KokoroAneLexicon load(const std::filesystem::path& file);
    static const KokoroAneLexicon& empty();
};

} // namespace brooksound
