#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsModelStore.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

struct LuxTtsSynthesisResult {
    std::vector<float> samples;  // mono
    int sampleRate = 48000;
    std::int64_t promptFrames = 0;
    std::int64_t generatedFrames = 0;
    std::int64_t featuresLength = 0;  // prompt plus generated frames
    std::int64_t redraws = 0;
    std::int64_t residualPauses = 0;
};

// One inference pass: text encoder, four flow-matching steps around the decoder, then a vocoder bucket.
// Holds no state of its own; the models come from the store.
class LuxTtsSynthesizer {
public:
    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    asio::awaitable<LuxTtsSynthesisResult> synthesize(std::vector<std::int64_t> promptTokens,
                                                      std::vector<std::int64_t> textTokens,
                                                      std::vector<float> promptSamples, std::uint64_t seed,
                                                      float speed) const;

    // Copies rows × columns Float32 values of a model output (row r from r × the second-to-last stride).
    static void readRows(const quill::ml::MLMultiArray& output, float* destination, std::int64_t rows,
                         std::int64_t columns, const std::string& stage);

    // Called after every prediction with its stage name and seconds (tests count the steps, benches time them).
    std::function<void(std::string_view stage, double seconds)> onPrediction;

private:
    AppLogger logger_{"LuxTtsSynthesizer"};
    std::shared_ptr<LuxTtsModelStore> store_;
};

} // namespace brooksound
