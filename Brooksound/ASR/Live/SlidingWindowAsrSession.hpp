#pragma once
#include <map>
#include <memory>
#include <optional>

#include "Brooksound/ASR/Live/SlidingWindowAsrManager.hpp"
#include "Brooksound/ASR/Streaming/StreamingModelVariant.hpp"

namespace brooksound {

// One sliding-window recognizer and one streaming recognizer of any kind per audio source, with the
// batch models loaded once and shared by every sliding-window recognizer. Overlapping creates for one
// source run one after another: the later call receives the first one's recognizer.
class SlidingWindowAsrSession : public quill::Actor {
public:
    SlidingWindowAsrSession();
    ~SlidingWindowAsrSession() override;

    asio::awaitable<void> initializeModels();
    asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> createStream(AudioSource source,
                                                                          SlidingWindowAsrConfig config);
    asio::awaitable<std::shared_ptr<SlidingWindowAsrManager>> getStream(AudioSource source);
    asio::awaitable<void> removeStream(AudioSource source);
    asio::awaitable<std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>> streams();

    asio::awaitable<std::shared_ptr<StreamingAsrManager>> createEngine(StreamingModelVariant variant,
                                                                       AudioSource source);
    asio::awaitable<std::shared_ptr<StreamingAsrManager>> getEngine(AudioSource source);
    asio::awaitable<void> removeEngine(AudioSource source);

    asio::awaitable<void> cleanup();

private:
    asio::awaitable<void> loadModelsOnActor();
    template <typename T, typename Make>
    asio::awaitable<std::shared_ptr<T>> createOnce(std::map<AudioSource, std::shared_ptr<T>>& stored,
                                                   std::map<AudioSource, quill::Task<void>>& pending, AudioSource source,
                                                   std::string existingLine, Make make);

    AppLogger logger_{"SlidingWindowSession"};
    std::optional<AsrModels> loadedModels_;
    std::optional<quill::Task<void>> modelLoad_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
    std::map<AudioSource, quill::Task<void>> pendingStreams_, pendingEngines_;
};

}  // namespace brooksound
