#include "Platform/Text/LexicalTagger.hpp"

#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Text/TextFolding.hpp"

namespace quill {
namespace {

const std::unordered_map<std::string_view, LexicalClass>& closedWords() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, LexicalClass>;
        auto add = [t](LexicalClass cls, std::initializer_list<std::string_view> words) {
            for (auto w : words) t->emplace(w, cls);
        };
        add(LexicalClass::determiner, {"the", "a", "an", "this", "that", "these", "those", "my", "your", "his", "her",
                                       "its", "our", "their", "every", "each", "some", "any", "no", "another",
                                       "either", "neither", "all", "both", "such", "which", "whose", "what"});
        add(LexicalClass::pronoun, {"i", "you", "he", "she", "it", "we", "they", "me", "him", "us", "them", "myself",
                                    "yourself", "himself", "herself", "itself", "ourselves", "themselves", "mine",
                                    "yours", "hers", "ours", "theirs", "someone", "something", "anyone",
                                    "anything", "everyone", "everything", "nobody", "nothing", "who", "whom"});
        add(LexicalClass::preposition, {"of", "in", "on", "at", "by", "for", "with", "from", "into", "onto", "about",
                                        "over", "under", "after", "before", "between", "through", "during",
                                        "without", "within", "across", "against", "among", "around", "behind",
                                        "beside", "beyond", "near", "off", "up", "down", "since", "until", "upon",
                                        "toward", "towards", "per", "via", "like"});
        add(LexicalClass::conjunction, {"and", "or", "but", "nor", "so", "yet", "because", "although", "though",
                                        "while", "if", "unless", "whereas", "than", "whether", "when", "where"});
        add(LexicalClass::particle, {"to", "not"});
        add(LexicalClass::verb, {"is", "are", "was", "were", "be", "been", "being", "am", "do", "does", "did", "have",
                                 "has", "had", "will", "would", "shall", "should", "can", "could", "may", "might",
                                 "must", "let", "go", "get", "got", "make", "take", "send", "put", "give", "see"});
        add(LexicalClass::adverb, {"now", "then", "here", "there", "very", "really", "just", "also", "never",
                                   "always", "often", "soon", "still", "already", "too", "quite", "rather", "again",
                                   "almost", "maybe", "perhaps", "today", "tomorrow", "yesterday", "later", "once",
                                   "ever", "only", "even", "well", "away", "back", "out"});
        add(LexicalClass::interjection, {"hello", "hi", "hey", "oh", "okay", "ok", "yes", "wow", "please", "thanks",
                                         "bye"});
        add(LexicalClass::number, {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                                   "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                                   "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty", "fifty",
                                   "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million",
                                   "billion"});
        return t;
    }();
    return *table;
}

bool isWordChar(UChar32 c) { return u_isalnum(c) || c == '\'' || c == 0x2019; }

bool endsWith(std::string_view w, std::string_view suffix) {
    return w.size() > suffix.size() + 1 && w.substr(w.size() - suffix.size()) == suffix;
}

bool allDigits(std::string_view w) {
    for (char c : w)
        if (c < '0' || c > '9') return false;
    return !w.empty();
}

} // namespace

const char* lexicalClassName(LexicalClass cls) {
    switch (cls) {
    case LexicalClass::noun: return "noun";
    case LexicalClass::verb: return "verb";
    case LexicalClass::adjective: return "adjective";
    case LexicalClass::adverb: return "adverb";
    case LexicalClass::pronoun: return "pronoun";
    case LexicalClass::determiner: return "determiner";
    case LexicalClass::particle: return "particle";
    case LexicalClass::preposition: return "preposition";
    case LexicalClass::number: return "number";
    case LexicalClass::conjunction: return "conjunction";
    case LexicalClass::interjection: return "interjection";
    case LexicalClass::spokenMark: return "spoken mark";
    }
    return "?";
}

LexicalTagger::LexicalTagger(std::string text) : text_(std::move(text)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    const auto length = static_cast<int32_t>(text_.size());
    bool sentenceStart = true;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !isWordChar(c)) {
            if (c == '.' || c == '!' || c == '?') sentenceStart = true;
            continue;
        }
        int32_t end = i;
        while (end < length) {
            int32_t next = end;
            U8_NEXT(bytes, next, length, c);
            if (c < 0 || !isWordChar(c)) break;
            end = next;
        }
        const std::string_view word(text_.data() + start, static_cast<std::size_t>(end - start));
        words_.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end), lowercasedInCurrentLocale(word),
                          sentenceStart, std::nullopt});
        sentenceStart = false;
        i = end;
    }
    classify();
}

