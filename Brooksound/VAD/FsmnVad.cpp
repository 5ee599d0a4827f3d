#include "Brooksound/VAD/FsmnVad.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace brooksound {
namespace {

const AppLogger& log() {
    static const AppLogger logger("FsmnVadModels");
    return logger;
}

constexpr std::array<int64_t, 4> kScorerLengths = {512, 1024, 2048, 3072};
constexpr float kSpeechScore = 0.2f;
constexpr int kRingSize = 20;
constexpr int kStartCount = 15;
constexpr int kStayDenseCount = 16;
constexpr int64_t kLookBackFrames = 35;
constexpr int kQuietFramesToEnd = 80;
constexpr int64_t kEndHangoverFrames = 70;
constexpr int64_t kMaxSegmentFrames = 6000;
constexpr int64_t kFrameMs = 10;

fs::path repositoryFolder(const fs::path& modelsDirectory) { return modelsDirectory / repoFolderName(Repo::fsmnVad); }

quill::ml::MLModelPtr loadOne(const fs::path& folder, const std::string& name, MLComputeUnits units) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled)) return quill::ml::MLModel::load(compiled, MLModelConfigurationUtils::defaultConfiguration(units));
    // Model packages need the platform's compiler, which does not exist here.
    if (fs::exists(folder / (name + ".mlpackage")))
        throw ASRError::processingFailed("FSMN-VAD compiled model not found: " + compiled.string() + " (only " + name +
                                         ".mlpackage is present, and packages are not compiled here)");
    throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
}

} // namespace

bool FsmnVadModels::modelsExist(const fs::path& folder) {
    return fs::exists(folder / (std::string(preprocessorName) + ".mlmodelc")) &&
           fs::exists(folder / (std::string(scorerName) + ".mlmodelc"));
}

asio::awaitable<fs::path> FsmnVadModels::download(bool force, ProgressHandler progress,
                                                  std::optional<fs::path> modelsDirectory,
                                                  std::optional<HubSession> session) {
    const fs::path models = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = repositoryFolder(models);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        log().info("FSMN-VAD models already present at: " + folder.string());
        co_return folder;
    }
    log().info("Downloading FSMN-VAD models from HuggingFace...");
    const DownloadConfig config{1800, 1048576, 120, 4};
    std::function<void(const HubSession&)> work = [models, config, progress](const HubSession& s) {
        ModelHub::downloadRepo(Repo::fsmnVad, models, std::nullopt, {}, config, progress, s);
    };
    HubSession hub = session ? std::move(*session) : sharedDownloadSession();
    co_await offloadBlocking(std::move(work), std::move(hub));
    co_return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    FsmnVadModels models;
    models.preprocessor = loadOne(folder, preprocessorName, MLComputeUnits::cpuOnly);
    models.scorer = loadOne(folder, scorerName, MLComputeUnits::cpuAndNeuralEngine);
    log().info("Loaded FSMN-VAD models");
    return models;
}

asio::awaitable<FsmnVadModels> FsmnVadModels::downloadAndLoad(ProgressHandler progress,
                                                              std::optional<fs::path> modelsDirectory,
                                                              std::optional<HubSession> session) {
    auto folder = co_await download(false, std::move(progress), std::move(modelsDirectory), std::move(session));
    co_return load(folder);
}

asio::awaitable<std::shared_ptr<FsmnVadManager>> FsmnVadManager::init(ProgressHandler progress,
                                                                      std::optional<fs::path> modelsDirectory,
                                                                      std::optional<HubSession> session) {
    auto models = co_await FsmnVadModels::downloadAndLoad(std::move(progress), std::move(modelsDirectory), std::move(session));
    co_return std::make_shared<FsmnVadManager>(std::move(models));
}

asio::awaitable<std::vector<FsmnVadSegment>> FsmnVadManager::process(std::vector<float> samples) {
    co_return co_await isolated([this, &samples] { return segments(scoreClip(samples)); });
}

asio::awaitable<std::vector<FsmnVadSegment>> FsmnVadManager::process(fs::path audioFile) {
    std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    co_return co_await process(std::move(samples));
}

asio::awaitable<std::vector<float>> FsmnVadManager::frameScores(std::vector<float> samples) {
    co_return co_await isolated([this, &samples] { return scoreClip(samples); });
}

int64_t FsmnVadManager::scorerLength(int64_t frames) {
    for (int64_t length : kScorerLengths)
        if (length >= frames) return length;
    return kScorerLengths.back();
}

