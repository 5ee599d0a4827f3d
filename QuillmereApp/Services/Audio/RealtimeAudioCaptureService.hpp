#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Concurrency/RepeatedPost.hpp"
#include "Platform/Sound/InputEngine.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Services/Audio/BoundedAudioBufferIngress.hpp"
#include "QuillmereApp/Services/Audio/CapturePreviewService.hpp"
#include "QuillmereApp/Services/Audio/CaptureBookkeeping.hpp"
#include "QuillmereApp/Services/Audio/CaptureDiagnostics.hpp"
#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Services/Audio/RecordingPlan.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "QuillmereApp/Services/Audio/StreamingAudioConverter.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioStream.hpp"
#include "QuillmereApp/Services/Audio/VadEvidence.hpp"

namespace quillmere {

enum class CaptureMode { fullSessionOnly, chunkedPreview, brookStreamingPreview, fastChunks };
std::string_view toString(CaptureMode mode);

// The chunking settings a configuration starts with: clamped copies of its preview options (or, without
// them, its fast-chunk options), the defaults without either.
RealtimeChunkingConfig effectiveChunkingConfig(const RecordingCaptureSessionConfiguration& configuration);
// A speech confidence as a capture uses it: two decimals, within 0.5...0.9; 0.75 when not finite.
double effectiveSpeechConfidence(double value);
CaptureMode captureModeFor(const RecordingCaptureSessionConfiguration& configuration);
// A number with three decimals, as capture log lines write durations and probabilities.
std::string threeDecimals(double value);
// The text a start failure quotes: an AppError's own message, else the error's description.
std::string describeCaptureError(const std::exception_ptr& error);

// The open fast chunk: samples of the session from startSamplePosition on.
struct FastChunkCapture {
    quill::UUID id;
    double sampleRate = 16000;
    std::vector<float> samples;
    std::int64_t startSamplePosition = 0;
    std::int64_t overlapSampleCount = 0;
    bool usedContinuationTail = false;
    FastChunkBoundary boundary;
};

// The open preview chunk: samples of the session from startSamplePosition on.
struct ChunkCapture {
    quill::UUID id;
    double sampleRate = 16000;
    std::vector<float> samples;
    std::int64_t startSamplePosition = 0;
    std::int64_t overlapSampleCount = 0;
    bool usedPreroll = false;
    bool usedContinuationTail = false;
    bool prerollTruncated = false;
    RealtimeSileroBoundary boundary;
};

// Appends what continues `into` (which starts at `intoStart`); samples it already holds are skipped.
// False for a gap, which appends nothing.
bool appendContiguousSamples(std::vector<float>& into, std::int64_t intoStart, const std::vector<float>& samples,
                             std::int64_t startSample);

// Samples to reserve for a fast chunk: its target (at most the hard maximum, 8 s without options).
std::int64_t fastChunkReserveCapacity(const std::optional<FastChunkRecordingOptions>& options, double sampleRate);

// The open 16 kHz mono float session file; its frame count is the session's sample clock.
struct SessionWriter {
    std::filesystem::path url;
    std::unique_ptr<quill::audio::AudioFileWriter> file;
    std::int64_t frameCount = 0;
};

// The managed capture of one dictation at a time: the microphone (or the computer's audio output) into
// a 16 kHz mono session file. All state lives on one serial session executor; the stream's thread only
// copies audio into the bounded ingress and asks for a drain.
class RealtimeAudioCaptureService : public std::enable_shared_from_this<RealtimeAudioCaptureService> {
public:
    using LevelCallback = std::function<void(double)>;
    using ChunkCallback = std::function<void(const RealtimeAudioChunk&)>;
    using DiagnosticsCallback = std::function<void(const AudioProcessingDiagnosticsSnapshot&)>;

