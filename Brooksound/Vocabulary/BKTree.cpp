#include "Brooksound/Vocabulary/BKTree.hpp"

#include <algorithm>

#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<int64_t>(terms.size())) {
    std::vector<Entry> entries;
    for (const auto& term : terms) entries.emplace_back(&term, &term.textLowercased);
    root_ = build(entries);
}

std::shared_ptr<const BKTree::Node> BKTree::build(const std::vector<Entry>& entries) {
    if (entries.empty()) return nullptr;
    auto node = std::make_shared<Node>();
    node->term = *entries[0].first;
    node->normalizedText = *entries[0].second;
    std::map<int64_t, std::vector<Entry>> groups;
    for (size_t i = 1; i < entries.size(); ++i)
        groups[VocabularyText::editDistance(*entries[i].second, node->normalizedText)].push_back(entries[i]);
    for (const auto& [distance, group] : groups) node->children.emplace(distance, build(group));
    return node;
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_) return results;
    const std::string lowered = VocabularyText::lowercased(query);
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const int64_t d = VocabularyText::editDistance(lowered, node->normalizedText);
        if (d <= maxDistance) results.push_back({node->term, node->normalizedText, d});
        const int64_t lo = std::max<int64_t>(0, d - maxDistance), hi = d + maxDistance;
        // Pushed from the largest key down, so the nearest child is visited first.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            if (it->first >= lo && it->first <= hi) stack.push_back(it->second.get());
    }
    return results;
}

} // namespace brooksound
