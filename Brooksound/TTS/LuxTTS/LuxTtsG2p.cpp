#include "Brooksound/TTS/LuxTTS/LuxTtsG2p.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <zlib.h>

#include "Brooksound/Models/DownloadHelpers.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsEnglishNormalizer.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

namespace {

using Json = nlohmann::json;

const std::string kPrimary = "\u02C8";
const std::string kSecondary = "\u02CC";
const std::string kLinkingR = "\u0279";
const std::string kFlap = "\u027E";

const std::unordered_set<std::string>& vowels() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        for (char32_t c : tts::scalars("aeiou\u00E6\u0251\u0250\u0254\u0259\u025B\u025C\u026A\u028A\u028C\u0289"
                                       "\u0252\u025A\u1D7B")) {
            s.insert(tts::utf8(c));
        }
        return s;
    }();
    return set;
}
bool isVowel(const std::optional<std::string>& c) { return c && vowels().count(*c) > 0; }
bool isStressMark(std::string_view c) { return c == kPrimary || c == kSecondary; }

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read " + path.string());
    return bytes;
}

std::string inflateRaw(const std::string& compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: init");
    std::string out;
    std::vector<char> buffer(1 << 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Z_BUF_ERROR here means the stream ended before its last block.
            std::string reason = stream.msg ? stream.msg : (status == Z_BUF_ERROR ? "truncated stream" : zError(status));
            inflateEnd(&stream);
            throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + reason);
        }
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    return out;
}

std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (;;) {
        std::size_t at = text.find(separator, begin);
        pieces.emplace_back(text.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin));
        if (at == std::string_view::npos) break;
        begin = at + 1;
    }
    return pieces;
}

bool isObjectOf(const Json& value, bool (*valueShape)(const Json&)) {
    if (!value.is_object()) return false;
    for (const auto& [key, member] : value.items()) {
        if (!valueShape(member)) return false;
    }
    return true;
}
bool isString(const Json& v) { return v.is_string(); }
bool isStringArray(const Json& v) {
    if (!v.is_array()) return false;
    return std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}
bool isObject(const Json& v) { return v.is_object(); }
bool isStringObject(const Json& v) { return isObjectOf(v, isString); }

std::optional<std::string> optionalString(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> nonEmptyField(const std::vector<std::string>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index].empty()) return std::nullopt;
    return fields[index];
}

