#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

class LocalVqeError : public std::runtime_error {
public:
    enum class Code { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };
    static LocalVqeError modelLoadingFailed(const std::string& message) {
        return {Code::modelLoadingFailed, "Failed to load LocalVQE model: " + message};
    }
    static LocalVqeError lengthMismatch(int64_t micCount, int64_t refCount) {
        return {Code::lengthMismatch, "LocalVQE mic (" + std::to_string(micCount) + ") and reference (" +
                                          std::to_string(refCount) + ") sample counts differ"};
    }
    static LocalVqeError modelProcessingFailed(const std::string& message) {
        return {Code::modelProcessingFailed, "LocalVQE processing failed: " + message};
    }
    static LocalVqeError notInitialized() { return {Code::notInitialized, "LocalVQE not initialized"}; }
    Code code() const { return code_; }

private:
    LocalVqeError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
    Code code_;
};

// Runs a recurrent speech-enhancement model over continuous microphone + reference audio (16 kHz mono):
// input of any length becomes whole blocks, the model's fixed delay is removed so output sample k belongs
// to input sample k, and flush() drains the tail. process/flush/reset/counters hold a first-come-first-served
// gate across all of their model calls; other calls reach the stream (and queue) while a prediction runs.
// The gate holder alone touches the samples and states, so a block costs no executor hops.
class LocalVqeStream {
public:
    // Runs one prediction; the model's own prediction unless given (tests hold or observe calls).
    using PredictFunction =
        std::function<std::shared_ptr<quill::ml::MLDictionaryFeatureProvider>(const quill::ml::MLFeatureProvider&)>;

    static constexpr int64_t delaySamples = 256;

    // Validates the model's features ("mic", "ref", "in_S"/"out_S", "enhanced"); throws modelLoadingFailed.
    static std::shared_ptr<LocalVqeStream> make(quill::ml::MLModelPtr model, int64_t samplesPerCall,
                                                PredictFunction predict = {});

    int64_t samplesPerCall() const { return samplesPerCall_; }
    int64_t stateCount() const { return static_cast<int64_t>(stateNames_.size()); }
    const std::vector<std::string>& stateNames() const { return stateNames_; }

    // Enhanced samples that became available (possibly none); both arrays must be of equal length.
    asio::awaitable<std::vector<float>> process(std::vector<float> mic, std::vector<float> ref);
    // The rest of the stream, so that the output since the last reset is as long as the input; then resets.
    asio::awaitable<std::vector<float>> flush();
    // Drops pending samples and the model's memory.
    asio::awaitable<void> reset();

    struct Counters {
        int64_t samplesIn = 0, samplesOut = 0, pending = 0, leadingSamplesToDrop = 0;
        bool statesEmpty = false;
    };
    // A snapshot for diagnostics and tests, taken in turn with the operations.
    asio::awaitable<Counters> counters();
    // Callers queued for the gate.
    int64_t waitingCallers() const;

private:
    struct Waiter {
        uint64_t id;
        std::shared_ptr<quill::OneShot> wake;
    };
    struct Block {
        std::shared_ptr<quill::ml::MLDictionaryFeatureProvider> input;
    };

    LocalVqeStream(quill::ml::MLModelPtr model, int64_t samplesPerCall, PredictFunction predict);

    asio::awaitable<void> acquireOperation();
    void cancelWaiter(uint64_t id);
    void releaseOperation();
    asio::awaitable<std::vector<float>> runOperation(std::function<asio::awaitable<std::vector<float>>()> body);
    asio::awaitable<std::vector<float>> enqueueAndRun(std::vector<float> mic, std::vector<float> ref);
    asio::awaitable<std::vector<float>> drainPending();
    asio::awaitable<std::vector<float>> runBlocks(int64_t blocks);
    asio::awaitable<std::vector<float>> runModel(int64_t offset);
    Counters snapshot() const;
    void resetState();
    std::vector<float> emit(std::vector<float> output);

    static std::map<std::string, quill::ml::MLMultiArrayPtr> makeZeroStates(
        const std::vector<std::string>& names, const std::map<std::string, std::vector<int64_t>>& shapes);
    static std::vector<float> enhancedSamples(const quill::ml::MLMultiArray& array, int64_t count);

    quill::ml::MLModelPtr model_;
    PredictFunction predict_;
    int64_t samplesPerCall_;
    quill::ml::MLMultiArrayPtr micInput_, refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<int64_t>> stateShapes_;
    // Touched only by the holder of the gate (the hand-over through the gate orders the accesses).
    std::map<std::string, quill::ml::MLMultiArrayPtr> states_;
    std::vector<float> pendingMic_, pendingRef_;
    int64_t leadingSamplesToDrop_ = delaySamples;
    int64_t samplesIn_ = 0;
    int64_t samplesOut_ = 0;
    // The gate.
    mutable std::mutex gateMutex_;
    bool operationInProgress_ = false;
    std::deque<Waiter> operationWaiters_;
    uint64_t nextWaiterId_ = 1;
};

} // namespace brooksound
