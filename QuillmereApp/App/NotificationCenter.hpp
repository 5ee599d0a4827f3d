#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// Named, sender-less notifications between windows and controllers. Each delivery is queued on the main
// executor, never run inside `post`, so a poster never re-enters its subscribers.
class NotificationCenter {
public:
    using Handler = std::function<void()>;
    using Token = uint64_t;

    static constexpr std::string_view openOnboarding = "QuillmereOpenOnboarding";
    static constexpr std::string_view checkForUpdates = "QuillmereCheckForUpdates";
    static constexpr std::string_view checkForUpdatesInBackground = "QuillmereCheckForUpdatesInBackground";
    static constexpr std::string_view settingsDidClose = "QuillmereSettingsDidClose";

    // The process's centre, created on first use.
    static NotificationCenter& shared();

    Token subscribe(std::string name, Handler handler);
    // A delivery already queued for a removed subscriber does not run.
    void unsubscribe(Token token);
    void post(std::string_view name);

private:
    struct Subscriber {
        Token token;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    Token nextToken_ = 1;
    std::vector<Subscriber> subscribers_;
};

} // namespace quillmere
