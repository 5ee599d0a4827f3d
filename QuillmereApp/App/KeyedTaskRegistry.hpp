#pragma once
#include <functional>
#include <memory>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"

namespace quillmere {

// At most one running task per key for a main-thread owner. Each task removes its own entry when it
// finishes, unless a newer task has taken the key meanwhile. Use it on the main thread only.
template <typename Key, typename Hash = std::hash<Key>>
class KeyedTaskRegistry {
public:
    using Operation = std::function<asio::awaitable<void>()>;
    using TaskHandle = quill::Task<void>;

    struct Entry {
        quill::UUID id;
        TaskHandle task;
    };

    KeyedTaskRegistry() : entries_(std::make_shared<Entries>()) {}
    ~KeyedTaskRegistry() = default;
    KeyedTaskRegistry(const KeyedTaskRegistry&) = delete;
    KeyedTaskRegistry& operator=(const KeyedTaskRegistry&) = delete;

    TaskHandle startTask(const Key& key, Operation operation) {
        quill::UUID token;
        std::weak_ptr<Entries> registry = entries_;
        auto task = quill::spawn(quill::mainExecutor(), [registry, key, token, operation = std::move(operation)]() -> asio::awaitable<void> {
            try {
                co_await operation();
            } catch (...) {
                // Registered work produces nothing and never fails.
            }
            if (auto entries = registry.lock()) {
                auto it = entries->find(key);
                if (it != entries->end() && it->second.id == token) entries->erase(it);
            }
        });
        (*entries_)[key] = Entry{token, task};
        return task;
    }

    TaskHandle replaceTask(const Key& key, Operation operation) {
        if (auto it = entries_->find(key); it != entries_->end()) it->second.task.cancel();
        return startTask(key, std::move(operation));
    }

    // Runs after the task now under the key has finished, without cancelling it.
    TaskHandle enqueueTask(const Key& key, Operation operation) {
        std::optional<TaskHandle> predecessor;
        if (auto it = entries_->find(key); it != entries_->end()) predecessor = it->second.task;
        return startTask(key, [predecessor, operation = std::move(operation)]() -> asio::awaitable<void> {
            if (predecessor) co_await predecessor->completion();
            co_await operation();
        });
    }

    void cancel(const Key& key) {
        auto it = entries_->find(key);
        if (it == entries_->end()) return;
        auto task = it->second.task;
        entries_->erase(it);
        task.cancel();
    }

    // Drops the key's entry and leaves its task running.
    void forget(const Key& key) { entries_->erase(key); }

    bool contains(const Key& key) const { return entries_->count(key) != 0; }
    std::optional<quill::UUID> entryID(const Key& key) const {
        auto it = entries_->find(key);
        if (it == entries_->end()) return std::nullopt;
        return it->second.id;
    }
    size_t count() const { return entries_->size(); }

private:
    using Entries = std::unordered_map<Key, Entry, Hash>;
    std::shared_ptr<Entries> entries_;
};

} // namespace quillmere
