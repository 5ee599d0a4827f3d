#include "QuillmereApp/Transcription/RealtimeChunkOrdering.hpp"

#include <algorithm>

#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {
namespace {

template <typename T>
void insertInOrder(T element, std::vector<T>& list) {
    if (list.empty() || !chunkSortsBefore(element.chunk, list.back().chunk)) {
        list.push_back(std::move(element));
        return;
    }
    std::size_t low = 0, high = list.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (chunkSortsBefore(list[mid].chunk, element.chunk)) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    list.insert(list.begin() + std::ptrdiff_t(low), std::move(element));
}

} // namespace

void validateRealtimeChunk(const RealtimeAudioChunk& chunk) {
    if (!(chunk.sampleRate > 0)) throw AppError::recordingFailed("Realtime chunk has invalid sample rate.");
    if (chunk.samples.empty()) throw AppError::recordingFailed("Realtime chunk is empty.");
}

bool chunkSortsBefore(const RealtimeChunkDescriptor& a, const RealtimeChunkDescriptor& b) {
    if (a.startTimeSeconds < b.startTimeSeconds) return true;
    if (a.startTimeSeconds != b.startTimeSeconds) return false; // greater, or NaN
    if (a.endTimeSeconds < b.endTimeSeconds) return true;
    if (a.endTimeSeconds != b.endTimeSeconds) return false;
    return a.id.uuidString() < b.id.uuidString();
}

void insertPendingChunkInOrder(PendingRealtimeChunk chunk, std::vector<PendingRealtimeChunk>& chunks) {
    insertInOrder(std::move(chunk), chunks);
}

void insertChunkTranscriptRecordInOrder(RealtimeChunkTranscriptRecord record,
                                        std::vector<RealtimeChunkTranscriptRecord>& records) {
    insertInOrder(std::move(record), records);
}

std::int64_t dropOldestPendingChunks(std::vector<PendingRealtimeChunk>& chunks, double limitSeconds) {
    double total = 0;
    for (const auto& pending : chunks) total += pending.chunk.duration;
    std::size_t dropped = 0;
    while (chunks.size() - dropped >= 2 && total > limitSeconds) {
        total -= chunks[dropped].chunk.duration;
        ++dropped;
    }
    chunks.erase(chunks.begin(), chunks.begin() + std::ptrdiff_t(dropped));
    return std::int64_t(dropped);
}

ChunkVadEvidence preparedChunkVadEvidence(const PendingRealtimeChunk& pending, std::int64_t n) {
    const auto& chunk = pending.chunk;
    if (!pending.vadWindows.empty()) {
        const SampleRange range{chunk.startSamplePosition, chunk.startSamplePosition + std::max<std::int64_t>(n, 0)};
        return ChunkVadEvidence(pending.vadWindows, range, chunk.metadata.vadExitThreshold,
                                chunk.metadata.vadEvidence.detectorHealth);
    }
    if (n == std::int64_t(pending.samples.size()) && n == chunk.endSamplePosition - chunk.startSamplePosition) {
        return chunk.metadata.vadEvidence;
    }
    return ChunkVadEvidence{};
}

} // namespace quillmere
