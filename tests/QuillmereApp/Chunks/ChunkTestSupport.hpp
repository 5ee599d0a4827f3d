#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere::testing {

// A chunk of `seconds` of silence at `start` on the 16 kHz timeline.
inline RealtimeAudioChunk chunkOf(double seconds, std::int64_t start = 0, double sampleRate = 16000) {
    RealtimeAudioChunk chunk;
    chunk.sampleRate = sampleRate;
    chunk.samples.assign(std::size_t(std::llround(seconds * sampleRate)), 0.0f);
    chunk.startSamplePosition = start;
    chunk.endSamplePosition = start + std::int64_t(chunk.samples.size());
    chunk.startTimeSeconds = double(start) / sampleRate;
    chunk.endTimeSeconds = double(chunk.endSamplePosition) / sampleRate;
    return chunk;
}

} // namespace quillmere::testing
