#pragma once
#include <exception>
#include <stop_token>

namespace quillmere {

// Blocking work sees its task's cancellation as a stop request; these turn it into quill::CancellationError.
void throwIfCancelled(const std::stop_token& stop);
[[noreturn]] void throwCancellation();
bool isCancellationError(const std::exception& error);

} // namespace quillmere
