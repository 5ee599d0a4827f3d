#include "Brooksound/TTS/LuxTTS/LuxTtsTokenizer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "Brooksound/Models/DownloadHelpers.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

namespace {

const AppLogger& tokenizerLogger() {
    static const AppLogger logger("LuxTtsTokenizer");
    return logger;
}

bool isDecimalInteger(std::string_view text) {
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

} // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
    std::ifstream in(tokensFile, std::ios::binary);
    if (!in) throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": read error");
    if (!isValidUtf8(text)) throw LuxTtsError::tokenizerFailed("cannot read " + tokensFile.string() + ": not UTF-8 text");
    parse(text);
}

LuxTtsTokenizer LuxTtsTokenizer::fromText(std::string_view text) {
    LuxTtsTokenizer tokenizer;
    tokenizer.parse(text);
    return tokenizer;
}

void LuxTtsTokenizer::parse(std::string_view text) {
    for (const std::string& line : tts::splitDroppingEmpty(text, '\n')) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + line);
        const std::string idText = line.substr(tab + 1);
        auto id = isDecimalInteger(idText) ? tts::parseInteger(idText) : std::nullopt;
        if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + line);
        const std::string symbol = line.substr(0, tab);
        if (!tokenToId.emplace(symbol, *id).second) throw LuxTtsError::tokenizerFailed("duplicate token: " + symbol);
    }
    auto pad = tokenToId.find("_");
    if (pad == tokenToId.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::encode(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    std::set<std::string> missing;
    for (char32_t scalar : tts::scalars(phonemes)) {
        std::string symbol = tts::utf8(scalar);
        if (auto it = tokenToId.find(symbol); it != tokenToId.end()) {
            ids.push_back(it->second);
        } else {
            missing.insert(std::move(symbol));
        }
    }
    if (!missing.empty()) {
        tokenizerLogger().warning("Skipped OOV phoneme tokens: " +
                                  tts::joined(std::vector<std::string>(missing.begin(), missing.end()), " "));
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::encodeSymbols(const std::vector<std::string>& symbols) const {
    std::vector<std::int64_t> ids;
    for (const auto& symbol : symbols) {
        if (auto it = tokenToId.find(symbol); it != tokenToId.end()) ids.push_back(it->second);
    }
    return ids;
}

} // namespace brooksound
