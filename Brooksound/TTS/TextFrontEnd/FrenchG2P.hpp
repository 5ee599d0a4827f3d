#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneLexicon.hpp"
#include "Brooksound/TTS/TextFrontEnd/FrenchPhonology.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

class MultilingualG2PModel;

// The French text front end: lexicon words first, every other plain word sent once to the fallback and its
// answer (or its absence) cached for the life of the instance.
class FrenchG2P : public quill::Actor {
public:
    using Fallback = std::function<asio::awaitable<std::optional<std::string>>(std::string word)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

    // Throws only what the fallback throws.
    asio::awaitable<std::string> phonemize(std::string text);

    // A fallback that runs the multilingual model for French and joins its characters.
    static Fallback multilingualFallback(MultilingualG2PModel& model);

    // The cached fallback answers (an empty text records an absent answer).
    asio::awaitable<std::map<std::string, std::string>> fallbackCache();

private:
    asio::awaitable<std::string> phonemizeOnActor(std::string text);
    bool isKnown(const std::string& word) const;

    KokoroAneLexicon lexicon_;
    Fallback fallback_;
    std::map<std::string, std::string> fallbackCache_;
};

} // namespace brooksound
