#pragma once
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Transcription/TranscriptionRequest.hpp"

namespace quillmere {

using ModelDownloadProgressHandler = brooksound::ProgressHandler;

// Services whose loaded models are released after an idle interval in minutes (0: never).
class IdleModelReleaseConfiguring {
public:
    virtual ~IdleModelReleaseConfiguring() = default;
    virtual asio::awaitable<void> setIdleReleaseInterval(int minutes) = 0;
};

// An on-device transcription engine as the back-end registry uses it. Engines take calls from many
// tasks at once and serialize their own state.
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    // Read without suspension; unique among the engines and the back-end id of its transcripts.
    virtual const std::string& id() const = 0;
    virtual asio::awaitable<std::vector<ModelDescriptor>> availableModels() = 0;
    virtual asio::awaitable<std::vector<ModelDescriptor>> installedModels() = 0;
    // The handler may be empty.
    virtual asio::awaitable<void> install(ModelDescriptor model, ModelDownloadProgressHandler progress) = 0;
    virtual asio::awaitable<void> uninstall(ModelDescriptor model) = 0;
    virtual asio::awaitable<bool> isModelLoaded(std::string modelID) = 0;
    virtual asio::awaitable<void> loadAndWarmUp(std::string modelID) = 0;
    // Already limited to 0...60.
    virtual asio::awaitable<void> setIdleReleaseInterval(int minutes) = 0;
    virtual asio::awaitable<Transcript> transcribeFile(FileTranscriptionRequest request) = 0;
    virtual asio::awaitable<Transcript> transcribeSamples(SampleTranscriptionRequest request) = 0;
};

} // namespace quillmere
