#include "Brooksound/TTS/Kokoro/KokoroAneVocab.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"

namespace brooksound {

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw KokoroAneError::vocabMissing(file);
    const nlohmann::json document = nlohmann::json::parse(mandarin::readFileBytes(file));
    if (!document.is_object()) throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
    KokoroAneVocab vocab;
    for (const auto& [key, value] : document.items()) {
        if (tts::characters(key).size() != 1) continue;
        if (value.is_number_unsigned()) {
            const auto id = value.get<std::uint64_t>();
            if (id > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
                throw KokoroAneError::vocabParseFailed(file, "id of '" + key + "' is outside the 32-bit range");
            }
            vocab.map[key] = std::int32_t(id);
        } else if (value.is_number_integer()) {
            const auto id = value.get<std::int64_t>();
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
                throw KokoroAneError::vocabParseFailed(file, "id of '" + key + "' is outside the 32-bit range");
            }
            vocab.map[key] = std::int32_t(id);
        }
    }
    return vocab;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const std::vector<char32_t> scalars = tts::scalars(phonemes);
    if (scalars.size() > std::size_t(KokoroAneConstants::maxPhonemeLength)) {
        throw KokoroAneError::phonemeSequenceTooLong(int(scalars.size()));
    }
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(KokoroAneConstants::startTokenId);
    for (char32_t s : scalars) {
        const auto hit = map.find(tts::utf8(s));
        if (hit != map.end()) ids.push_back(hit->second);
    }
    ids.push_back(KokoroAneConstants::endTokenId);
    return ids;
}

} // namespace brooksound
