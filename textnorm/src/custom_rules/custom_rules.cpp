#include "custom_rules/custom_rules.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/text.hpp"

namespace textnorm::custom_rules {
namespace {

struct Rule {
    std::string key;
    std::string written;
};

// Lookups run for every window of every sentence, so besides the ordered list the rules keep an index
// by key and a mask of the byte lengths of their keys (bit 63: 63 bytes or more): most windows are
// rejected by their length alone, without taking the lock. A lookup racing a change sees the list
// before or after it, as with the lock.
struct RuleList {
    std::shared_mutex lock;
    std::vector<Rule> rules;
    std::unordered_map<std::string, std::size_t> index;
    std::atomic<std::uint64_t> key_lengths{0};

    static std::uint64_t length_bit(std::size_t n) { return std::uint64_t{1} << std::min<std::size_t>(n, 63); }

    void reindex() {
        index.clear();
        std::uint64_t lengths = 0;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            index.emplace(rules[i].key, i);
            lengths |= length_bit(rules[i].key.size());
        }
        key_lengths.store(lengths, std::memory_order_release);
    }
};

RuleList& list() {
    // Never destroyed: other threads may still normalize while the process exits.
    static RuleList* rules = new RuleList;
    return *rules;
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

void add(std::string_view spoken, std::string_view written) {
    std::string key = lower(spoken);
    auto& l = list();
    std::unique_lock guard(l.lock);
    if (auto it = l.index.find(key); it != l.index.end()) {
        l.rules[it->second].written.assign(written);
        return;
    }
    l.rules.push_back(Rule{std::move(key), std::string(written)});
    l.reindex();
}

bool remove(std::string_view spoken) {
    const std::string key = lower(spoken);
    auto& l = list();
    std::unique_lock guard(l.lock);
    const auto before = l.rules.size();
    std::erase_if(l.rules, [&](const Rule& r) { return r.key == key; });
    if (l.rules.size() == before) return false;
    l.reindex();
    return true;
}

void clear() {
    auto& l = list();
    std::unique_lock guard(l.lock);
    l.rules.clear();
    l.reindex();
}

std::size_t count() {
    auto& l = list();
    std::shared_lock guard(l.lock);
    return l.rules.size();
}

std::optional<std::string> lookup(std::string_view text) {
    const auto trimmed = trim(text);
    auto& l = list();
    const auto lengths = l.key_lengths.load(std::memory_order_acquire);
    if (lengths == 0) return std::nullopt;
    // ASCII keeps its length when lower-cased.
    if (is_ascii(trimmed) && (lengths & RuleList::length_bit(trimmed.size())) == 0) return std::nullopt;
    std::shared_lock guard(l.lock);
    const auto it = l.index.find(lower(trimmed));
    if (it == l.index.end()) return std::nullopt;
    return l.rules[it->second].written;
}

} // namespace textnorm::custom_rules
