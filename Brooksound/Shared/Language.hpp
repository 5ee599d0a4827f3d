#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brooksound {

enum class Script { latin, cyrillic, greek };

// Languages of the multilingual recognizer, by their codes.
enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish, finnish, hungarian,
    estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian, croatian, bosnian, russian, ukrainian,
    belarusian, bulgarian, serbian, greek
};

std::string_view languageCode(Language language);
std::optional<Language> languageFromCode(std::string_view code);
Script languageScript(Language language);
const std::vector<Language>& allLanguages();

bool scriptAccepts(Script script, char32_t scalar);

struct ScriptTokenChoice {
    int tokenId;
    float probability;
};

// Picks the best of the top-k tokens whose piece is written in the script; the probability is the
// softmax over all k logits.
std::optional<ScriptTokenChoice> selectTopKTokenForScript(const std::vector<int>& topKIds,
                                                          const std::vector<float>& topKLogits,
                                                          const std::unordered_map<int, std::string>& vocabulary,
                                                          Script script);

} // namespace brooksound
