#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Brooksound/Vocabulary/CustomVocabulary.hpp"

namespace brooksound {

// Burkhard-Keller tree over vocabulary terms, keyed by edit distance between lowercased texts.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int64_t distance = 0;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every term within maxDistance of the lowercased query, in depth-first visiting order (children
    // taken in ascending distance).
    std::vector<SearchResult> search(const std::string& query, int64_t maxDistance) const;
    bool isEmpty() const { return !root_; }
    int64_t termCount() const { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<int64_t, std::shared_ptr<const Node>> children;
    };
    using Entry = std::pair<const CustomVocabularyTerm*, const std::string*>;
    static std::shared_ptr<const Node> build(const std::vector<Entry>& entries);

    std::shared_ptr<const Node> root_;
    int64_t termCount_ = 0;
};

} // namespace brooksound