std::string replacingCurlyApostrophes(std::string_view word) {
    std::string out(word);
    const std::string curly = "\u2019";
    std::size_t at = 0;
    while ((at = out.find(curly, at)) != std::string::npos) {
        out.replace(at, curly.size(), "'");
        ++at;
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool lettersOnly(std::string_view word) {
    for (char32_t c : tts::scalars(word)) {
        if (!tts::isLetter(c)) return false;
    }
    return true;
}

bool isUpperCharacter(std::string_view character) {
    return !character.empty() && u_isUUppercase(UChar32(tts::firstScalar(character)));
}
bool isLowerCharacter(std::string_view character) {
    return !character.empty() && u_isULowercase(UChar32(tts::firstScalar(character)));
}

// The row form of a word for its place in the run; `unstressed` tells whether the unstressed branch chose it.
std::string rowForm(const LuxTtsG2p::Row& row, bool isLast, bool isStart, const std::optional<std::string>& next,
                    bool flagA, bool flagB, bool* unstressed = nullptr) {
    if (unstressed) *unstressed = false;
    const bool nextVowel = isVowel(next);
    if (isLast) return row.final ? *row.final : row.mid;
    if (row.unstr && !flagA && !flagB) {
        if (unstressed) *unstressed = true;
        if (row.vowel && nextVowel && !row.mid.empty()) {
            const auto midCharacters = tts::characters(row.mid);
            const std::string& c = midCharacters.back();
            const std::string midWithoutLast = row.mid.substr(0, row.mid.size() - c.size());
            if (*row.vowel == row.mid + kLinkingR && endsWith(*row.unstr, c)) return *row.unstr + kLinkingR;
            if (*row.vowel == midWithoutLast + kFlap && endsWith(*row.unstr, c)) {
                return row.unstr->substr(0, row.unstr->size() - c.size()) + kFlap;
            }
        }
        return *row.unstr;
    }
    if (flagA) return row.pause ? *row.pause : row.mid;
    if (next && *next == kLinkingR && row.rvar) return *row.rvar;
    if (nextVowel && row.vowel) return *row.vowel;
    if (isStart && row.start) return *row.start;
    return row.mid;
}

std::string contractionBase(const std::string& key) {
    if (key == "won't") return "will";
    if (key == "can't") return "can";
    if (key == "shan't") return "shall";
    if (endsWith(key, "n't")) return key.substr(0, key.size() - 3);
    if (endsWith(key, "'ll")) return "will";
    if (endsWith(key, "'ve")) return "have";
    if (endsWith(key, "'s")) return "is";
    return key;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Loading

LuxTtsG2p::LuxTtsG2p() {
    auto lexicon = resourceURL(lexiconResourceName, lexiconResourceExtension);
    auto rules = lexicon ? resourceURL(rulesResourceName, rulesResourceExtension) : std::nullopt;
    if (!lexicon || !rules) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    *this = load(*lexicon, *rules);
}

LuxTtsG2p LuxTtsG2p::load(const std::filesystem::path& lexiconPath, const std::filesystem::path& rulesPath) {
    LuxTtsG2p g2p{Empty{}};
    const std::string text = inflateRaw(readWholeFile(lexiconPath));
    if (!isValidUtf8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    g2p.entries.reserve(140000);
    for (const std::string& line : splitKeepingEmpty(text, '\n')) {
        if (line.empty()) continue;
        auto fields = splitKeepingEmpty(line, '\t');
        if (fields.size() < 2) continue;
        Row row;
        row.mid = fields[1];
        row.final = nonEmptyField(fields, 2);
        row.unstr = nonEmptyField(fields, 3);
        row.vowel = nonEmptyField(fields, 4);
        row.pause = nonEmptyField(fields, 5);
        row.start = nonEmptyField(fields, 6);
        row.rvar = nonEmptyField(fields, 7);
        g2p.entries.insert_or_assign(fields[0], std::move(row));
    }

    const Json rules = Json::parse(readWholeFile(rulesPath));
    if (!rules.is_object() || rules.empty() || !rules.contains("phrases") || !rules.contains("homographs") ||
        !rules.contains("flag_sets") || !rules.contains("letters") || !isObjectOf(rules["phrases"], isObject) ||
        !isObjectOf(rules["homographs"], isStringObject) || !isObjectOf(rules["flag_sets"], isStringArray) ||
        !isStringObject(rules["letters"])) {
        throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON");
    }
    for (const auto& [key, value] : rules["phrases"].items()) {
        PhraseEntry entry;
        entry.mid = optionalString(value, "mid");
        entry.midcap = optionalString(value, "midcap");
        entry.final = optionalString(value, "final");
        entry.vowel = optionalString(value, "vowel");
        entry.start = optionalString(value, "start");
        entry.startcap = optionalString(value, "startcap");
        entry.rvar = optionalString(value, "r");
        if (auto flags = value.find("flags"); flags != value.end() && isStringArray(*flags)) {
            for (const auto& flag : *flags) entry.atEndOnly = entry.atEndOnly || flag.get<std::string>() == "$atend";
        }
        entry.flagWords = tts::splitDroppingEmpty(key, ' ');
        g2p.maxPhraseLength = std::max<std::int64_t>(g2p.maxPhraseLength, std::int64_t(entry.flagWords.size()));
        g2p.phrases.insert_or_assign(key, std::move(entry));
    }
    for (const auto& [word, categories] : rules["homographs"].items()) {
        auto& slot = g2p.homographs[word];
        for (const auto& [category, pronunciation] : categories.items()) slot[category] = pronunciation.get<std::string>();
    }
    const Json& sets = rules["flag_sets"];
    auto fill = [&](const char* name, std::unordered_set<std::string>& into) {
        if (auto it = sets.find(name); it != sets.end()) {
            for (const auto& word : *it) into.insert(word.get<std::string>());
        }
    };
    fill("verbf", g2p.verbf);
    fill("verbsf", g2p.verbsf);
    fill("nounf", g2p.nounf);
    fill("pastf", g2p.pastf);
    fill("verbextend", g2p.verbextend);
    fill("pause", g2p.pauseWords);
    fill("brk", g2p.pauseWords);
    fill("allcaps", g2p.allcapsWords);
    fill("abbrev", g2p.allcapsWords);
    for (const auto& [letter, pronunciation] : rules["letters"].items()) g2p.letters[letter] = pronunciation.get<std::string>();
    return g2p;
}

// ---------------------------------------------------------------------------------------------------------------
// Text driver

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::tokenize(std::string_view text) {
    const auto s = tts::scalars(text);
    std::vector<RawToken> tokens;
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto asciiLetter = [](char32_t c) { return c <= 0x7F && tts::isLetter(c); };
    while (i < n) {
        const char32_t c = s[i];
        if (tts::isWhitespaceOrNewline(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (asciiLetter(c)) {
            while (end < n && (asciiLetter(s[end]) || s[end] == U'\'')) ++end;
        } else if (tts::isDecimalDigit(c)) {
            while (end < n && tts::isDecimalDigit(s[end])) ++end;
        }
        tokens.push_back({tts::utf8(std::vector<char32_t>(s.begin() + std::ptrdiff_t(i), s.begin() + std::ptrdiff_t(end))),
                          std::int64_t(i), std::int64_t(end)});
        i = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemize(std::string_view text) const { return convert(LuxTtsEnglishNormalizer::normalize(text)); }

std::string LuxTtsG2p::convert(std::string_view text) const {
    struct Segment {
        std::optional<Item> item;
        std::string punctuation;
        std::int64_t start = 0, end = 0;
    };
    const auto tokens = tokenize(text);
    auto startsWithLetter = [](const std::string& t) { return !t.empty() && tts::isLetter(tts::firstScalar(t)); };
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < tokens.size();) {
        const RawToken& token = tokens[i];
        const char32_t first = tts::firstScalar(token.text);
        if (!tts::isLetter(first) && !tts::isDecimalDigit(first)) {
            segments.push_back({std::nullopt, token.text, token.start, token.end});
            ++i;
            continue;
        }
        std::vector<std::string> parts{token.text};
        std::size_t j = i;
        if (tts::isLetter(first)) {
            while (j + 2 < tokens.size() && tokens[j + 1].text == "-" && tokens[j + 1].start == tokens[j].end &&
                   tokens[j + 2].start == tokens[j + 1].end && startsWithLetter(tokens[j + 2].text)) {
                parts.push_back(tokens[j + 2].text);
                j += 2;
            }
        }
        if (parts.size() >= 2) {
            segments.push_back({Item::hyph(std::move(parts)), {}, token.start, tokens[j].end});
        } else {
            segments.push_back({Item::word(token.text), {}, token.start, token.end});
        }
        i = j + 1;
    }

    static const std::string ellipsis = "\u2026";
    std::vector<Item> pending;
    std::vector<bool> flags;
    bool quoteFlag = false;
    std::string output;
    auto flush = [&] {
        if (!pending.empty()) {
            std::vector<std::string> kept;
            for (auto& piece : convertRun(pending, true, flags)) {
                if (!piece.empty()) kept.push_back(std::move(piece));
            }
            output += tts::joined(kept, " ");
        }
        pending.clear();
        flags.clear();
        quoteFlag = false;
    };
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& segment = segments[k];
        if (segment.item) {
            pending.push_back(*segment.item);
            flags.push_back(quoteFlag);
            quoteFlag = false;
            continue;
        }
        std::string t = segment.punctuation;
        if (t == "\u2014" || t == "\u2013") t = ";";
        const bool tight = k > 0 && k + 1 < segments.size() && segments[k - 1].end == segment.start &&
                           segments[k + 1].start == segment.end;
        const bool clause = t == "," || t == "." || t == "!" || t == "?" || t == ";" || t == ":" || t == ellipsis;
        if (clause) {
            if (tight && t == ".") {
                pending.push_back(Item::literal("d\u02C8\u0251\u02D0t"));
                flags.push_back(false);
            } else if (tight && t == "!") {
                pending.push_back(Item::literal("\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n"));
                flags.push_back(false);
            } else if (tight && t == ",") {
                // a comma between two touching words keeps them in one run
            } else if (tight && t == "?") {
                flush();
            } else {
                flush();
                if (t != ellipsis) {
                    output += t;
                    if (t == "," || t == ";" || t == ":") output += ' ';
                }
            }
            continue;
        }
        static const std::unordered_set<std::string> quoteLike = {"\"", "'", "(", ")", "[", "]", "\u00AB", "\u00BB"};
        if (quoteLike.count(t) && !pending.empty()) quoteFlag = true;
    }
    flush();

    std::size_t at;
    while ((at = output.find("  ")) != std::string::npos) {
        std::string collapsed;
        collapsed.reserve(output.size());
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (output[i] == ' ' && i + 1 < output.size() && output[i + 1] == ' ') {
                collapsed += ' ';
                ++i;
            } else {
                collapsed += output[i];
            }
        }
        output.swap(collapsed);
    }
    const auto first = output.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = output.find_last_not_of(" \t");
    return output.substr(first, last - first + 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Run conversion

std::vector<std::string> LuxTtsG2p::convertRun(const std::vector<Item>& items, bool clauseStart,
                                               const std::vector<bool>& quoteFlags) const {
    enum class UnitKind { phrase, word, hyph, literal };
    struct Unit {
        UnitKind kind;
        std::size_t first;
        std::size_t count;
        const PhraseEntry* phrase = nullptr;
    };
    const std::size_t n = items.size();
    auto quoted = [&](std::size_t i) { return i < quoteFlags.size() && quoteFlags[i]; };
    auto isWordItem = [&](std::size_t i) { return items[i].kind == Item::Kind::word; };

    std::vector<Unit> units;
    for (std::size_t i = 0; i < n;) {
        if (isWordItem(i)) {
            const std::size_t longest = std::min<std::size_t>(n - i, std::size_t(std::max<std::int64_t>(maxPhraseLength, 1)));
            const PhraseEntry* found = nullptr;
            std::size_t foundLength = 0;
            for (std::size_t length = longest; length >= 2 && !found; --length) {
                bool ok = true;
                std::string key;
                for (std::size_t k = i; k < i + length && ok; ++k) {
                    if (!isWordItem(k) || (k > i && quoted(k))) ok = false;
                    if (!key.empty()) key += ' ';
                    key += tts::lowercased(items[k].text);
                }
                if (!ok) continue;
                auto it = phrases.find(key);
                if (it == phrases.end()) continue;
                const PhraseEntry& e = it->second;
                const bool ends = i + length == n;
                const bool usable = e.mid || e.midcap || e.vowel || e.rvar || (e.final && ends) ||
                                    ((e.start || e.startcap) && i == 0 && clauseStart);
                const bool placeOk = !(e.atEndOnly && !e.mid) || ends || e.midcap || e.vowel || e.rvar;
                if (usable && placeOk) {
                    found = &e;
                    foundLength = length;
                }
            }
            if (found) {
                units.push_back({UnitKind::phrase, i, foundLength, found});
                i += foundLength;
                continue;
            }
        }
        const UnitKind kind = items[i].kind == Item::Kind::word   ? UnitKind::word
                              : items[i].kind == Item::Kind::hyph ? UnitKind::hyph
                                                                  : UnitKind::literal;
        units.push_back({kind, i, 1, nullptr});
        ++i;
    }

    // Forward pass: homograph hints and pause positions.
    std::vector<std::optional<std::string>> hints(units.size());
    std::vector<bool> pauseMarks(units.size(), false);
    int verb = 0, verbs = 0, noun = 0, past = 0;
    std::int64_t since = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        if (quoted(unit.first)) since = 0;
        if (unit.kind == UnitKind::word) {
            const std::string& word = items[unit.first].text;
            hints[u] = homographCategory(word, verb, verbs, noun, past);
            if (pauseWords.count(tts::lowercased(word)) && since >= 2 && unit.first != n - 1) {
                pauseMarks[u] = true;
                since = 0;
            }
        }
        for (std::size_t k = unit.first; k < unit.first + unit.count; ++k) {
            if (items[k].kind != Item::Kind::word) continue;
            const std::string key = tts::lowercased(replacingCurlyApostrophes(items[k].text));
            const bool lonelyI = key == "i" && items[k].text != "I";
            const std::string base = contractionBase(key);
            if (!lonelyI) {
                if (pastf.count(base)) {
                    verb = 0, noun = 0, past = 3;
                } else if (verbf.count(base)) {
                    verb = 2, verbs = 0, noun = 0;
                } else if (verbsf.count(base)) {
                    verbs = 2, verb = 0, noun = 0, past = 0;
                } else if (nounf.count(base)) {
                    noun = 2, verb = 0, verbs = 0, past = 0;
                }
            }
            if (lonelyI || !verbextend.count(base)) {
                for (int* counter : {&verb, &verbs, &noun, &past}) {
                    if (*counter > 0) --*counter;
                }
            }
        }
        if (!pauseMarks[u]) since += std::int64_t(unit.count);
    }

    // Backward pass: forms.
    std::vector<std::string> out(units.size());
    std::optional<std::string> next;
    bool pauseAfter = false, stressW = false, stressAll = false;
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit& unit = units[u];
        const bool isLast = unit.first + unit.count == n;
        const bool isStart = clauseStart && unit.first == 0;
        std::string result;
        bool unstressedBranch = false;
        switch (unit.kind) {
        case UnitKind::literal:
            result = items[unit.first].text;
            break;
        case UnitKind::hyph:
            result = pronounceWord(items[unit.first].parts, std::nullopt, isLast, isStart, next, pauseAfter, stressAll);
            break;
        case UnitKind::word: {
            const std::string& word = items[unit.first].text;
            if (spelledAsLetters(word)) {
                result = spellLetters(word);
                break;
            }
            if (hints[u]) {
                auto h = homographs.find(tts::lowercased(word));
                if (h != homographs.end()) {
                    if (auto c = h->second.find(*hints[u]); c != h->second.end()) {
                        result = c->second;
                        break;
                    }
                }
            }
            if (const Row* row = lookupRow(word)) {
                result = rowForm(*row, isLast, isStart, next, pauseAfter, stressW, &unstressedBranch);
            } else {
                result = pronounceFallback(word);
            }
            break;
        }
        case UnitKind::phrase: {
            const PhraseEntry& e = *unit.phrase;
            const bool cap = isUpperCharacter(tts::characters(items[unit.first].text).front());
            std::optional<std::string> chosen;
            if (isStart) chosen = (cap && e.startcap) ? e.startcap : e.start;
            if (!chosen && isLast) chosen = e.final;
            if (!chosen && !isLast && !pauseAfter && next) {
                if (*next == kLinkingR && e.rvar) {
                    chosen = e.rvar;
                } else if (isVowel(next) && e.vowel) {
                    chosen = e.vowel;
                }
            }
            if (!chosen && !isLast) chosen = (cap && e.midcap) ? e.midcap : e.mid;
            if (chosen) {
                result = *chosen;
            } else {
                std::vector<std::string> pieces;
                for (std::size_t k = unit.first; k < unit.first + unit.count; ++k) {
                    const Row* row = lookupRow(items[k].text);
                    if (!row) {
                        pieces.push_back(pronounceFallback(items[k].text));
                    } else if (isLast && k + 1 == unit.first + unit.count && row->final) {
                        pieces.push_back(*row->final);
                    } else {
                        pieces.push_back(row->mid);
                    }
                }
                result = tts::joined(pieces, " ");
            }
            break;
        }
        }
        const bool c = result.find(kPrimary) != std::string::npos;
        next = firstNonStressCharacter(result);
        if (unit.kind == UnitKind::word && unstressedBranch) {
            stressW = c;
        } else if (unit.kind == UnitKind::hyph) {
            stressW = stressAll || c;
        } else {
            stressW = stressW || c;
        }
        stressAll = stressAll || c;
        pauseAfter = pauseMarks[u] || quoted(unit.first);
        out[u] = std::move(result);
    }
    return out;
}

bool LuxTtsG2p::spelledAsLetters(std::string_view word) const {
    return tts::characters(word).size() >= 2 && tts::uppercased(word) == word && lettersOnly(word) &&
           !allcapsWords.count(tts::lowercased(word));
}

std::string LuxTtsG2p::pronounceWord(const std::vector<std::string>& parts, const std::optional<std::string>& hint,
                                     bool isLast, bool isStart, const std::optional<std::string>& next, bool flagA,
                                     bool flagB) const {
    const std::string word = tts::joined(parts, "-");
    if (const Row* row = lookupRow(word)) {
        if (spelledAsLetters(word)) return spellLetters(word);
        if (hint) {
            auto h = homographs.find(tts::lowercased(word));
            if (h != homographs.end()) {
                if (auto c = h->second.find(*hint); c != h->second.end()) return c->second;
            }
        }
        return rowForm(*row, isLast, isStart, next, flagA, flagB);
    }
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        if (k + 1 < parts.size()) {
            const Row* row = lookupRow(part);
            out += row ? row->mid : pronounceFallback(part);
            continue;
        }
        if (spelledAsLetters(part)) {
            out += spellLetters(part);
        } else if (const Row* row = lookupRow(part)) {
            out += rowForm(*row, isLast, false, next, flagA, flagB);
        } else {
            out += pronounceFallback(part);
        }
    }
    return out;
}

const LuxTtsG2p::Row* LuxTtsG2p::lookupRow(std::string_view word) const {
    const std::string straight = replacingCurlyApostrophes(word);
    if (auto it = entries.find(straight); it != entries.end()) return &it->second;
    if (auto it = entries.find(tts::lowercased(straight)); it != entries.end()) return &it->second;
    return nullptr;
}

std::string LuxTtsG2p::pronounceFallback(std::string_view word) const { return pronounceFallback(word, 0); }

std::string LuxTtsG2p::pronounceFallback(std::string_view word, int depth) const {
    const std::string w = tts::lowercased(replacingCurlyApostrophes(word));
    for (std::string_view ending : {std::string_view("'s"), std::string_view("s'")}) {
        if (endsWith(w, ending)) {
            if (const Row* row = lookupRow(std::string_view(w).substr(0, w.size() - ending.size()))) {
                return appendPluralS(row->mid);
            }
        }
    }
    if (endsWith(w, "s")) {
        if (const Row* row = lookupRow(std::string_view(w).substr(0, w.size() - 1))) return appendPluralS(row->mid);
    }
    if (tts::characters(word).size() > 1 && tts::uppercased(word) == word && word.find('\'') == std::string_view::npos) {
        return spellLetters(word);
    }
    const auto parts = splitAtCaseChanges(word);
    // The pieces of a split split no further; the depth bound only guards against a surprise.
    if (parts.size() < 2 || depth > 4) return spellLetters(word);
    std::vector<std::string> pieces;
    for (const std::string& part : parts) {
        const auto characters = tts::characters(part);
        if (characters.size() == 1 && lettersOnly(part)) {
            auto it = letters.find(tts::lowercased(part));
            pieces.push_back(placeStress(it == letters.end() ? "" : it->second, kPrimary));
        } else if (const Row* row = lookupRow(part)) {
            pieces.push_back(row->mid);
        } else {
            pieces.push_back(pronounceFallback(part, depth + 1));
        }
    }
    return tts::joined(pieces, " ");
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    std::vector<std::string> kept;
    for (const std::string& character : tts::characters(tts::lowercased(word))) {
        if (lettersOnly(character)) kept.push_back(character);
    }
    std::string out;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        auto it = letters.find(kept[k]);
        out += placeStress(it == letters.end() ? "" : it->second, k + 1 == kept.size() ? kPrimary : kSecondary);
    }
    return out;
}

std::string LuxTtsG2p::placeStress(std::string_view pronunciation, std::string_view mark) {
    std::vector<std::string> characters;
    for (auto& c : tts::characters(pronunciation)) {
        if (!isStressMark(c)) characters.push_back(std::move(c));
    }
    std::string out;
    bool placed = false;
    for (const auto& c : characters) {
        if (!placed && vowels().count(c)) {
            out += mark;
            placed = true;
        }
        out += c;
    }
    return placed ? out : std::string(mark) + out;
}

std::string LuxTtsG2p::appendPluralS(std::string_view pronunciation) {
    if (pronunciation.empty()) return "";
    static const std::unordered_set<std::string> sibilants = {"s", "z", "\u0283", "\u0292"};
    static const std::unordered_set<std::string> voiceless = {"p", "t", "k", "f", "\u03B8", "s", "\u0283"};
    const std::string last = tts::characters(pronunciation).back();
    std::string out(pronunciation);
    if (sibilants.count(last)) return out + "\u026Az";
    if (voiceless.count(last)) return out + "s";
    return out + "z";
}

std::optional<std::string> LuxTtsG2p::firstNonStressCharacter(std::string_view pronunciation) {
    for (auto& c : tts::characters(pronunciation)) {
        if (!isStressMark(c)) return c;
    }
    return std::nullopt;
}

std::vector<std::string> LuxTtsG2p::splitAtCaseChanges(std::string_view word) {
    const auto chars = tts::characters(word);
    const std::size_t n = chars.size();
    std::vector<std::string> pieces;
    auto emit = [&](std::string piece) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    };
    auto continues = [&](std::size_t k) { return k < n && (isLowerCharacter(chars[k]) || chars[k] == "'"); };
    std::size_t i = 0;
    while (i < n) {
        std::string current;
        if (isUpperCharacter(chars[i])) {
            std::size_t j = i;
            while (j < n && isUpperCharacter(chars[j])) ++j;
            if (!continues(j)) {
                std::string run;
                for (std::size_t k = i; k < j; ++k) run += chars[k];
                emit(std::move(run));
                i = j;
                continue;
            }
            std::string head;
            for (std::size_t k = i; k + 1 < j; ++k) head += chars[k];
            emit(std::move(head));
            current = chars[j - 1];
            i = j;
        } else {
            current = chars[i];
            ++i;
        }
        while (continues(i)) current += chars[i++];
        emit(std::move(current));
    }
    return pieces;
}

std::optional<std::string> LuxTtsG2p::homographCategory(std::string_view word, int verb, int verbs, int noun,
                                                        int past) {
    if (verb > 0) return "verb";
    if (verbs > 0 && endsWith(tts::lowercased(word), "s")) return "verb";
    if (past > 0) return "past";
    if (noun > 0) return "noun";
    return std::nullopt;
}

} // namespace brooksound
