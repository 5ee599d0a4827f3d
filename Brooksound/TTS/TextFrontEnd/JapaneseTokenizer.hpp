#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Brooksound/TTS/TextFrontEnd/JapaneseMecabDictionary.hpp"

namespace brooksound {

// Cuts Japanese text into the words of the cheapest path through a lattice of dictionary words and
// unknown-word candidates (by character category), under word costs plus the matrix's connection costs.
// Immutable; calls on different texts may run at once.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;  // feature column 1; empty for unknown words
        std::string kana;  // feature column 2; empty for unknown words
        std::int64_t charType = 0;
        bool isUnknown = false;
        bool operator==(const Word&) const = default;
    };
    struct Candidate {
        std::int64_t byteLength, leftID, rightID, cost, featureOffset;
        bool isUnknown;
    };
    struct Node {
        std::int64_t start, end, cost, rightID, featureOffset;
        bool isUnknown;
        std::int64_t charType;
        std::int64_t previous;
    };
    struct ScalarInfo {
        std::size_t byteStart;
        std::size_t byteLength;
        char32_t scalar;
    };
    using EndsAt = std::map<std::size_t, std::vector<std::size_t>>;

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    std::vector<Word> tokenize(std::string_view text) const;
    // The forward pass: fills the node list and endsAt in place.
    static void bestPath(std::string_view bytes, const std::vector<ScalarInfo>& scalars, EndsAt& endsAt,
                         const JapaneseMecabDictionary& dictionary, std::vector<Node>& nodes);

    const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

} // namespace brooksound
