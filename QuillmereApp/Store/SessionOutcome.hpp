#pragma once
#include <memory>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Session/SessionCoordinating.hpp"

namespace quillmere {

// Runs one command on the coordinator and waits for the session's end: its result, its failure rethrown,
// or AppError.transcriptionFailed when the session ended without either. Each stage is awaited on the
// handler, when given, before the session goes on.
asio::awaitable<TranscriptionSessionResult> awaitSessionOutcome(SessionCommand command,
                                                                std::shared_ptr<SessionCoordinating> coordinator,
                                                                SessionOutcomeCollector::StageCallback onStage = nullptr);

} // namespace quillmere
