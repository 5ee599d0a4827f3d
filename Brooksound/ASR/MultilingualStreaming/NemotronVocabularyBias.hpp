#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Brooksound/Vocabulary/CustomVocabulary.hpp"

namespace brooksound {

// Custom vocabulary as a prefix trie over token-piece spellings ("New York" -> "▁new▁york"). It follows
// the emitted pieces and offers, for the next greedy step, the token ids that begin or continue a term
// with the term's logit boost. Used only on its manager's actor.
class NemotronVocabularyBias {
public:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    struct Candidate {
        int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };
    static constexpr float kDefaultBoost = 4.5f;
    static constexpr float kWeightCeiling = 6.0f;

    // None when no usable spelling remains. `pieces` maps token ids to their pieces.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::map<int64_t, std::string>& pieces,
                                                        float defaultBoost = kDefaultBoost);

    const std::vector<Candidate>& currentCandidates();
    void observe(int64_t tokenId);
    void reset();
    // Puts back a tail taken earlier (a failed chunk undoes its observations).
    void restoreTail(std::u32string tail) {
        tail_ = std::move(tail);
        cached_.reset();
    }

    static float boostOf(const CustomVocabularyTerm& term, float defaultBoost);
    static std::vector<std::string> termForms(const CustomVocabularyTerm& term, float defaultBoost);
    static std::u32string pieceFormScalars(const std::string& s);
    static bool isCJK(char32_t scalar);
    // Lower-cased, then canonically composed.
    static std::string normalized(const std::string& s);

    const std::vector<Entry>& entries() const { return entries_; }
    const std::map<int64_t, float>& freshStartCandidates() const { return freshStart_; }
    const std::u32string& tail() const { return tail_; }
    size_t tailCap() const { return tailCap_; }

private:
    struct TrieNode {
        std::map<char32_t, std::unique_ptr<TrieNode>> children;
        std::vector<size_t> entryIndices;
    };
    NemotronVocabularyBias() = default;
    void collectPieceCandidates(const std::u32string& form, size_t start, std::map<int64_t, float>& map,
                                float boost) const;

    std::vector<Entry> entries_;
    TrieNode root_;
    std::map<int64_t, float> freshStart_;
    std::unordered_map<std::u32string, std::vector<int64_t>> idsByPiece_;
    std::unordered_map<int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace brooksound
