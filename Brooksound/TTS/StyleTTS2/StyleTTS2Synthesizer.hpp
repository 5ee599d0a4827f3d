#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLFeature.hpp"

// One chunk of StyleTTS2 symbol ids and a reference mel through the eight stage models, with the glue between
// them (padding to the token bucket, seeded sampler noise, style mixing, durations, frame expansion) on the host.
namespace brooksound {

class StyleTTS2Synthesizer : public quill::Actor {
public:
    // Sees each stage's inputs just before its prediction (tests and benches look at what the glue built).
    using StageObserver = std::function<void(const std::string& stage, const quill::ml::MLFeatureProvider& inputs)>;

    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // Samples at 24 kHz. `referenceMel` is mel-major, 80 x referenceFrames.
    asio::awaitable<std::vector<float>> synthesize(std::vector<std::int32_t> tokens, std::vector<float> referenceMel,
                                                   int referenceFrames, std::uint64_t seed, float alpha, float beta);

    void setStageObserver(StageObserver observer) { observer_ = std::move(observer); }
    const std::shared_ptr<StyleTTS2ModelStore>& store() const { return store_; }

    // Token length the BERT and sampler run at: 57 up to 57 ids, else the bucket (noBucketAvailable above 256).
    static int tokenBucket(int tokenCount);
    // The waveform without its last 50 samples.
    static std::vector<float> trimTail(std::vector<float> waveform);

private:
    AppLogger logger_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    StageObserver observer_;
};

} // namespace brooksound