    struct Environment {
        // The microphone; the sound server's engine when absent.
        std::shared_ptr<quill::sound::InputEngine> engine;
        // Where devices are looked up when a configuration names one; the shared server when absent.
        std::shared_ptr<quill::sound::SoundServer> server;
        // The session queue; a new serial executor when absent. Tests pass the main executor.
        std::optional<quill::Executor> sessionExecutor;
        std::shared_ptr<quill::Clock> clock;
        // What the computer plays; the sound server's default output monitor when absent.
        std::shared_ptr<SystemAudioStreamSource> systemAudio;
        // Where system-audio chunks are converted and handed over; a new serial executor when absent.
        std::optional<quill::Executor> systemAudioExecutor;
        // Where live-preview samples go; without it nothing is forwarded.
        std::shared_ptr<CapturePreviewService> streamingPreview;
        // Where the forwarding task runs; a new serial executor when absent.
        std::optional<quill::Executor> forwardingExecutor;
        VadProfile vadProfile = VadProfile::standard();
        // Recording voice activity for chunk boundaries; the application's detector when absent.
        std::shared_ptr<VADStreamInferencing> recordingVADInference;
        // Where the boundary processors run; a new serial executor per processor when absent.
        std::optional<quill::Executor> recordingVADExecutor;
    };

    // What tests and diagnostics may read of the per-session state.
    struct StateSnapshot {
        bool isRecording = false;
        bool isStartingCapture = false;
        std::size_t cancelledGenerationCount = 0;
        CaptureMode captureMode = CaptureMode::fullSessionOnly;
        SoundInputSource inputSource = SoundInputSource::microphone;
        RealtimeChunkingConfig config;
        VadProfile sessionVADProfile;
        bool hasSessionWriter = false;
        std::int64_t sessionFrameCount = 0;
        bool hasConverter = false;
        bool hasCaptureFailure = false;
        bool microphoneEngineStarted = false;
        bool stopDrainRequested = false;
        double latestInputSampleRate = 0;
        double smoothedLevel = 0;
        bool isLikelySpeech = false;
        double consecutiveSpeechDuration = 0;
        double consecutiveSilenceDuration = 0;
        std::optional<AudioProcessingSpeechEvent> latestSpeechEvent;
        bool hasCallbacks = false;
        std::optional<std::int64_t> fastChunkStart;
        std::size_t fastChunkSampleCount = 0;
        std::int64_t emittedFastChunkCount = 0;
        bool streamingPreviewForwardingEnabled = false;
        bool hasForwardingTask = false;
        std::int64_t streamingPreviewForwardingGeneration = 0;
        RealtimeChunkBoundaryMode boundaryMode = RealtimeChunkBoundaryMode::levelOnly;
        bool sileroBoundaryChecksEnabled = false;
        bool sileroProcessingInFlight = false;
        std::int64_t sileroPendingSampleCount = 0;
        std::int64_t sileroPendingStartSamplePosition = 0;
        int sileroSessionToken = 0;
        bool vadSpeechActive = false;
        bool adaptiveFastChunkVADWindowActive = false;
        std::optional<double> latestSileroProbability;
        VadSessionStats vadStats;
        std::vector<VadWindowEvidence> vadWindows;
        std::optional<std::int64_t> fastChunkSpeechEndCandidate;
        std::optional<std::int64_t> previewChunkStart;
        std::size_t previewChunkSampleCount = 0;
        std::optional<RealtimeSileroBoundary> previewBoundary;
        std::int64_t emittedPreviewChunkCount = 0;
    };

    static std::shared_ptr<RealtimeAudioCaptureService> make(Environment environment);
    ~RealtimeAudioCaptureService();

    // Returns once capture runs. Throws AppError; after a failed start nothing is left running.
    asio::awaitable<void> start(RecordingCaptureSessionConfiguration configuration, LevelCallback onLevelUpdate,
                                ChunkCallback onPreviewChunkReady, ChunkCallback onFastChunkReady);
    // Ends the capture and hands back the session file. Throws the failure stored during capture.
    asio::awaitable<RecordingCaptureStopResult> stop(std::optional<CaptureMode> expectedMode = std::nullopt);
    // Stops a running system-audio stream (within 1.5 s) and hands every chunk it delivered to the
    // session; the coordinator calls it before every stop. Never throws.
    asio::awaitable<void> stopSystemAudioStreamIfNeeded();
    // Stops the stream, waiting at most max(timeoutSeconds, 0.1) on the clock. Throws AppError
    // "Timed out stopping system audio capture", or the stream's own stop error.
    asio::awaitable<void> stopSystemAudioStream(std::shared_ptr<SystemAudioStream> stream, double timeoutSeconds);
    // Holds back or releases live-preview forwarding; returns at once.
    void setStreamingPreviewForwardingEnabled(bool enabled);
    // Installs (or, with an empty function, clears) the diagnostics handler.
    void setDiagnosticsHandler(DiagnosticsCallback handler);
    asio::awaitable<StateSnapshot> inspectState();