std::vector<float> FsmnVadManager::scoreClip(const std::vector<float>& samples) const {
    std::vector<float> scores;
    const int64_t length = int64_t(samples.size());
    if (length == 0) return scores;
    int64_t begin = 0;
    bool first = true;
    while (true) {
        const int64_t end = std::min(begin + windowSamples, length);
        auto window = scoreWindow(samples.data() + begin, end - begin);
        const size_t skip = first ? 0 : size_t(overlapFrames);
        first = false;
        if (window.size() <= skip) break;
        scores.insert(scores.end(), window.begin() + std::ptrdiff_t(skip), window.end());
        if (begin + windowSamples >= length) break;
        begin = int64_t(scores.size()) * frameSamples - overlapFrames * frameSamples;
    }
    return scores;
}

std::vector<float> FsmnVadManager::scoreWindow(const float* samples, int64_t count) const {
    // Less than one frame of audio holds no frame to score.
    if (count < frameSamples) return {};
    auto waveform = MLMultiArray::make({1, count}, MLMultiArrayDataType::float32);
    float* w = waveform->data<float>();
    for (int64_t i = 0; i < count; ++i) w[i] = samples[i] * float(sampleScale);
    auto preprocessed = models_.preprocessor->prediction(quill::ml::MLDictionaryFeatureProvider{{"waveform", waveform}});
    auto features = preprocessed->multiArray("features");
    if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");

    const int64_t frames = features->rank() >= 2 ? features->shape()[1] : 0;
    if (frames <= 0) return {};
    const int64_t L = scorerLength(frames);
    auto feats = MLMultiArray::make({1, L, featureSize}, MLMultiArrayDataType::float32);
    const int64_t values = std::min({frames * featureSize, L * featureSize, features->count()});
    if (features->dataType() == MLMultiArrayDataType::float32 && features->isContiguous()) {
        std::memcpy(feats->data<float>(), features->data<float>(), size_t(values) * sizeof(float));
    } else {
        float* f = feats->data<float>();
        for (int64_t i = 0; i < values; ++i) f[i] = float(features->value(i));
    }

    auto scored = models_.scorer->prediction(quill::ml::MLDictionaryFeatureProvider{{"feats", feats}});
    auto scores = scored->multiArray("scores");
    if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    // Never read past what the scorer returned (at most L frames).
    const int64_t available = scores->rank() >= 3 && scores->shape()[2] > 0 ? scores->shape()[1] : 0;
    const int64_t n = std::min({frames, L, available});
    std::vector<float> out(size_t(std::max<int64_t>(0, n)));
    for (int64_t i = 0; i < n; ++i) out[size_t(i)] = float(scores->value(std::vector<int64_t>{0, i, 0}));
    return out;
}

std::vector<FsmnVadSegment> FsmnVadManager::segments(const std::vector<float>& frameScores) {
    std::vector<FsmnVadSegment> out;
    const int64_t count = int64_t(frameScores.size());
    std::array<int, kRingSize> ring{};
    int sum = 0;
    bool inSpeech = false, dense = false;
    int quiet = 0;
    int64_t start = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int flag = frameScores[size_t(i)] <= kSpeechScore ? 1 : 0;
        int& slot = ring[size_t(i % kRingSize)];
        sum += flag - slot;
        slot = flag;

        if (!inSpeech) {
            if (sum >= kStartCount) {
                inSpeech = true;
                start = std::max<int64_t>(0, i - kLookBackFrames);
                quiet = 0;
                dense = true;
                if (i == count - 1) {
                    out.push_back({start * kFrameMs, count * kFrameMs});
                    break;
                }
            }
            continue;
        }

        const bool isDense = dense ? sum >= kStayDenseCount : sum >= kStartCount;
        if (isDense) {
            quiet = 0;
            dense = true;
        } else if (quiet >= kQuietFramesToEnd - 1) {
            out.push_back({start * kFrameMs, (i - kEndHangoverFrames) * kFrameMs});
            inSpeech = false;
            continue;
        } else {
            ++quiet;
            dense = false;
        }
        if (i - start >= kMaxSegmentFrames) {
            out.push_back({start * kFrameMs, i * kFrameMs});
            inSpeech = false;
            dense = false;
        }
        if (i == count - 1 && inSpeech) out.push_back({start * kFrameMs, count * kFrameMs});
    }
    return out;
}

} // namespace brooksound
