#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace quillmere {

// Main-thread observable object: observers hear of a property only when it really changes, through
// `assign`, or on every write through `notify`.
template <typename PropertyT>
class Observable {
public:
    using Property = PropertyT;
    using Observer = std::function<void(Property)>;
    using ObserverID = std::uint64_t;

    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    ObserverID addObserver(Observer observer) {
        ObserverID id = nextObserverID_++;
        observers_.emplace_back(id, std::move(observer));
        return id;
    }
    void removeObserver(ObserverID id) {
        std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
    }

protected:
    ~Observable() = default;

    template <typename T>
    void assign(T& stored, T value, Property property) {
        bool changed = !(stored == value);
        stored = std::move(value);
        if (changed) notify(property);
    }
    void notify(Property property) {
        // A copy: an observer may add or remove observers while being told.
        auto observers = observers_;
        for (const auto& entry : observers) entry.second(property);
    }

private:
    std::vector<std::pair<ObserverID, Observer>> observers_;
    ObserverID nextObserverID_ = 1;
};

} // namespace quillmere
