#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/Cadenza/CadenzaConstants.hpp"
#include "Brooksound/TTS/Cadenza/CadenzaModelStore.hpp"
#include "Platform/MLRuntime/MLFeature.hpp"

// One chunk of Cadenza ids to audio: the encoder's per-token statistics and log-durations, the durations
// expanded to frames, latent frames sampled from a seeded SplitMix64 source, then the smallest frame-bucket
// synthesizer that holds them. The audio is cut to the frames, faded in and out and clamped.
namespace brooksound {

struct CadenzaSynthesizer {
    std::shared_ptr<CadenzaModelStore> store;
    CadenzaVariant variant = CadenzaVariant::micro;

    asio::awaitable<std::vector<float>> synthesize(std::vector<std::int32_t> tokens, float noiseScale, float speed,
                                                   std::uint64_t seed) const;

    // Frames per token: ceil(e^logw / speed), refused when not finite or above 2048.
    static std::vector<int> durations(const std::vector<float>& logw, int tokenCount, float speed);
    // Linear fade of min(m / 2, 120) samples at each end (none below 2 samples), then [-1, 1].
    static void fadeAndClamp(std::vector<float>& audio);
    // A named output as floats (half, single or double precision), else predictionFailed.
    static std::vector<float> floatOutput(const quill::ml::MLFeatureProvider& outputs, const std::string& name);
};

} // namespace brooksound
