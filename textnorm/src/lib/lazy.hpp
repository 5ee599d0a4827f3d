#pragma once
// A process-wide read-only value built on its first use: threads arriving during the build wait for
// it, later readers take no lock. The value lives until the process ends.
#include <atomic>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace textnorm {

template <class T>
class Lazy {
public:
    using Builder = T (*)();
    explicit constexpr Lazy(Builder build) : build_(build) {}

    const T& get() const {
        std::call_once(once_, [this] {
            builds_.fetch_add(1, std::memory_order_relaxed);
            value_ = new T(build_());
        });
        return *value_;
    }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    // How many times the builder ran (0 or 1); lets tests see that racing first uses built once.
    int builds() const { return builds_.load(std::memory_order_relaxed); }

private:
    Builder build_;
    mutable std::once_flag once_;
    mutable T* value_ = nullptr;
    mutable std::atomic<int> builds_{0};
};

// A word table filled in list order; a later entry with the same key replaces the earlier value.
template <class V>
using WordTable = std::unordered_map<std::string_view, V>;

template <class V>
WordTable<V> table_from(std::initializer_list<std::pair<std::string_view, V>> rows) {
    WordTable<V> table;
    table.reserve(rows.size());
    for (const auto& [key, value] : rows) table.insert_or_assign(key, value);
    return table;
}

template <class V>
const V* find_word(const WordTable<V>& table, std::string_view word) {
    auto it = table.find(word);
    return it == table.end() ? nullptr : &it->second;
}

} // namespace textnorm
