#pragma once
#include <memory>

#include "QuillmereApp/Shell/UpdateCheckCoordinator.hpp"

namespace quillmere {

// Shows the outcome of a user-initiated check in a message box (opened, never run in a nested loop).
// "Open Release Page" opens an https page and clears the offer; "Skip This Version" skips it.
void presentUpdateCheckResult(const std::shared_ptr<UpdaterController>& updater, const UpdateCheckResult& result);

} // namespace quillmere
