#include "QuillmereApp/Store/SessionOutcome.hpp"

namespace quillmere {

asio::awaitable<TranscriptionSessionResult> awaitSessionOutcome(SessionCommand command,
                                                                std::shared_ptr<SessionCoordinating> coordinator,
                                                                SessionOutcomeCollector::StageCallback onStage) {
    auto collector = std::make_shared<SessionOutcomeCollector>();
    SessionEventSink sink = [collector, onStage](SessionEvent event) -> asio::awaitable<void> {
        co_await collector->handle(std::move(event), onStage);
    };
    co_await coordinator->handleCommandWithEventSink(std::move(command), sink);
    auto outcome = co_await collector->outcome();
    co_return SessionOutcomeCollector::resultOrThrow(std::move(outcome));
}

} // namespace quillmere