void LexicalTagger::classify() {
    const auto& closed = closedWords();
    auto closedClass = [&](const Word& w) -> std::optional<LexicalClass> {
        if (allDigits(w.lower)) return LexicalClass::number;
        auto it = closed.find(w.lower);
        if (it == closed.end()) return std::nullopt;
        return it->second;
    };
    for (auto& w : words_) w.cls = closedClass(w);
    markSpokenMarks();

    // Open words: a run of them after a determiner, number or preposition is a noun phrase whose last
    // word is the noun and the others its modifiers; a verb-looking word after a noun phrase ends it.
    std::vector<std::size_t> run;
    bool inPhrase = false;
    auto closeRun = [&] {
        for (std::size_t k = 0; k < run.size(); ++k)
            words_[run[k]].cls = k + 1 == run.size() ? LexicalClass::noun : LexicalClass::adjective;
        run.clear();
    };
    for (std::size_t i = 0; i < words_.size(); ++i) {
        auto& w = words_[i];
        if (words_[i].sentenceStart) {
            closeRun();
            inPhrase = false;
        }
        if (w.cls) {
            closeRun();
            inPhrase = *w.cls == LexicalClass::determiner || *w.cls == LexicalClass::number ||
                       *w.cls == LexicalClass::preposition;
            continue;
        }
        if (endsWith(w.lower, "ly")) {
            closeRun();
            inPhrase = false;
            w.cls = LexicalClass::adverb;
            continue;
        }
        if (inPhrase) {
            if (!run.empty() && (endsWith(w.lower, "ed") || endsWith(w.lower, "es"))) {
                closeRun();
                inPhrase = false;
                w.cls = LexicalClass::verb;
                continue;
            }
            run.push_back(i);
            continue;
        }
        // Outside a noun phrase: after a subject, an auxiliary or "to" comes a verb; so does the first
        // word of a sentence that is followed by an object ("send it", "open the door").
        const Word* before = i > 0 && !w.sentenceStart ? &words_[i - 1] : nullptr;
        const Word* after = i + 1 < words_.size() && !words_[i + 1].sentenceStart ? &words_[i + 1] : nullptr;
        if (before && before->cls &&
            (*before->cls == LexicalClass::pronoun || *before->cls == LexicalClass::verb ||
             (*before->cls == LexicalClass::particle && before->lower == "to"))) {
            w.cls = LexicalClass::verb;
        } else if (!before && after && after->cls &&
                   (*after->cls == LexicalClass::pronoun || *after->cls == LexicalClass::determiner)) {
            w.cls = LexicalClass::verb;
        } else if (before && before->cls == LexicalClass::noun && (endsWith(w.lower, "ed") || endsWith(w.lower, "s"))) {
            w.cls = LexicalClass::verb;
        }
    }
    closeRun();
}

// "dot" between two words is the full stop of an address or number ("john at example dot com",
// "two dot one") unless a determiner opened its phrase ("the red dot moved", "this dot"); "percent"
// after a number is its sign. Either way the word is no noun of the sentence.
void LexicalTagger::markSpokenMarks() {
    auto openOrNumber = [](const Word& w) { return !w.cls || *w.cls == LexicalClass::number; };
    for (std::size_t i = 1; i < words_.size(); ++i) {
        auto& w = words_[i];
        if (w.cls || w.sentenceStart) continue;
        const Word& before = words_[i - 1];
        if (w.lower == "percent") {
            if (before.cls == LexicalClass::number) w.cls = LexicalClass::spokenMark;
            continue;
        }
        if (w.lower != "dot" || i + 1 == words_.size() || words_[i + 1].sentenceStart || !openOrNumber(before) ||
            !openOrNumber(words_[i + 1]))
            continue;
        // Back over the open words (and marks) before it to the word that opened the phrase.
        auto openOrMark = [](const Word& p) { return !p.cls || *p.cls == LexicalClass::spokenMark; };
        std::size_t k = i;
        while (k > 0 && !words_[k].sentenceStart && openOrMark(words_[k - 1])) --k;
        const bool afterDeterminer = k > 0 && !words_[k].sentenceStart && words_[k - 1].cls == LexicalClass::determiner;
        if (!afterDeterminer) w.cls = LexicalClass::spokenMark;
    }
}

std::optional<LexicalClass> LexicalTagger::lexicalClass(std::size_t byteOffset) const {
    for (const auto& w : words_)
        if (byteOffset >= w.start && byteOffset < w.end) return w.cls;
    return std::nullopt;
}

} // namespace quill
