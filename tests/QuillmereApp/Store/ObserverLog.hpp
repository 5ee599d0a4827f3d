#pragma once
#include <map>

namespace quillmere::testing {

// Counts notifications per property of an observable object while alive.
template <typename State>
class ObserverLog {
public:
    explicit ObserverLog(State& state) : state_(state) {
        id_ = state.addObserver([this](typename State::Property p) { ++counts_[p]; ++total_; });
    }
    ~ObserverLog() { state_.removeObserver(id_); }
    int count(typename State::Property p) const {
        auto it = counts_.find(p);
        return it == counts_.end() ? 0 : it->second;
    }
    int total() const { return total_; }

private:
    State& state_;
    typename State::ObserverID id_{};
    std::map<typename State::Property, int> counts_;
    int total_ = 0;
};

} // namespace quillmere::testing
