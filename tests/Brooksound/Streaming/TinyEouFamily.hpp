#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"

namespace eoutest {

// A tiny end-of-utterance family with the real feature names, shapes and types. The encoder averages
// each 80 ms (40 ms for 160ms windows) of log-mel frames, picks the mel band of every tone
// 400 Hz x (k + 1) and turns its level into a frame code in [0, 1]; the joint answers tokenIds[k] for
// a present code k unless the decoder's input token already is tokenIds[k], 1024 (end of utterance)
// for the pause tone (index tokenIds.size()), else blank 1026. Its new caches are the old ones plus
// one, so they count windows.
struct TinyEouOptions {
    brooksound::StreamingChunkSize size = brooksound::StreamingChunkSize::ms320;
    std::vector<int> tokenIds{10, 11, 12, 13};
    std::vector<std::string> pieces{"\u2581hel", "lo", "\u2581world", "\u2581again"};
    bool withNewPreCache = true;
    bool decoderTwoSteps = false;  // decoder output [1, 640, 2], the real step last
    bool neverBlank = false;       // the joint always answers a token
    bool withFused = false;        // also "decoder_joint_decision_fused"
};

// The mel band where tone k is loudest and its mean log level there, through the streaming front end
// (16 kHz, 128 bands, 512-point transform, 160 hop, 400 window, pre-emphasis 0.97, floor 2^-24).
struct BandLevel {
    int band;
    float toneLevel;
};
BandLevel bandOfTone(int k);

void writeTinyEouFamily(const std::filesystem::path& folder, const TinyEouOptions& options);

inline int pauseTone(const TinyEouOptions& options) { return int(options.tokenIds.size()); }

}  // namespace eoutest
