#include "QuillmereApp/Shell/UpdateCheckCoordinator.hpp"

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Net/Url.hpp"
#include "QuillmereApp/Shell/AppcastFeed.hpp"

namespace quillmere {

UpdaterController::UpdaterController(std::string feedURL, Parser parse, std::shared_ptr<SparkleUpdaterDelegate> delegate,
                                     std::shared_ptr<UpdaterState> state, std::shared_ptr<quill::Clock> clock)
    : feedURL_(std::move(feedURL)), parse_(std::move(parse)), delegate_(std::move(delegate)), state_(std::move(state)),
      clock_(std::move(clock)) {}

asio::awaitable<UpdateCheckResult> UpdaterController::check(UpdateCheckKind kind) {
    using Kind = UpdateCheckResult::Kind;
    if (feedURL_.empty()) co_return UpdateCheckResult{Kind::failed, std::nullopt, "This build has no update feed."};
    std::optional<AppcastItem> latest;
    std::string failure;
    try {
        const auto xml = co_await loadAppcastFeed(feedURL_, clock_);
        latest = parse_(xml);
    } catch (const AppcastFeedError& error) {
        failure = error.what();
    }
    if (!failure.empty()) co_return UpdateCheckResult{Kind::failed, std::nullopt, failure};
    const auto outcome = reportUpdateCheck(*delegate_, *state_, kind, latest);
    co_return UpdateCheckResult{outcome == UpdateCheckOutcome::found ? Kind::found : Kind::upToDate, latest, ""};
}

void UpdaterController::skip(const AppcastItem& item) {
    state_->setSkippedVersion(item.versionString);
    delegate_->userDidMakeChoice(UpdateUserChoice::skip, item);
}

bool UpdaterController::install(const AppcastItem& item) {
    delegate_->userDidMakeChoice(UpdateUserChoice::install, item);
    const auto page = quill::parseUrl(item.link);
    return page && page->scheme == "https";
}

void UpdaterController::dismiss(const AppcastItem& item) {
    delegate_->userDidMakeChoice(UpdateUserChoice::dismiss, item);
}

struct UpdateCheckCoordinator::Shared {
    std::shared_ptr<UpdaterController> controller;
    std::function<void(const UpdateCheckResult&)> present;
};

UpdateCheckCoordinator::UpdateCheckCoordinator(std::shared_ptr<UpdaterController> controller,
                                               std::function<void(const UpdateCheckResult&)> present,
                                               NotificationCenter& center)
    : shared_(std::make_shared<Shared>(Shared{std::move(controller), std::move(present)})), center_(center) {
    std::weak_ptr<Shared> weak = shared_;
    auto start = [weak](UpdateCheckKind kind) {
        auto shared = weak.lock();
        if (!shared) return;
        quill::spawn(quill::mainExecutor(), [shared, kind]() -> asio::awaitable<void> {
            const auto result = co_await shared->controller->check(kind);
            if (kind == UpdateCheckKind::userInitiated && shared->present) shared->present(result);
        });
    };
    checkForUpdatesObserver_ = center.subscribe(std::string(NotificationCenter::checkForUpdates),
                                                [start] { start(UpdateCheckKind::userInitiated); });
    backgroundCheckObserver_ = center.subscribe(std::string(NotificationCenter::checkForUpdatesInBackground),
                                                [start] { start(UpdateCheckKind::background); });
}

UpdateCheckCoordinator::~UpdateCheckCoordinator() {
    if (checkForUpdatesObserver_) center_.unsubscribe(*checkForUpdatesObserver_);
    if (backgroundCheckObserver_) center_.unsubscribe(*backgroundCheckObserver_);
}

} // namespace quillmere
