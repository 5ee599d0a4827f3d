#pragma once
#include <cstdint>
#include <vector>

#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

// Throws AppError::recordingFailed for a chunk that cannot be transcribed (bad rate, no samples).
void validateRealtimeChunk(const RealtimeAudioChunk& chunk);

// Start time, then end time, then the id's text; plain IEEE comparisons, so a NaN time never sorts before anything.
bool chunkSortsBefore(const RealtimeChunkDescriptor& a, const RealtimeChunkDescriptor& b);

// Keep the lists in non-decreasing chunk order; an in-order arrival costs one comparison.
void insertPendingChunkInOrder(PendingRealtimeChunk chunk, std::vector<PendingRealtimeChunk>& chunks);
void insertChunkTranscriptRecordInOrder(RealtimeChunkTranscriptRecord record,
                                        std::vector<RealtimeChunkTranscriptRecord>& records);

// Drops the earliest chunks while more than `limitSeconds` wait; the last chunk always stays.
std::int64_t dropOldestPendingChunks(std::vector<PendingRealtimeChunk>& chunks, double limitSeconds);

// The evidence of the first `preparedSampleCount` samples of a pending chunk.
ChunkVadEvidence preparedChunkVadEvidence(const PendingRealtimeChunk& chunk, std::int64_t preparedSampleCount);

} // namespace quillmere
