#include "QuillmereApp/App/NotificationCenter.hpp"

#include <algorithm>

#include "Platform/Concurrency/Executors.hpp"

namespace quillmere {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::subscribe(std::string name, Handler handler) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    subscribers_.push_back({token, std::move(name), std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::unsubscribe(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [token](const Subscriber& s) { return s.token == token; });
}

void NotificationCenter::post(std::string_view name) {
    std::vector<std::pair<Token, std::weak_ptr<Handler>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : subscribers_) {
            if (s.name == name) targets.emplace_back(s.token, s.handler);
        }
    }
    auto& dispatcher = quill::mainDispatcher();
    for (auto& [token, weak] : targets) {
        dispatcher.post([weak = std::move(weak)] {
            // Unsubscribing drops the last strong reference, so a removed subscriber is not called.
            if (auto handler = weak.lock()) (*handler)();
        });
    }
}

} // namespace quillmere
