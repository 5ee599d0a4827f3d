#include "Brooksound/TTS/TextFrontEnd/JapaneseCutlet.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"

namespace brooksound::JapaneseCutlet {

namespace {

const std::unordered_map<std::string, std::string>& kanaPhonemeTable() {
    static const std::unordered_map<std::string, std::string> table{
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"},
        {"ぇ", "e"}, {"え", "e"}, {"ぉ", "o"}, {"お", "o"}, {"か", "ka"}, {"が", "ɡa"},
        {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"}, {"ぐ", "ɡɯ"}, {"け", "ke"}, {"げ", "ɡe"},
        {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"}, {"し", "ɕi"}, {"じ", "ʥi"},
        {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"}, {"ぞ", "ʣo"},
        {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"},
        {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"}, {"に", "ɲi"},
        {"ぬ", "nɯ"}, {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"},
        {"ひ", "çi"}, {"び", "bʲi"}, {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"},
        {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"}, {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"},
        {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"}, {"も", "mo"}, {"ゃ", "ja"},
        {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"}, {"ら", "ɾa"},
        {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"},
        {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"},
        {"ヷ", "va"}, {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"}, {"いぇ", "je"}, {"うぃ", "βi"},
        {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"},
        {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"},
        {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"},
        {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"}, {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"},
        {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"}, {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"},
        {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"}, {"つぉ", "ʦo"},
        {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"}, {"どぅ", "dɯ"},
        {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"}, {"ひぇ", "çe"}, {"ひゃ", "ça"},
        {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"}, {"びょ", "bʲo"}, {"ぴゃ", "pʲa"},
        {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"},
        {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"},
        {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"}, {"ゔぉ", "vo"},
        {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"}, {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"},
        {"「", "“"}, {"」", "”"}, {"『", "“"}, {"』", "”"}, {"：", ":"}, {"；", ";"},
        {"（", "("}, {"）", ")"}, {"《", "("}, {"》", ")"}, {"【", "["}, {"】", "]"},
        {"・", " "}, {"，", ","}, {"～", "—"}, {"〜", "—"}, {"—", "—"}, {"«", "“"},
        {"»", "”"}, {"\u309A", ""}, {"\u3099", ""},
    };
    return table;
}

const std::set<std::string>& smallKanaSet() {
    static const std::set<std::string> set{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return set;
}

std::string entryOrEmpty(const std::optional<std::string>& key) {
    if (!key) return {};
    return tableEntry(*key).value_or(std::string());
}

bool isAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string dropLastCharacter(const std::string& text) {
    auto chars = tts::characters(text);
    if (chars.empty()) return text;
    chars.pop_back();
    return tts::joined(chars, "");
}

} // namespace

std::optional<std::string> tableEntry(std::string_view key) {
    const auto& table = kanaPhonemeTable();
    auto it = table.find(std::string(key));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> voicedKana(const std::string& kana) {
    static const std::vector<std::string> plain = tts::characters("かきくけこさしすせそたちつてとはひふへほ");
    static const std::vector<std::string> voiced = tts::characters("がぎぐげござじずぜぞだぢづでどばびぶべぼ");
    for (std::size_t i = 0; i < plain.size(); ++i)
        if (plain[i] == kana) return voiced[i];
    return std::nullopt;
}

std::string katakanaToHiragana(std::string_view text) {
    auto scalars = tts::scalars(text);
    for (auto& s : scalars)
        if (s >= 0x30A1 && s <= 0x30F6) s -= 0x60;
    return tts::utf8(scalars);
}

std::string kanaPhoneme(const std::optional<std::string>& previous, const std::string& current,
                        const std::optional<std::string>& next) {
    if (current == "ゝ" || current == "ヽ") return entryOrEmpty(previous);
    if (current == "ゞ" || current == "ヾ") return previous ? entryOrEmpty(voicedKana(*previous)) : std::string();
    if (current == "〃" || current == "々") return {};
    if (previous)
        if (auto digraph = tableEntry(*previous + current)) return *digraph;
    if (next && tableEntry(current + *next)) return {};
    if (next && smallKanaSet().count(*next)) {
        if (current == "っ") return {};
        return dropLastCharacter(entryOrEmpty(current)) + entryOrEmpty(next);
    }
    if (smallKanaSet().count(current)) return {};
    if (current == "ー") return "ː";
    if (current == "っ") return "ʔ";
    if (current == "ん") {
        const std::string q = entryOrEmpty(next);
        if (q.empty()) return "ɴ";
        const char32_t first = tts::firstScalar(q);
        if (first == U'm' || first == U'p' || first == U'b') return "m";
        if (first == U'k' || first == U'ɡ') return "ŋ";
        if (first == U'ɲ' || first == U'ʨ' || first == U'ʥ') return "ɲ";
        if (first == U'n' || first == U't' || first == U'd' || first == U'ɾ' || first == U'z') return "n";
        return "ɴ";
    }
    return entryOrEmpty(current);
}

std::string wordPhonemes(const Word& word) {
    if (isAsciiText(word.surface)) return word.surface;
    if (word.charType == 3) {
        std::string out;
        for (const auto& c : tts::characters(word.surface)) out += tableEntry(c).value_or(c);
        return out;
    }
    if (word.charType == 6) {
        const auto chars = tts::characters(word.hira);
        std::string out;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            std::optional<std::string> previous, next;
            if (i > 0) previous = chars[i - 1];
            if (i + 1 < chars.size()) next = chars[i + 1];
            out += kanaPhoneme(previous, chars[i], next);
        }
        return out;
    }
    return {};
}

Word mergeWords(const std::vector<Word>& group) {
    Word merged;
    for (const auto& w : group) {
        merged.surface += w.surface;
        merged.hira += w.hira;
    }
    if (!group.empty()) merged.charType = group.front().charType;
    return merged;
}

std::vector<Token> makeTokens(const std::vector<Word>& words, const std::set<std::string>& dictionaryWords) {
    std::vector<Word> merged;
    for (std::size_t i = 0; i < words.size();) {
        std::size_t run = i + 1;
        while (run < words.size() && words[run].charType == words[i].charType) ++run;
        std::size_t take = 1;
        for (std::size_t end = run; end > i; --end) {
            std::string surface;
            for (std::size_t k = i; k < end; ++k) surface += words[k].surface;
            if (dictionaryWords.count(surface)) {
                take = end - i;
                break;
            }
        }
        merged.push_back(mergeWords({words.begin() + std::ptrdiff_t(i), words.begin() + std::ptrdiff_t(i + take)}));
        i += take;
    }

    static const std::set<std::string> openingQuotes{"「", "『", "«"}, openingBrackets{"(", "["};
    static const std::set<std::string> closingQuotes{"」", "』", "»"},
        closingPunctuation{"]", ")", ".", ",", "?", "!", ":"};
    std::vector<Token> tokens;
    for (const auto& word : merged) {
        const std::string p = wordPhonemes(word);
        if (openingQuotes.count(word.surface) || openingBrackets.count(p)) {
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({p, false});
        } else if (closingQuotes.count(word.surface) || closingPunctuation.count(p)) {
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({p, true});
        } else if (p == " ") {
            tokens.push_back({p, false});
        } else {
            tokens.push_back({p, true});
        }
    }
    for (auto& token : tokens) {
        std::string& s = token.surface;
        for (std::size_t at; (at = s.find("っ")) != std::string::npos;) s.erase(at, std::string("っ").size());
    }
    return tokens;
}

std::string fixGlottalStopSpacing(std::string_view text) {
    static const std::set<std::string> keepBefore{"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
    static const std::set<std::string> keepAfter{"\"", "«", "“"};
    const auto chars = tts::characters(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != " ") {
            out += chars[i];
            continue;
        }
        if (i == 0) {
            out += chars[i];
            continue;
        }
        const bool glottalAfter = i + 1 < chars.size() && chars[i + 1] == "ʔ";
        if (glottalAfter && !keepBefore.count(chars[i - 1])) continue;
        if (chars[i - 1] == "ʔ" && !(i + 1 < chars.size() && keepAfter.count(chars[i + 1]))) continue;
        out += chars[i];
    }
    return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const std::set<std::string>& dictionaryWords) {
    if (text.empty()) return {};
    const std::string prepared = normalizeText(text);
    std::vector<Word> words;
    for (const auto& w : tokenizer.tokenize(prepared)) {
        const std::string& reading = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
        const std::int64_t type = !w.isUnknown ? 6 : (w.charType == 7 ? 6 : w.charType);
        words.push_back({w.surface, katakanaToHiragana(reading), type});
    }
    std::string joinedText;
    for (const auto& token : makeTokens(words, dictionaryWords)) {
        joinedText += token.surface;
        if (token.space) joinedText += ' ';
    }
    std::string result = tts::joined(tts::splitDroppingEmpty(joinedText, ' '), " ");
    std::string bracketed;
    for (char c : result) {
        if (c == '(') bracketed += "«";
        else if (c == ')') bracketed += "»";
        else bracketed += c;
    }
    return fixGlottalStopSpacing(bracketed);
}

// Text preparation and numbers

bool isDecimalDigitCharacter(std::string_view character) {
    const auto chars = tts::characters(character);
    return chars.size() == 1 && tts::isDecimalDigit(tts::firstScalar(chars[0]));
}

std::string normalizeText(std::string_view text) {
    static const std::map<std::string, std::string> smallExtensions{
        {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
        {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"},
    };
    const auto chars = tts::characters(text);
    std::string first;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if ((chars[i] == "〜" || chars[i] == "～") && i + 1 < chars.size() && isDecimalDigitCharacter(chars[i + 1])) {
            first += "から";
        } else if (auto it = smallExtensions.find(chars[i]); it != smallExtensions.end()) {
            first += it->second;
        } else {
            first += chars[i];
        }
    }
    std::string out, digits;
    const auto flush = [&] {
        if (digits.empty()) return;
        out += ' ';
        out += numberReading(digits);
        digits.clear();
    };
    for (const auto& c : tts::characters(tts::nfkc(first))) {
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits += c;
            continue;
        }
        flush();
        out += c;
    }
    flush();
    return out;
}

std::string normalizeWidth(std::string_view text) {
    const auto scalars = tts::scalars(text);
    std::string out;
    std::vector<char32_t> buffer;
    const auto flush = [&] {
        if (buffer.empty()) return;
        out += tts::nfkc(tts::utf8(buffer));
        buffer.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t s = scalars[i];
        if (s >= 0xFF61 && s <= 0xFF9F) {
            buffer.push_back(s);
            continue;
        }
        flush();
        if (s == 0xFF5E && i + 1 < scalars.size() && tts::isDecimalDigit(scalars[i + 1])) out += "〜";
        else out += tts::utf8(s);
    }
    flush();
    return out;
}

std::string digitReading(std::string_view key) {
    static const std::map<std::string, std::string, std::less<>> table{
        {".", "てん"}, {"0", "ゼロ"}, {"1", "いち"}, {"2", "に"}, {"3", "さん"}, {"4", "よん"}, {"5", "ご"},
        {"6", "ろく"}, {"7", "なな"}, {"8", "はち"}, {"9", "きゅう"}, {"10", "じゅう"}, {"100", "ひゃく"},
        {"1000", "せん"}, {"10000", "まん"}, {"100000000", "おく"}, {"300", "さんびゃく"}, {"600", "ろっぴゃく"},
        {"800", "はっぴゃく"}, {"3000", "さんぜん"}, {"8000", "はっせん"}, {"01000", "いっせん"},
    };
    auto it = table.find(key);
    return it == table.end() ? std::string() : it->second;
}

std::string readTwoDigits(std::string_view d) {
    if (d.size() != 2) return digitReading(d);
    const std::string a(1, d[0]), b(1, d[1]);
    if (a == "0") return digitReading(b);
    if (d == "10") return "じゅう";
    if (a == "1") return "じゅう " + digitReading(b);
    if (b == "0") return digitReading(a) + " じゅう";
    return digitReading(a) + " じゅう " + digitReading(b);
}

std::string readThreeDigits(std::string_view d) {
    if (d.size() != 3) return readDigits(d);
    const char a = d[0];
    std::string out = a == '1' ? "ひゃく" : a == '3' ? "さんびゃく" : a == '6' ? "ろっぴゃく" : a == '8' ? "はっぴゃく"
                                                                                         : digitReading(d.substr(0, 1)) + " ひゃく";
    if (d[1] == '0') {
        if (d[2] != '0') out += " " + digitReading(d.substr(2, 1));
    } else {
        out += " " + readTwoDigits(d.substr(1, 2));
    }
    return out;
}

std::string readFourDigits(std::string_view d, bool loneThousand) {
    if (d == "0000") return {};
    std::size_t skip = 0;
    while (skip < d.size() && d[skip] == '0') ++skip;
    const std::string_view rest = d.substr(skip);
    if (rest.empty()) return {};
    if (rest.size() == 3) return readThreeDigits(rest);
    if (rest.size() == 2) return readTwoDigits(rest);
    if (rest.size() == 1) return digitReading(rest);
    const char a = rest[0];
    std::string out = a == '1' ? (loneThousand ? "せん" : "いっせん") : a == '3' ? "さんぜん" : a == '8' ? "はっせん"
                                                                                            : digitReading(rest.substr(0, 1)) + " せん";
    if (rest[1] == '0') {
        if (!(rest[2] == '0' && rest[3] == '0')) out += " " + readTwoDigits(rest.substr(2, 2));
    } else {
        out += " " + readThreeDigits(rest.substr(1, 3));
    }
    return out;
}

std::string readLargeNumber(std::string_view d) {
    if (d.size() < 5 || d.size() > 9) return readDigits(d);
    const std::string_view head = d.substr(0, d.size() - 4), tail = d.substr(d.size() - 4);
    std::string out;
    switch (head.size()) {
    case 1: out = digitReading(head) + " まん"; break;
    case 2: out = readTwoDigits(head) + " まん"; break;
    case 3: out = readThreeDigits(head) + " まん"; break;
    case 4: out = readFourDigits(head, false) + " まん"; break;
    default:
        out = digitReading(head.substr(0, 1)) + " おく " + readFourDigits(head.substr(1), false);
        if (head.substr(1) != "0000") out += " まん";
        break;
    }
    return out + " " + readFourDigits(tail, false);
}

std::string readDigits(std::string_view d) {
    switch (d.size()) {
    case 1: return digitReading(d);
    case 2: return readTwoDigits(d);
    case 3: return readThreeDigits(d);
    case 4: return readFourDigits(d, true);
    default: return d.size() <= 9 ? readLargeNumber(d) : std::string();
    }
}

std::string numberReading(std::string_view digitsIn) {
    std::string digits;
    for (char c : digitsIn)
        if (c != ',') digits += c;
    if (digits.empty()) return {};
    std::string out;
    if (tts::scalarCount(digits) > 9) {
        for (const auto& c : tts::characters(digits)) out += digitReading(c);
        return out;
    }
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    for (char c : readDigits(digits))
        if (c != ' ') out += c;
    return out;
}

} // namespace brooksound::JapaneseCutlet
