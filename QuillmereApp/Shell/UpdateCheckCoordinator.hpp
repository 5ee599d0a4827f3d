#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/App/NotificationCenter.hpp"
#include "QuillmereApp/Shell/UpdateChecking.hpp"

namespace quillmere {

struct UpdateCheckResult {
    enum class Kind { found, upToDate, failed } kind = Kind::upToDate;
    std::optional<AppcastItem> item;
    std::string message;
};

// Reads the feed and reports to the delegate; it only notifies, nothing is downloaded or installed.
class UpdaterController {
public:
    using Parser = std::function<std::optional<AppcastItem>(const std::string& xml)>;

    UpdaterController(std::string feedURL, Parser parse, std::shared_ptr<SparkleUpdaterDelegate> delegate,
                      std::shared_ptr<UpdaterState> state, std::shared_ptr<quill::Clock> clock);

    // Without a feed a background check does nothing and a user-initiated one says so. A failed read
    // leaves the offer as it was.
    asio::awaitable<UpdateCheckResult> check(UpdateCheckKind kind);
    void skip(const AppcastItem& item);
    // The install choice: the release page is opened by the caller, only when this returns true (https).
    bool install(const AppcastItem& item);
    void dismiss(const AppcastItem& item);

private:
    std::string feedURL_;
    Parser parse_;
    std::shared_ptr<SparkleUpdaterDelegate> delegate_;
    std::shared_ptr<UpdaterState> state_;
    std::shared_ptr<quill::Clock> clock_;
};

// Turns the two update notifications into checks; user-initiated results go to `present`.
class UpdateCheckCoordinator {
public:
    UpdateCheckCoordinator(std::shared_ptr<UpdaterController> controller,
                           std::function<void(const UpdateCheckResult&)> present,
                           NotificationCenter& center = NotificationCenter::shared());
    ~UpdateCheckCoordinator();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    NotificationCenter& center_;
    std::optional<NotificationCenter::Token> checkForUpdatesObserver_;
    std::optional<NotificationCenter::Token> backgroundCheckObserver_;
};

} // namespace quillmere
