#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"

namespace quillmere {

SystemAudioControlService::SystemAudioControlService(std::shared_ptr<quill::sound::SoundServer> server,
                                                     std::shared_ptr<MediaPlayers> media, std::shared_ptr<quill::Clock> clock)
    : server_(std::move(server)), media_(std::move(media)), clock_(std::move(clock)) {}

SystemAudioControlService::~SystemAudioControlService() {
    stopInputLevelTest();
    if (loweredFrom_) setOutputVolume(*loweredFrom_);
}

void SystemAudioControlService::startInputLevelTest(std::optional<std::string> source, std::function<void(double)> onLevel) {
    stopInputLevelTest();
    const auto file = temporaryAudioFile("quillmere-input-test-", "caf", "Unable to start input level test");
    auto recorder = std::make_shared<MeteredAudioRecorder>(server_, file, std::move(source));
    if (!recorder->record()) {
        recorder.reset();
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw AppError::recordingFailed("Unable to start input level test");
    }
    levelTestRecorder_ = std::move(recorder);
    levelTestRecordingURL_ = file;
    auto meter = levelTestRecorder_;
    auto clock = clock_;
    // First reading now, then every 80 ms, until stopped: a stopped test's task is cancelled, and sees
    // it before reporting once more.
    auto tick = [meter, clock, onLevel = std::move(onLevel)]() -> asio::awaitable<void> {
        for (;;) {
            co_await quill::checkCancellation();
            onLevel(normalizedMeterLevel(meter->averagePowerDecibels()));
            co_await clock->sleep(std::chrono::milliseconds(80));
        }
    };
    levelTestMeterTimer_ = quill::spawn(quill::mainExecutor(), std::move(tick));
}

void SystemAudioControlService::stopInputLevelTest() {
    if (levelTestMeterTimer_.isValid()) levelTestMeterTimer_.cancel();
    levelTestMeterTimer_ = {};
    if (levelTestRecorder_) {
        levelTestRecorder_->stop();
        levelTestRecorder_.reset();
    }
    if (levelTestRecordingURL_) {
        std::error_code ignored;
        std::filesystem::remove(*levelTestRecordingURL_, ignored);
        levelTestRecordingURL_.reset();
    }
}

std::optional<std::filesystem::path> SystemAudioControlService::levelTestRecordingFile() const { return levelTestRecordingURL_; }

RecordingSoundSessionState SystemAudioControlService::beginSoundSession(const SoundSettingsConfig& settings) {
    stopInputLevelTest();
    RecordingSoundSessionState state;
    if (settings.inputSource != SoundInputSource::microphone) return state;
    const int64_t percent = settings.systemAudioReductionPercent;
    if (percent < 100) {
        if (auto volume = outputVolume()) {
            setOutputVolume(float(std::max<int64_t>(percent, 0)) * *volume / 100.0f);
            state.originalSystemOutputVolume = *volume;
            loweredFrom_ = *volume;
        }
    }
    if (settings.pauseMediaPlaybackOnRecording && media_) {
        pausedPlayers_.clear();
        for (const auto& player : media_->players()) {
            const bool playing = player.playbackStatus == "Playing" || (!player.playbackStatus && player.hasMetadata);
            if (!playing) continue;
            media_->send(player.busName, "Pause");
            pausedPlayers_.push_back(player.busName);
        }
        state.didPauseMediaPlayback = !pausedPlayers_.empty();
    }
    return state;
}

void SystemAudioControlService::endSoundSession(const RecordingSoundSessionState& state) {
    if (state.originalSystemOutputVolume) setOutputVolume(*state.originalSystemOutputVolume);
    loweredFrom_.reset();
    if (state.didPauseMediaPlayback) {
        postMediaPlayPauseKey(true);
        postMediaPlayPauseKey(false);
    }
}

asio::awaitable<void> SystemAudioControlService::restoreBeforeExit() {
    stopInputLevelTest();
    if (!loweredFrom_) co_return;
    const auto snapshot = server_->snapshot();
    const std::string sink = snapshot.defaultSinkName;
    auto volumes = scaledVolumes(*loweredFrom_);
    loweredFrom_.reset();
    if (!volumes.empty()) co_await server_->setSinkVolume(sink, std::move(volumes));
}

std::optional<float> SystemAudioControlService::outputVolume() const {
    const auto snapshot = server_->snapshot();
    const auto* sink = snapshot.sink(snapshot.defaultSinkName);
    if (!sink || sink->channelVolumes.empty()) return std::nullopt;
    double sum = 0;
    for (uint32_t v : sink->channelVolumes) sum += v;
    return float(sum / double(sink->channelVolumes.size()) / double(quill::sound::kVolumeNorm));
}

std::vector<uint32_t> SystemAudioControlService::scaledVolumes(float value) const {
    const auto snapshot = server_->snapshot();
    const auto* sink = snapshot.sink(snapshot.defaultSinkName);
    if (!sink || sink->channelVolumes.empty()) return {};
    const double target = std::clamp(double(value), 0.0, 1.0) * quill::sound::kVolumeNorm;
    double average = 0;
    for (uint32_t v : sink->channelVolumes) average += v;
    average /= double(sink->channelVolumes.size());
    // Every channel scaled by one factor keeps the balance; a silent sink gets the value on all channels.
    std::vector<uint32_t> volumes;
    for (uint32_t v : sink->channelVolumes) {
        volumes.push_back(uint32_t(std::lround(average > 0 ? double(v) * target / average : target)));
    }
    return volumes;
}

void SystemAudioControlService::setOutputVolume(float value) {
    auto volumes = scaledVolumes(value);
    if (volumes.empty()) return;
    auto server = server_;
    auto sink = server_->snapshot().defaultSinkName;
    auto write = [server, sink, volumes]() -> asio::awaitable<void> { co_await server->setSinkVolume(sink, volumes); };
    quill::spawn(quill::mainExecutor(), std::move(write));
}

void SystemAudioControlService::postMediaPlayPauseKey(bool keyDown) {
    if (!keyDown || !media_) return;
    if (!pausedPlayers_.empty()) {
        for (const auto& name : pausedPlayers_) {
            auto player = media_->player(name);
            // Still paused (or silent about it): the user did not stop or restart it meanwhile.
            if (player && (!player->playbackStatus || player->playbackStatus == "Paused")) media_->send(name, "Play");
        }
        pausedPlayers_.clear();
        return;
    }
    std::optional<MediaPlayerState> latest;
    for (const auto& player : media_->players()) {
        if (player.playingSequence > 0 && (!latest || player.playingSequence > latest->playingSequence)) latest = player;
    }
    if (latest) media_->send(latest->busName, "PlayPause");
}

} // namespace quillmere

