#include "LexiconConverter.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

namespace luxtts_lexicon {

namespace {

// Our ARPAbet table (docs/LuxTtsLexicon.md). AH and ER differ stressed and unstressed.
const std::unordered_map<std::string, std::string>& vowels() {
    static const std::unordered_map<std::string, std::string> table = {
        {"AA", "ɑː"}, {"AE", "æ"}, {"AH", "ʌ"}, {"AO", "ɔː"}, {"AW", "aʊ"}, {"AY", "aɪ"}, {"EH", "ɛ"},
        {"ER", "ɜː"}, {"EY", "eɪ"}, {"IH", "ɪ"}, {"IY", "iː"}, {"OW", "oʊ"}, {"OY", "ɔɪ"}, {"UH", "ʊ"},
        {"UW", "uː"},
    };
    return table;
}

const std::unordered_map<std::string, std::string>& consonants() {
    static const std::unordered_map<std::string, std::string> table = {
        {"B", "b"}, {"CH", "tʃ"}, {"D", "d"}, {"DH", "ð"}, {"F", "f"}, {"G", "ɡ"}, {"HH", "h"}, {"JH", "dʒ"},
        {"K", "k"}, {"L", "l"}, {"M", "m"}, {"N", "n"}, {"NG", "ŋ"}, {"P", "p"}, {"R", "ɹ"}, {"S", "s"},
        {"SH", "ʃ"}, {"T", "t"}, {"TH", "θ"}, {"V", "v"}, {"W", "w"}, {"Y", "j"}, {"Z", "z"}, {"ZH", "ʒ"},
    };
    return table;
}

bool isWordKey(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && c != '\'') return false;
    }
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string rawDeflate(const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, uLong(bytes.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(out.size() - stream.avail_out);
    return out;
}

void writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
    const auto temporary = std::filesystem::path(file.string() + ".part");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, file);
}

} // namespace

std::optional<std::string> arpabetToIpa(std::string_view phones) {
    std::istringstream in{std::string(phones)};
    std::string phone, out;
    bool any = false;
    while (in >> phone) {
        any = true;
        char stress = 0;
        if (!phone.empty() && phone.back() >= '0' && phone.back() <= '2') {
            stress = phone.back();
            phone.pop_back();
        }
        if (auto v = vowels().find(phone); v != vowels().end()) {
            if (stress == '1') out += "ˈ";
            if (stress == '2') out += "ˌ";
            if (stress == '0' && phone == "AH") {
                out += "ə";
            } else if (stress == '0' && phone == "ER") {
                out += "ɚ";
            } else {
                out += v->second;
            }
        } else if (auto c = consonants().find(phone); c != consonants().end() && stress == 0) {
            out += c->second;
        } else {
            return std::nullopt;
        }
    }
    if (!any) return std::nullopt;
    return out;
}

Converted convert(std::istream& dictionary) {
    Converted converted;
    std::set<std::string> seen;
    std::map<std::string, std::string> letterFallback;
    std::string line;
    while (std::getline(dictionary, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.rfind(";;;", 0) == 0) continue;
        const auto gap = line.find(' ');
        if (gap == std::string::npos) continue;
        std::string word = line.substr(0, gap);
        const std::string phones = line.substr(gap + 1);
        bool alternate = false;
        if (const auto paren = word.find('('); paren != std::string::npos && word.back() == ')') {
            word = word.substr(0, paren);
            alternate = true;
        }
        if (!isWordKey(word)) {
            if (!alternate) ++converted.skipped;
            continue;
        }
        const auto ipa = arpabetToIpa(phones);
        if (!ipa) continue;
        const std::string key = lower(word);
        // Letter names are the stressed reading of a single letter ("A" is first the article, then "EY1").
        if (key.size() == 1 && key[0] != '\'') {
            if (!converted.letters.count(key) && phones.find('1') != std::string::npos) converted.letters[key] = *ipa;
            if (!letterFallback.count(key)) letterFallback[key] = *ipa;
        }
        if (alternate || !seen.insert(key).second) continue;
        converted.lexiconText += key + "\t" + *ipa + "\n";
    }
    for (const auto& [letter, ipa] : letterFallback) converted.letters.emplace(letter, ipa);
    return converted;
}

void writeResources(const Converted& converted, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    writeAtomically(folder / "luxtts_en_us_lexicon.tsv.zz", rawDeflate(converted.lexiconText));
    nlohmann::json rules = {{"phrases", nlohmann::json::object()},
                            {"homographs", nlohmann::json::object()},
                            {"flag_sets", nlohmann::json::object()},
                            {"letters", converted.letters}};
    writeAtomically(folder / "luxtts_en_us_g2p_aux.json", rules.dump(1) + "\n");
}

} // namespace luxtts_lexicon
