#include "Brooksound/VAD/VadManager.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/SystemInfo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"

namespace fs = std::filesystem;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace brooksound {
namespace {

const AppLogger& hubLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

quill::audio::AudioFormat converterFormat() {
    quill::audio::AudioFormat format;
    format.commonFormat = quill::audio::SampleFormat::float32;
    format.sampleRate = 16000;
    format.channelCount = 1;
    format.interleaved = false;
    return format;
}

std::string lowercased(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VadError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// The first `count` floats of an output, or a processing error naming it when it holds fewer.
std::vector<float> leadingFloats(const quill::ml::MLMultiArray& array, size_t count, const char* what) {
    if (array.count() < int64_t(count))
        throw VadError::modelProcessingFailed(std::string(what) + " holds " + std::to_string(array.count()) +
                                              " values, expected " + std::to_string(count));
    std::vector<float> all(size_t(array.count()));
    array.readFloats(all.data());
    all.resize(count);
    return all;
}

} // namespace

VadState VadState::initial() {
    return VadState{std::vector<float>(VadManager::stateSize, 0.0f), std::vector<float>(VadManager::stateSize, 0.0f),
                    std::vector<float>(VadManager::contextSize, 0.0f)};
}

VadError::VadError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {
    switch (kind_) {
    case Kind::modelProcessingFailed: description_ = "Model processing failed: " + message_; break;
    case Kind::notInitialized: description_ = "VAD system not initialized"; break;
    case Kind::modelLoadingFailed: description_ = "Failed to load VAD model"; break;
    }
}

VadError VadError::modelProcessingFailed(std::string message) {
    return VadError(Kind::modelProcessingFailed, std::move(message));
}

quill::ml::MLMultiArrayPtr VadOutputs::lookup(const quill::ml::MLFeatureProvider& prediction, const std::string& wanted) {
    if (auto exact = prediction.featureValue(wanted); exact && exact->type() == quill::ml::MLFeatureType::multiArray)
        return exact->multiArrayValue();
    auto names = prediction.featureNames();
    std::sort(names.begin(), names.end());
    const std::string needle = lowercased(wanted);
    for (const auto& name : names) {
        if (lowercased(name).find(needle) == std::string::npos) continue;
        auto value = prediction.featureValue(name);
        if (value && value->type() == quill::ml::MLFeatureType::multiArray) return value->multiArrayValue();
        return nullptr;
    }
    return nullptr;
}

VadManager::VadManager(VadConfig config)
    : logger_("VadManager"), config_(config), audioConverter_(converterFormat(), false) {}

std::shared_ptr<VadManager> VadManager::initWithModel(quill::ml::MLModelPtr model, VadConfig config) {
    auto manager = std::make_shared<VadManager>(config);
    manager->vadModel_ = std::move(model);
    manager->logger_.info("VAD initialized with provided model");
    return manager;
}

asio::awaitable<std::shared_ptr<VadManager>> VadManager::init(VadConfig config, ProgressHandler progress,
                                                              std::optional<HubSession> session) {
    auto start = std::chrono::steady_clock::now();
    auto manager = std::make_shared<VadManager>(config);
    co_await manager->loadModel(std::nullopt, std::move(progress), std::move(session));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    manager->logger_.info("VAD system initialized in " + formatSeconds(seconds) + "s");
    co_return manager;
}

asio::awaitable<std::shared_ptr<VadManager>> VadManager::initFromDirectory(fs::path baseDirectory, VadConfig config,
                                                                           ProgressHandler progress,
                                                                           std::optional<HubSession> session) {
    auto start = std::chrono::steady_clock::now();
    auto manager = std::make_shared<VadManager>(config);
    co_await manager->loadModel(std::move(baseDirectory), std::move(progress), std::move(session));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    manager->logger_.info("VAD system initialized in " + formatSeconds(seconds) + "s");
    co_return manager;
}

fs::path VadManager::modelsDirectory() { return quill::applicationSupportDirectory() / "Brooksound"; }

asio::awaitable<void> VadManager::loadModel(std::optional<fs::path> baseDirectory, ProgressHandler progress,
                                            std::optional<HubSession> session) {
    auto work = [this, &baseDirectory, &progress, &session]() -> asio::awaitable<void> {
        co_await loadModelOnActor(baseDirectory, progress, session);
    };
    co_await isolated(work);
}

asio::awaitable<void> VadManager::loadModelOnActor(std::optional<fs::path> baseDirectory, ProgressHandler progress,
                                                   std::optional<HubSession> session) {
    const fs::path modelsDir = baseDirectory.value_or(modelsDirectory()) / "Models";
    co_await SystemInfo::logHostEnvironmentOnce(hubLogger());
    DownloadConfig download{1800, 1048576, 120, 4};
    std::vector<std::string> names = {modelFileName};
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    // The loader makes the one retry after deleting a damaged cache; offline, cancelled and transient
    // failures keep the cache.
    auto models = co_await ModelHub::loadModelsWithRecoveryAsync(Repo::vad, std::move(names), modelsDir,
                                                                  config_.computeUnits, std::nullopt, download,
                                                                  std::move(progress), std::move(hub));
    auto found = models.find(modelFileName);
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

asio::awaitable<bool> VadManager::isAvailable() {
    co_return co_await isolated([this] { return vadModel_ != nullptr; });
}

asio::awaitable<VadResult> VadManager::processAudioChunk(std::vector<float> chunk, std::optional<VadState> state) {
    co_return co_await isolated([this, &chunk, &state] { return processAudioChunkOnActor(chunk, state); });
}

asio::awaitable<std::vector<VadResult>> VadManager::process(std::vector<float> samples) {
    co_return co_await isolated([this, &samples] { return processSamplesOnActor(samples); });
}

asio::awaitable<std::vector<VadResult>> VadManager::process(fs::path audioFile) {
    co_return co_await isolated(
        [this, &audioFile] { return processSamplesOnActor(audioConverter_.resampleAudioFile(audioFile)); });
}

asio::awaitable<std::vector<VadResult>> VadManager::process(const quill::audio::AudioBuffer& buffer) {
    co_return co_await isolated([this, &buffer] { return processSamplesOnActor(audioConverter_.resampleBuffer(buffer)); });
}

VadResult VadManager::processAudioChunkOnActor(const std::vector<float>& chunk, const std::optional<VadState>& state) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = std::chrono::steady_clock::now();
    VadState current = state.value_or(VadState::initial());
    current.context.resize(contextSize, 0.0f);
    current.hiddenState.resize(stateSize, 0.0f);
    current.cellState.resize(stateSize, 0.0f);

    // A chunk longer than the model's window is analysed window by window so that nothing the caller
    // counts as processed goes unseen.
    float probability = 0;
    size_t offset = 0;
    bool first = true;
    std::vector<float> padded(chunkSize);
    do {
        const size_t n = std::min<size_t>(chunkSize, chunk.size() - offset);
        std::copy_n(chunk.begin() + std::ptrdiff_t(offset), n, padded.begin());
        std::fill(padded.begin() + std::ptrdiff_t(n), padded.end(), n > 0 ? chunk[offset + n - 1] : 0.0f);
        auto out = processChunk(padded.data(), current.context, current.hiddenState, current.cellState);
        probability = first ? out.probability : std::max(probability, out.probability);
        first = false;
        current.hiddenState = std::move(out.hiddenState);
        current.cellState = std::move(out.cellState);
        current.context.assign(padded.end() - contextSize, padded.end());
        offset += n;
    } while (offset < chunk.size());

    VadResult result;
    result.probability = probability;
    result.isVoiceActive = probability >= config_.defaultThreshold;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.outputState = std::move(current);
    return result;
}

VadManager::ChunkOutput VadManager::processChunk(const float* chunk, const std::vector<float>& context,
                                                 const std::vector<float>& hidden, const std::vector<float>& cell) {
    bool loggedOwnLine = false;
    auto missingOutput = [&](const char* line, const char* message) {
        logger_.error(line);
        loggedOwnLine = true;
        return VadError::modelProcessingFailed(message);
    };
    try {
        auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, modelInputSize}, MLMultiArrayDataType::float32);
        auto hiddenArray = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, stateSize}, MLMultiArrayDataType::float32);
        auto cellArray = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, stateSize}, MLMultiArrayDataType::float32);
        for (auto* array : {audio.get(), hiddenArray.get(), cellArray.get()})
            memoryOptimizer_.copyFloats({}, *array, 0, true);
        memoryOptimizer_.copyFloats(std::span<const float>(context.data(), std::min<size_t>(context.size(), contextSize)),
                                    *audio, 0, false);
        memoryOptimizer_.copyFloats(std::span<const float>(chunk, chunkSize), *audio, contextSize, false);
        memoryOptimizer_.copyFloats(std::span<const float>(hidden.data(), std::min<size_t>(hidden.size(), stateSize)),
                                    *hiddenArray, 0, false);
        memoryOptimizer_.copyFloats(std::span<const float>(cell.data(), std::min<size_t>(cell.size(), stateSize)),
                                    *cellArray, 0, false);

        quill::ml::MLDictionaryFeatureProvider input{
            {"audio_input", audio}, {"hidden_state", hiddenArray}, {"cell_state", cellArray}};
        auto prediction = vadModel_->prediction(input);

        auto vadOutput = VadOutputs::lookup(*prediction, "vad_output");
        if (!vadOutput) throw missingOutput("No vad output found", "No VAD output");
        auto newHidden = VadOutputs::lookup(*prediction, "new_hidden_state");
        if (!newHidden) throw missingOutput("No new hidden state output found", "No new hidden state output");
        auto newCell = VadOutputs::lookup(*prediction, "new_cell_state");
        if (!newCell) throw missingOutput("No new cell state output found", "No new cell state output");
        ChunkOutput out;
        out.probability = leadingFloats(*vadOutput, 1, "VAD output")[0];
        out.hiddenState = leadingFloats(*newHidden, stateSize, "New hidden state output");
        out.cellState = leadingFloats(*newCell, stateSize, "New cell state output");
        return out;
    } catch (const VadError& e) {
        // A missing output has logged its own line.
        if (!loggedOwnLine) logger_.error("Model processing failed: " + e.localizedDescription());
        throw VadError::modelProcessingFailed(e.localizedDescription());
    } catch (...) {
        const std::string text = errorText(std::current_exception());
        logger_.error("Model processing failed: " + text);
        throw VadError::modelProcessingFailed(text);
    }
}

std::vector<VadResult> VadManager::processSamplesOnActor(const std::vector<float>& samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    std::optional<VadState> state;
    std::vector<float> chunk;
    for (size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        const size_t n = std::min<size_t>(chunkSize, samples.size() - offset);
        chunk.assign(samples.begin() + std::ptrdiff_t(offset), samples.begin() + std::ptrdiff_t(offset + n));
        results.push_back(processAudioChunkOnActor(chunk, state));
        state = results.back().outputState;
    }
    return results;
}

} // namespace brooksound
