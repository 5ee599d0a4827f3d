#pragma once
#include <memory>

#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"

namespace brooksound {
class StreamingEouAsrManager;
class StreamingUnifiedAsrManager;
}

namespace quillmere {

// The speech package's streaming recognizers as preview managers.
std::shared_ptr<BrookStreamingPreviewManaging> makeEouPreviewManager(
    std::shared_ptr<brooksound::StreamingEouAsrManager> recognizer);
std::shared_ptr<BrookStreamingPreviewManaging> makeUnifiedPreviewManager(
    std::shared_ptr<brooksound::StreamingUnifiedAsrManager> recognizer);

// The live factory: the end-of-utterance recognizer (320 ms, 1280 ms debounce) for the chunked and English
// streaming strategies, the unified 70/7/1 int8 recognizer for the unified one. The multilingual
// recognizer is not in this build: its strategy fails with AppError::transcriptionFailed.
std::shared_ptr<BrookStreamingPreviewManaging> makeStreamingPreviewManager(RealtimePreviewStrategy strategy);

}  // namespace quillmere
