#include "QuillmereApp/Transcription/RemoteCancellation.hpp"

#include "Platform/Concurrency/Cancellation.hpp"

namespace quillmere {

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throwCancellation();
}
void throwCancellation() { throw quill::CancellationError(); }
bool isCancellationError(const std::exception& error) {
    return dynamic_cast<const quill::CancellationError*>(&error) != nullptr;
}

} // namespace quillmere
