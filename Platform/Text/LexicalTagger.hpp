#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small English part-of-speech tagger: closed word lists (determiners, pronouns, prepositions,
// auxiliaries, common adverbs...) and rules on neighbouring words for everything else. It answers
// what a dictation front end needs to know, such as whether "period" is a noun in "the trial period
// ended" or a spoken mark in "send it now period"; it is no general-purpose tagger.
namespace quill {

enum class LexicalClass {
    noun,
    verb,
    adjective,
    adverb,
    pronoun,
    determiner,
    particle,
    preposition,
    number,
    conjunction,
    interjection,
    // A word dictated for a written mark: "dot" joining the parts of an address or a number,
    // "percent" after a number.
    spokenMark,
};

const char* lexicalClassName(LexicalClass cls);

class LexicalTagger {
public:
    explicit LexicalTagger(std::string text);

    // The class of the word covering the byte offset; nothing for a position outside any word or a
    // word the rules cannot place.
    std::optional<LexicalClass> lexicalClass(std::size_t byteOffset) const;

private:
    struct Word {
        std::size_t start, end;
        std::string lower;
        bool sentenceStart;
        std::optional<LexicalClass> cls;
    };
    void classify();
    void markSpokenMarks();

    std::string text_;
    std::vector<Word> words_;
};

} // namespace quill