    const quill::Executor& sessionExecutor() const { return session_; }

private:
    struct PreparedCaptureSession {
        CaptureMode mode;
        std::int64_t generation;
    };
    struct StopCaptureContext {
        CaptureMode activeMode;
        std::string activeModeLabel;
        bool shouldDrainRecordingVAD;
        quill::Clock::WallTime stoppedAt;
    };

    explicit RealtimeAudioCaptureService(Environment environment);

    // Runs `fn` on the session executor (inline when already there) and hands back its result.
    template <typename Fn>
    auto onSession(Fn& fn) -> asio::awaitable<decltype(fn())> {
        if (quill::runningInThisThread(session_)) co_return fn();
        auto task = quill::spawn(session_, quill::detail::asCoroutine(fn));
        co_return co_await task.join();
    }
    void postToSession(void (RealtimeAudioCaptureService::*step)());

    // Start, generations, reset and failure.
    PreparedCaptureSession prepareCaptureSession(const RecordingCaptureSessionConfiguration& configuration,
                                                 LevelCallback onLevelUpdate, ChunkCallback onPreviewChunkReady,
                                                 ChunkCallback onFastChunkReady);
    bool isCaptureStartCurrent(std::int64_t generation) const;
    bool commitCaptureStart(std::int64_t generation);
    void abandonCaptureStart(std::int64_t generation);
    void resetCaptureState();
    void clearSessionProcessingState();
    void failCapture(const AppError& error);
    void publishDiagnostics(bool force);
    std::string captureModeLabel() const;

    // Microphone and hand-off.
    asio::awaitable<void> startMicrophoneCapture(std::optional<std::string> inputDeviceUID, std::int64_t generation);
    void enqueueTapBuffer(const float* interleaved, uint32_t frames, const quill::sound::InputFormat& format);
    void requestWorkFor(const AudioIngressEnqueueResult& result);
    void failWithOverrun();
    void failWithFormatChange();
    void drainAudioIngress();
    void stopMicrophoneEngineIfNeeded();

    // System audio.
    asio::awaitable<void> startSystemAudioCapture(std::int64_t generation);
    asio::awaitable<void> drainSystemAudioSampleQueue();
    // Stops the stream within 1.5 s; a failure is only logged, after `logPrefix`.
    asio::awaitable<void> stopSystemAudioStreamLoggingFailure(std::shared_ptr<SystemAudioStream> stream,
                                                              std::string logPrefix);
    void handleSystemAudioChunk(const quill::audio::AudioBuffer& chunk);

    // Per-buffer processing and the session file.
    void processInputBuffer(const quill::audio::AudioBuffer& buffer);
    std::vector<float> convertToModelRate(std::vector<float> samples, double rate);
    // Writes converted samples and hands them to what the mode runs; a fast chunk opened here gets
    // `openReason`.
    void appendSessionSamples(const std::vector<float>& samples, const char* openReason);
    void updateLevelSpeechState(double level, double duration);
    void openSessionWriter();
    void appendToSessionWriter(const std::vector<float>& samples);
    void flushResamplerTail();
    std::optional<std::filesystem::path> closeSessionWriter();

    // Streaming preview forwarding.
    bool hasStreamingPreviewStrategy() const;
    void startStreamingPreviewForwardingIfNeeded();
    void stopStreamingPreviewForwarding(bool cancelTask);
    void forwardToStreamingPreview(const std::vector<float>& samples, double sourceSampleRate);
    void completeStreamingPreviewForwarding(std::int64_t generation, std::exception_ptr error);
    asio::awaitable<void> finishStreamingPreviewForwarding();
    static asio::awaitable<void> runStreamingPreviewForwarding(quill::Channel<StreamingPreviewSampleBatch> batches,
                                                               std::shared_ptr<CapturePreviewService> preview,
                                                               std::weak_ptr<RealtimeAudioCaptureService> weak,
                                                               std::int64_t generation);

