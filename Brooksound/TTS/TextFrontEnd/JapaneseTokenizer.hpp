#pragma once
#include <cstdint>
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
    // Kept small (32 bytes): a long text makes three or more nodes per character.
    struct Node {
        std::int64_t cost;
        std::uint32_t start, end;  // byte offsets
        std::int32_t rightID;
        std::uint32_t featureOffset;  // noFeatures for the start node
        std::int32_t previous;        // -1 for the start node
        std::uint8_t charType;
        bool isUnknown;
    };
    static constexpr std::uint32_t noFeatures = 0xFFFFFFFFu;
    struct ScalarInfo {
        std::size_t byteStart;
        std::size_t byteLength;
        char32_t scalar;
    };
    // For every byte offset of the text (and its end), the nodes that end there in the order they were added:
    // singly linked lists in one entry pool, so no offset needs an allocation of its own.
    class EndsAt {
    public:
        explicit EndsAt(std::size_t byteCount) : head_(byteCount + 1, none), tail_(byteCount + 1, none) {}
        void append(std::size_t offset, std::uint32_t node);
        bool empty(std::size_t offset) const { return head_[offset] == none; }
        template <typename F>
        void forEach(std::size_t offset, F&& f) const {
            for (std::uint32_t e = head_[offset]; e != none; e = entries_[e].next) f(entries_[e].node);
        }
        std::vector<std::uint32_t> list(std::size_t offset) const;

    private:
        static constexpr std::uint32_t none = 0xFFFFFFFFu;
        struct Entry {
            std::uint32_t node, next;
        };
        std::vector<std::uint32_t> head_, tail_;
        std::vector<Entry> entries_;
    };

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
