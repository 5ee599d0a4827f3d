#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "Brooksound/VAD/VadManager.hpp"
#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "QuillmereApp/Services/Audio/WakeWordStreamProcessor.hpp"

namespace quillmere {

// The voice-activity probe of speech-only listening runs: one streaming state over the application's
// detector service, touched only on the actor.
class WakeWordSpeechProbe final : public quill::Actor, public WakeWordSpeechProbing {
public:
    WakeWordSpeechProbe(std::shared_ptr<VADStreamInferencing> vad, VadProfile profile);

    // None (and the state kept) when the detector cannot be loaded or the step fails.
    asio::awaitable<std::optional<float>> probe(std::vector<float> samples) override;
    asio::awaitable<void> reset() override;

    std::int64_t segmentationSilenceMilliseconds() const { return segmentationSilenceMilliseconds_; }

private:
    std::shared_ptr<VADStreamInferencing> vad_;
    const VadProfile profile_;
    const std::int64_t segmentationSilenceMilliseconds_;
    brooksound::VadStreamState state_ = brooksound::VadManager::makeStreamState();  // only the actor touches it
};

} // namespace quillmere