    // Preview chunks.
    bool capturesPreviewChunks() const;
    void resetPreviewHistory();
    void appendPreviewBuffer(const std::vector<float>& samples, std::int64_t startSample, double sampleRate,
                             double duration);
    void openChunkCapture(std::int64_t onset, const std::string& reason);
    std::optional<RealtimeAudioChunk> closeChunkCapture(bool stopFlush);
    void handlePreviewSileroEvent(const PositionedVadStreamResult& result);
    void notePreviewEmitted(const RealtimeAudioChunk& chunk);
    void publishPreviewChunk(RealtimeAudioChunk chunk);

    // Fast chunks.
    bool usesContinuousFastChunkBoundaries() const;
    void openFastChunkCapture(std::int64_t startSample, const std::string& reason, double sampleRate);
    void openFastChunkContinuation(const FastChunkCapture& previous, const std::string& reason);
    void appendFastChunkBuffer(const std::vector<float>& samples, std::int64_t startSample, double sampleRate);
    std::optional<RealtimeAudioChunk> closeFastChunkCapture(bool force);
    // Positions, times and voice-activity evidence of `count` samples from `start`; no samples.
    RealtimeAudioChunk positionedChunk(const quill::UUID& id, double sampleRate, std::int64_t start,
                                       std::int64_t count) const;
    RealtimeAudioChunk fastChunkOver(const FastChunkCapture& capture, std::int64_t count) const;
    RealtimeAudioChunk emitFastChunkAtCut(std::int64_t cut, VadCutPlanner::CutReason reason);
    void publishFastChunk(RealtimeAudioChunk chunk);
    void noteEmitted(const RealtimeAudioChunk& chunk);

    // Recording voice activity for chunk boundaries.
    void applySessionVADProfile(const VadProfile& profile);
    void resetSileroState();
    void replaceBoundaryProcessor();
    bool shouldRunSilero();
    void enqueueSileroBacklog(const std::vector<float>& samples, std::int64_t startSample);
    bool sileroChecksApply() const;
    bool startSileroBatchIfIdle(bool flush);
    static void deliverSileroResult(std::weak_ptr<RealtimeAudioCaptureService> weak,
                                    SileroBoundaryProcessor::Outcome result, int token, SampleRange range);
    void applySileroResult(const SileroBoundaryProcessor::Outcome& result, int token, SampleRange range);
    void applyVadStreamResult(const PositionedVadStreamResult& result);
    void degradeToLevelOnlyBoundaries(const std::string& reason, bool isTimeout);
    std::shared_ptr<AsyncDeadlineSignal> makeSileroIdleWaiter();
    void resumeSileroIdleWaiters();
    void resetFastChunkSileroStream();
    void handleFastSileroEvent(const PositionedVadStreamResult& result);
    std::shared_ptr<AsyncDeadlineSignal> recordingVADDrainSignal(bool beforeDeadline);
    void expireRecordingVADDrain();
    asio::awaitable<void> drainRecordingVAD(double timeoutSeconds);

    // Stop.
    StopCaptureContext beginStop(std::optional<CaptureMode> expectedMode);
    RecordingCaptureStopResult finishStop(const StopCaptureContext& context);

    // Fixed at construction.
    std::shared_ptr<quill::sound::InputEngine> engine_;
    std::shared_ptr<quill::sound::SoundServer> server_;
    quill::Executor session_;
    std::shared_ptr<quill::Clock> clock_;
    std::shared_ptr<SystemAudioStreamSource> systemAudioSource_;
    std::shared_ptr<CapturePreviewService> brookStreamingPreviewService_;
    quill::Executor forwardingExecutor_;
    quill::Executor systemAudioSampleQueue_;
    BoundedAudioBufferIngress audioIngress_{16};
    // The drain the stream's thread asks for once per burst, posted without allocating.
    std::optional<quill::RepeatedPost> drainRequest_;
    const VadProfile vadProfile_;
    std::shared_ptr<VADStreamInferencing> recordingVADInference_;
    std::optional<quill::Executor> recordingVADExecutor_;

