#include "QuillmereApp/Services/Audio/SystemAudioStream.hpp"

#include <mutex>
#include <vector>

#include "Platform/Concurrency.hpp"
#include "Platform/Sound/RecordStream.hpp"
#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

namespace {

constexpr uint32_t kSystemAudioSampleRate = 16000;

class SoundServerSystemAudioStream final : public SystemAudioStream {
public:
    SoundServerSystemAudioStream(std::shared_ptr<quill::sound::SoundServer> server, std::string monitor)
        : server_(std::move(server)), monitor_(std::move(monitor)) {}

    ~SoundServerSystemAudioStream() override {
        if (stream_) stream_->stop();
    }

    asio::awaitable<void> startCapture(ChunkHandler onChunk, EndHandler onEnd) override {
        quill::sound::RecordStreamSpec spec;
        spec.encoding = quill::sound::SampleEncoding::float32;
        spec.sampleRate = kSystemAudioSampleRate;
        spec.channelCount = 1;
        spec.source = monitor_;
        auto chunk = quill::audio::AudioBuffer::make(quill::audio::AudioFormat::monoFloat(kSystemAudioSampleRate), 1);
        auto onData = [onChunk = std::move(onChunk), format = chunk->format()](const void* data, uint32_t frames) {
            // The server's fragment, wrapped as a chunk of the stream's format.
            auto buffer = quill::audio::AudioBuffer::make(format, frames);
            if (!buffer) return;
            const float* samples = static_cast<const float*>(data);
            buffer->storePlanarFloat(&samples, frames);
            buffer->setFrameLength(frames);
            onChunk(*buffer);
        };
        auto onStreamEnd = [onEnd = std::move(onEnd)](quill::sound::RecordStreamEnd) {
            if (onEnd) onEnd();
        };
        stream_ = std::make_shared<quill::sound::RecordStream>(server_, spec, onData, onStreamEnd);
        auto stream = stream_;
        auto wait = [stream] { return stream->start() && stream->waitUntilRecording(); };
        // Waiting for the server blocks a thread: one of the pool's, never the caller's executor.
        auto task = quill::spawn(quill::makeSerialExecutor(), quill::detail::asCoroutine(wait));
        const bool recording = co_await task.join();
        if (!recording) {
            stream_->stop();
            stream_.reset();
            throw AppError::recordingFailed("Unable to start system audio capture: the sound server refused the stream");
        }
    }

    void stopCapture(std::function<void(std::exception_ptr)> completion) override {
        auto stream = std::move(stream_);
        if (!stream) {
            completion(nullptr);
            return;
        }
        auto stopStream = [stream, completion = std::move(completion)] {
            stream->stop();
            completion(nullptr);
        };
        asio::post(quill::makeSerialExecutor(), std::move(stopStream));
    }

private:
    std::shared_ptr<quill::sound::SoundServer> server_;
    std::string monitor_;
    std::shared_ptr<quill::sound::RecordStream> stream_;
};

class SoundServerSystemAudioSource final : public SystemAudioStreamSource {
public:
    explicit SoundServerSystemAudioSource(std::shared_ptr<quill::sound::SoundServer> server)
        : server_(std::move(server)) {}

    asio::awaitable<std::unique_ptr<SystemAudioStream>> makeStream() override {
        auto server = server_ ? server_ : quill::sound::SoundServer::shared();
        if (!co_await server->synchronize()) {
            throw AppError::recordingFailed("Unable to access system audio capture: the sound server is not available");
        }
        const auto snapshot = server->snapshot();
        const auto* sink = snapshot.sink(snapshot.defaultSinkName);
        if (!sink) throw AppError::recordingFailed("No output device is available for system audio capture");
        std::string monitor;
        for (const auto& source : snapshot.sources) {
            if (source.isMonitor && source.name == sink->name + ".monitor") monitor = source.name;
        }
        if (monitor.empty()) throw AppError::recordingFailed("No output device is available for system audio capture");
        co_return std::make_unique<SoundServerSystemAudioStream>(server, monitor);
    }

private:
    std::shared_ptr<quill::sound::SoundServer> server_;
};

} // namespace

std::shared_ptr<SystemAudioStreamSource> makeSoundServerSystemAudioSource(
    std::shared_ptr<quill::sound::SoundServer> server) {
    return std::make_shared<SoundServerSystemAudioSource>(std::move(server));
}

} // namespace quillmere
