#include "custom_rules/custom_rules.hpp"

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
// by key and a count of keys per byte length: most windows are rejected by their length alone.
struct RuleList {
    std::shared_mutex lock;
    std::vector<Rule> rules;
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::size_t> keys_of_length;

    void reindex() {
        index.clear();
        keys_of_length.clear();
        for (std::size_t i = 0; i < rules.size(); ++i) {
            index.emplace(rules[i].key, i);
            const auto n = rules[i].key.size();
            if (keys_of_length.size() <= n) keys_of_length.resize(n + 1, 0);
            ++keys_of_length[n];
        }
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
    std::shared_lock guard(l.lock);
    if (l.rules.empty()) return std::nullopt;
    // ASCII keeps its length when lower-cased.
    if (is_ascii(trimmed) && (trimmed.size() >= l.keys_of_length.size() || l.keys_of_length[trimmed.size()] == 0))
        return std::nullopt;
    const auto it = l.index.find(lower(trimmed));
    if (it == l.index.end()) return std::nullopt;
    return l.rules[it->second].written;
}

} // namespace textnorm::custom_rules
