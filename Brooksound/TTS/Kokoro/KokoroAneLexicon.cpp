#include "Brooksound/TTS/Kokoro/KokoroAneLexicon.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"

namespace brooksound {

namespace {

std::map<std::string, std::string> joinedMap(const nlohmann::json& object, const char* member) {
    if (!object.is_object()) throw std::runtime_error(std::string("member \"") + member + "\" is not an object");
    std::map<std::string, std::string> out;
    for (const auto& [word, pieces] : object.items()) {
        if (!pieces.is_array())
            throw std::runtime_error(std::string("entry \"") + word + "\" of \"" + member + "\" is not an array");
        std::string joined;
        for (const auto& piece : pieces) {
            if (!piece.is_string())
                throw std::runtime_error(std::string("entry \"") + word + "\" of \"" + member + "\" holds a non-text piece");
            joined += piece.get_ref<const std::string&>();
        }
        out.emplace(word, std::move(joined));
    }
    return out;
}

} // namespace

KokoroAneLexicon KokoroAneLexicon::load(const std::filesystem::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("The file couldn't be opened because it doesn't exist or is not readable.");
        std::stringstream buffer;
        buffer << in.rdbuf();
        const nlohmann::json root = nlohmann::json::parse(buffer.str());
        if (!root.is_object()) throw std::runtime_error("the document is not an object");
        if (!root.contains("lower")) throw std::runtime_error("missing member \"lower\"");
        KokoroAneLexicon lexicon;
        lexicon.lower = joinedMap(root.at("lower"), "lower");
        if (root.contains("caseSensitive")) lexicon.caseSensitive = joinedMap(root.at("caseSensitive"), "caseSensitive");
        if (root.contains("hAspire")) {
            const auto& words = root.at("hAspire");
            if (!words.is_array()) throw std::runtime_error("member \"hAspire\" is not an array");
            for (const auto& word : words) {
                if (!word.is_string()) throw std::runtime_error("member \"hAspire\" holds a non-text word");
                lexicon.hAspireWords.insert(word.get<std::string>());
            }
        }
        return lexicon;
    } catch (const std::exception& e) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                    e.what());
    }
}

const KokoroAneLexicon& KokoroAneLexicon::empty() {
    static const KokoroAneLexicon none;
    return none;
}

} // namespace brooksound
