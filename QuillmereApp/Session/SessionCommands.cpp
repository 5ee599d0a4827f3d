#include "QuillmereApp/Session/SessionCommands.hpp"

#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

asio::awaitable<void> SessionOutcomeCollector::handle(SessionEvent event, StageCallback onStage) {
    if (auto* stage = std::get_if<SessionEvent::StageChanged>(&event.value)) {
        if (onStage) co_await onStage(stage->stage);
        co_return;
    }
    std::optional<Outcome> received;
    if (auto* completed = std::get_if<SessionEvent::Completed>(&event.value)) received = Outcome(completed->result);
    if (auto* failed = std::get_if<SessionEvent::Failed>(&event.value)) received = Outcome(failed->error);
    if (!received) co_return;
    auto store = [this, received] { outcome_ = received; };
    co_await isolated(store);
}

asio::awaitable<std::optional<SessionOutcomeCollector::Outcome>> SessionOutcomeCollector::outcome() {
    co_return co_await isolated([this] { return outcome_; });
}

TranscriptionSessionResult SessionOutcomeCollector::resultOrThrow(std::optional<Outcome> outcome) {
    if (!outcome) throw AppError::transcriptionFailed("The transcription session ended without a result");
    if (auto* error = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*error);
    return std::get<TranscriptionSessionResult>(std::move(*outcome));
}

} // namespace quillmere