    // Per session; touched on the session executor only.
    bool isRecording_ = false;
    CaptureMode captureMode_ = CaptureMode::fullSessionOnly;
    bool stopDrainRequested_ = false;
    double latestInputSampleRate_ = 0;
    std::optional<SessionWriter> sessionWriter_;
    std::optional<AppError> captureFailure_;
    std::int64_t levelAnalysisBufferCount_ = 0;
    double levelAnalysisDuration_ = 0;
    RealtimeChunkingConfig config_ = RealtimeChunkingConfig::defaultConfig();
    std::optional<FastChunkRecordingOptions> fastChunkOptions_;
    std::optional<RealtimePreviewOptions> previewOptions_;
    std::optional<RealtimePreviewStrategy> previewStrategy_;
    std::optional<std::filesystem::path> fullSessionAudioURL_;
    LevelCallback onLevelUpdate_;
    DiagnosticsCallback onDiagnosticsUpdate_;
    ChunkCallback onPreviewChunkReady_;
    ChunkCallback onFastChunkReady_;
    double smoothedLevel_ = 0;
    RealtimeLevelUpdateGate levelUpdateGate_;
    RealtimeDiagnosticsUpdateGate diagnosticsUpdateGate_;
    bool isLikelySpeech_ = false;
    double consecutiveSpeechDuration_ = 0;
    double consecutiveSilenceDuration_ = 0;
    std::optional<AudioProcessingSpeechEvent> latestSpeechEvent_;
    VadProfile sessionVADProfile_;
    VadEvidenceLedger vadLedger_;
    std::unique_ptr<StreamingAudioConverter> modelRateStreamingConverter_;
    SoundInputSource inputSource_ = SoundInputSource::microphone;
    std::int64_t captureSessionGeneration_ = 0;
    bool isStartingCapture_ = false;
    std::set<std::int64_t> cancelledCaptureGenerations_;
    bool microphoneEngineStarted_ = false;
    std::shared_ptr<SystemAudioStream> systemAudioStream_;
    std::optional<ChunkCapture> chunkCapture_;
    PositionedSampleHistory previewHistory_{44032};
    std::int64_t lastEmittedPreviewEndSample_ = 0;
    std::optional<std::int64_t> pendingPreviewContinuationEndSample_;
    std::optional<FastChunkCapture> fastChunkCapture_;
    std::vector<FastChunkDroppedSpan> fastChunkDroppedSpans_;
    std::int64_t emittedPreviewChunkCount_ = 0;
    std::int64_t emittedFastChunkCount_ = 0;
    std::optional<RealtimeChunkCloseReason> latestChunkCloseReason_;
    std::optional<double> latestChunkDuration_;
    RealtimeChunkBoundaryMode currentBoundaryMode_ = RealtimeChunkBoundaryMode::levelOnly;
    bool sileroBoundaryChecksEnabled_ = false;
    bool vadSpeechActive_ = false;
    std::shared_ptr<SileroBoundaryProcessor> sileroBoundaryProcessor_;
    AudioSampleFIFO sileroPendingSamples_;
    std::int64_t sileroPendingStartSamplePosition_ = 0;
    int sileroSessionToken_ = 0;
    bool sileroProcessingInFlight_ = false;
    std::optional<SampleRange> sileroInFlightSampleRange_;
    std::vector<std::shared_ptr<AsyncDeadlineSignal>> sileroIdleWaiters_;
    bool adaptiveFastChunkVADWindowActive_ = false;
    std::optional<double> latestSileroProbability_;
    bool streamingPreviewForwardingEnabled_ = false;
    std::optional<quill::Channel<StreamingPreviewSampleBatch>> streamingPreviewContinuation_;
    std::optional<quill::Task<void>> streamingPreviewForwardingTask_;
    std::int64_t streamingPreviewForwardingGeneration_ = 0;
};

} // namespace quillmere
