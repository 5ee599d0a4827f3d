#include "QuillmereApp/Session/SessionCoordinating.hpp"

#include "Platform/Concurrency/Actor.hpp"

namespace quillmere {

namespace {

asio::awaitable<void> applyEventOnMain(std::function<void(const SessionEvent&)> apply, SessionEvent event) {
    auto deliver = [apply = std::move(apply), event = std::move(event)] { apply(event); };
    co_await quill::onMain(deliver);
}

} // namespace

SessionEventSink applyOnMain(std::function<void(const SessionEvent&)> apply) {
    return [apply = std::move(apply)](SessionEvent event) { return applyEventOnMain(apply, std::move(event)); };
}

} // namespace quillmere
