#pragma once
#include <memory>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"

#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"

namespace brooksound {
class StreamingEouAsrManager;
class StreamingUnifiedAsrManager;
}

namespace quillmere {

// One mono float buffer at the samples' own rate, for a recognizer that converts it to 16 kHz; when no
// such buffer can be made, AppError::recordingFailed with the message given.
quill::audio::AudioBuffer makeMonoPreviewBuffer(const std::vector<float>& samples, double sampleRate,
                                                const char* failureMessage);

// The speech package's streaming recognizers as preview managers.
std::shared_ptr<BrookStreamingPreviewManaging> makeEouPreviewManager(
    std::shared_ptr<brooksound::StreamingEouAsrManager> recognizer);
std::shared_ptr<BrookStreamingPreviewManaging> makeUnifiedPreviewManager(
    std::shared_ptr<brooksound::StreamingUnifiedAsrManager> recognizer);

// The live factory: the end-of-utterance recognizer (320 ms, 1280 ms debounce) for the chunked and English
// streaming strategies, the unified 70/7/1 int8 recognizer for the unified one, the multilingual 560 ms
// recognizer for the multilingual one.
std::shared_ptr<BrookStreamingPreviewManaging> makeStreamingPreviewManager(RealtimePreviewStrategy strategy);

}  // namespace quillmere
