#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"

namespace quillmere {

// The answer to one offered buffer. `flag` is scheduleDrain for `accepted` and report for the refusals:
// true when the caller must schedule a drain, or report the failure (once per prepare).
struct AudioIngressEnqueueResult {
    enum class Kind { accepted, overrun, incompatibleBuffer };
    Kind kind = Kind::overrun;
    bool flag = false;
    friend bool operator==(const AudioIngressEnqueueResult&, const AudioIngressEnqueueResult&) = default;
};

// The hand-off between the thread that delivers audio (a sound-server stream) and the capture queue: a
// fixed ring of preallocated buffers, filled under a short lock and drained in arrival order. It never
// allocates or blocks on the delivering side; once the ring is exhausted or a buffer cannot be copied it
// refuses all input until prepared again, asking for one failure report.
class BoundedAudioBufferIngress {
public:
    explicit BoundedAudioBufferIngress(int capacity);

    // Allocates the ring for one session. False, changing nothing, while buffers are pending or when a
    // buffer cannot be allocated.
    bool prepare(const quill::audio::AudioFormat& format, uint32_t frameCapacity);
    // Copies `frames` frames from the given planes (one per channel, or a single interleaved plane, as
    // `format` says) into a free slot.
    AudioIngressEnqueueResult enqueue(const quill::audio::AudioFormat& format, uint32_t frames,
                                      const void* const* planes);
    AudioIngressEnqueueResult enqueue(const quill::audio::AudioBuffer& buffer);
    // The oldest queued slot, or none (which also marks that no drain is scheduled).
    std::optional<std::pair<int, quill::audio::AudioBuffer*>> takePending();
    void recycle(int index);
    void reset();

    int capacity() const { return capacity_; }

private:
    AudioIngressEnqueueResult refuse(AudioIngressEnqueueResult::Kind kind);

    std::mutex lock_;
    const int capacity_;
    std::vector<quill::audio::AudioBuffer> buffers_;
    std::vector<int> freeIndices_;
    std::vector<int> pendingIndices_;
    int pendingReadIndex_ = 0;
    int pendingWriteIndex_ = 0;
    int pendingCount_ = 0;
    bool drainScheduled_ = false;
    bool rejectingInput_ = false;
    bool overrunReported_ = false;
};

struct MonoSamplesAndLevel {
    std::vector<float> samples;
    double level = 0;
};

// The buffer's channels averaged into mono (interleaved or planar; float, int16 or int32), and with
// `computeLevel` its level: the RMS over every channel sample × 12, capped at 1. Unreadable: empty.
MonoSamplesAndLevel monoSamplesAndLevel(const quill::audio::AudioBuffer& buffer, bool computeLevel);

} // namespace quillmere
