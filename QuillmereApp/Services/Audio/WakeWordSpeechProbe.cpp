#include "QuillmereApp/Services/Audio/WakeWordSpeechProbe.hpp"

namespace quillmere {

WakeWordSpeechProbe::WakeWordSpeechProbe(std::shared_ptr<VADStreamInferencing> vad, VadProfile profile)
    : vad_(std::move(vad)), profile_(std::move(profile)),
      segmentationSilenceMilliseconds_(profile_.wakeProbeSegmentationSilenceMilliseconds) {}

asio::awaitable<std::optional<float>> WakeWordSpeechProbe::probe(std::vector<float> samples) {
    brooksound::VadStreamState state = co_await isolated([this] { return state_; });
    std::optional<float> probability;
    try {
        brooksound::VadStreamResult result =
            co_await vad_->processStreamingChunk(std::move(samples), state, profile_, segmentationSilenceMilliseconds_);
        auto keep = [this, result] { state_ = result.state; };
        co_await isolated(keep);
        probability = result.probability;
    } catch (const quill::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        probability.reset();
    }
    co_return probability;
}

asio::awaitable<void> WakeWordSpeechProbe::reset() {
    co_await isolated([this] { state_ = brooksound::VadManager::makeStreamState(); });
}

} // namespace quillmere
