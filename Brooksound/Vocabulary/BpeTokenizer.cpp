#include "Brooksound/Vocabulary/BpeTokenizer.hpp"

#include <fstream>
#include <optional>
#include <system_error>
#include <limits>
#include <sstream>
#include <nlohmann/json.hpp>

#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace fs = std::filesystem;

namespace brooksound {

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
    return {Kind::fileNotFound, file.string(), "tokenizer.json not found at " + file.string()};
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& detail) {
    return {Kind::invalidJSON, detail, "Invalid JSON: " + detail};
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& path) {
    return {Kind::missingField, path, "Missing required field: " + path};
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return {Kind::unsupportedTokenizerType, type, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."};
}

namespace {
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Could not read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "Could not read " + file.string());
    return s.str();
}

// "a b c" -> ("a", "b c"); leading spaces skipped; fewer than two parts -> none.
std::optional<std::pair<std::string, std::string>> splitMerge(const std::string& entry) {
    size_t start = entry.find_first_not_of(' ');
    if (start == std::string::npos) return std::nullopt;
    size_t space = entry.find(' ', start);
    if (space == std::string::npos) return std::nullopt;
    std::string right = entry.substr(space + 1);
    if (right.empty()) return std::nullopt;
    return std::make_pair(entry.substr(start, space - start), right);
}
} // namespace

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path& directory) {
    const fs::path file = directory / "tokenizer.json";
    if (!fs::exists(file)) throw Error::fileNotFound(file);
    const nlohmann::json doc = nlohmann::json::parse(readFile(file));
    if (!doc.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    auto model = doc.find("model");
    if (model == doc.end() || !model->is_object()) throw Error::missingField("model");
    auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    auto tokenizer = std::make_shared<BpeTokenizer>();
    auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
    for (const auto& [piece, id] : vocab->items()) {
        if (!id.is_number_integer()) throw Error::missingField("model.vocab");
        // Pieces are matched in composed form: canonically equivalent spellings are one key.
        tokenizer->vocab_[VocabularyText::nfc(piece)] = id.get<int64_t>();
    }
    auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    for (const auto& entry : *merges)
        if (!entry.is_string()) throw Error::missingField("model.merges");
    for (const auto& entry : *merges) {
        auto pair = splitMerge(entry.get<std::string>());
        if (!pair) continue;
        pair->first = VocabularyText::nfc(pair->first);
        pair->second = VocabularyText::nfc(pair->second);
        tokenizer->ranks_.try_emplace(*pair, tokenizer->merges_.size());
        tokenizer->merges_.push_back(std::move(*pair));
    }
    auto added = doc.find("added_tokens");
    if (added != doc.end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (!entry.is_object()) continue;
            auto content = entry.find("content");
            auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer())
                continue;
            tokenizer->addedTokens_[VocabularyText::nfc(content->get<std::string>())] = id->get<int64_t>();
        }
    }
    return tokenizer;
}

int64_t BpeTokenizer::idOf(const std::string& piece) const {
    if (auto it = addedTokens_.find(piece); it != addedTokens_.end()) return it->second;
    if (auto it = vocab_.find(piece); it != vocab_.end()) return it->second;
    if (auto it = addedTokens_.find("<unk>"); it != addedTokens_.end()) return it->second;
    if (auto it = vocab_.find("<unk>"); it != vocab_.end()) return it->second;
    return 0;
}

std::vector<int64_t> BpeTokenizer::encode(const std::string& text, bool addPrefixSpace) const {
    std::string prepared = VocabularyText::nfkc(VocabularyText::lowercased(text));
    std::string marked;
    for (char c : prepared) {
        if (c == ' ') marked += marker;
        else marked += c;
    }
    if (addPrefixSpace) marked.insert(0, marker);
    std::vector<std::string> pieces = VocabularyText::characters(marked);
    while (pieces.size() >= 2) {
        size_t bestRank = std::numeric_limits<size_t>::max();
        std::pair<std::string, std::string> best;
        for (size_t i = 0; i + 1 < pieces.size(); ++i) {
            auto key = std::make_pair(pieces[i], pieces[i + 1]);
            auto it = ranks_.find(key);
            if (it != ranks_.end() && it->second < bestRank) {
                bestRank = it->second;
                best = std::move(key);
            }
        }
        if (bestRank == std::numeric_limits<size_t>::max()) break;
        std::vector<std::string> next;
        next.reserve(pieces.size());
        for (size_t i = 0; i < pieces.size();) {
            if (i + 1 < pieces.size() && pieces[i] == best.first && pieces[i + 1] == best.second) {
                next.push_back(pieces[i] + pieces[i + 1]);
                i += 2;
            } else {
                next.push_back(std::move(pieces[i]));
                ++i;
            }
        }
        pieces = std::move(next);
    }
    std::vector<int64_t> ids;
    ids.reserve(pieces.size());
    for (const auto& piece : pieces) ids.push_back(idOf(piece));
    return ids;
}

} // namespace brooksound
