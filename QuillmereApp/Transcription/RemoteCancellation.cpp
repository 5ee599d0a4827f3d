#include "QuillmereApp/Transcription/RemoteCancellation.hpp"

#include <stdexcept>

namespace quillmere {
namespace {
// Stand-in until the concurrency kit's cancellation error is available.
struct PendingCancellationError : std::runtime_error {
    PendingCancellationError() : std::runtime_error("cancelled") {}
};
} // namespace

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throwCancellation();
}
void throwCancellation() { throw PendingCancellationError(); }
bool isCancellationError(const std::exception& error) {
    return dynamic_cast<const PendingCancellationError*>(&error) != nullptr;
}

} // namespace quillmere
