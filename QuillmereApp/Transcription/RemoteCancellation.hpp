#pragma once
#include <exception>
#include <stop_token>

namespace quillmere {

// The task cancellation error of the concurrency kit, thrown when a stop was requested.
void throwIfCancelled(const std::stop_token& stop);
[[noreturn]] void throwCancellation();
bool isCancellationError(const std::exception& error);

} // namespace quillmere
