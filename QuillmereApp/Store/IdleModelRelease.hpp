#pragma once
#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "QuillmereApp/Transcription/TranscriptionEngine.hpp"

namespace quillmere {

// Forwards the idle-release interval to each target in turn, then to the live preview's recognizer.
// 0 means never release; nothing fails.
asio::awaitable<void> applyIdleModelReleaseInterval(int minutes,
                                                    std::vector<std::shared_ptr<IdleModelReleaseConfiguring>> targets,
                                                    std::function<asio::awaitable<void>(int)> setPreviewInterval);

} // namespace quillmere
