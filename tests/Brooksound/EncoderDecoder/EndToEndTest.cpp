#include <gtest/gtest.h>

#include <fstream>
#include <numbers>
#include <sstream>

#include "Brooksound/ASR/EncoderDecoder/CanaryManager.hpp"
#include "Brooksound/ASR/EncoderDecoder/CoherePipeline.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "../Models/FakeHub.hpp"
#include "TinyEncDecFamily.hpp"

using namespace brooksound;
using namespace encdectest;
namespace fs = std::filesystem;

namespace {

// 40 s at 44.1 kHz in two channels: tone A 0-10 s, tone B 14-24 s, tone A 28-38 s, silence between.
void writeClip(const fs::path& path) {
    const int rate = 44100;
    const size_t frames = size_t(40 * rate);
    std::vector<float> left(frames, 0.0f);
    const std::tuple<double, double, double> tones[] = {{kToneA, 0, 10}, {kToneB, 14, 24}, {kToneA, 28, 38}};
    for (auto [frequency, from, to] : tones)
        for (size_t i = size_t(from * rate); i < size_t(to * rate); ++i)
            left[i] = 0.5f * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    std::vector<float> right = left;
    const float* planes[] = {left.data(), right.data()};
    quill::audio::AudioFileWriter writer(path, quill::audio::AudioFileSettings{"wav", "pcm_s16le", rate, 2, 0});
    writer.writePlanar(planes, frames);
    writer.finish();
}

std::string words(int first, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (out.empty() ? "w" : " w") + std::to_string(first + i);
    return out;
}

} // namespace

TEST(EncoderDecoderEndToEndTest, BothFamiliesFromTheHubTranscribeAConvertedClip) {
    quill::testing::FakeHub hub;
    ModelRegistry::setBaseURL(hub.baseURL());
    struct ResetHub {
        ~ResetHub() { ModelRegistry::setBaseURL(std::nullopt); }
    } resetHub;
    quill::testing::TempDir published, models, audio;
    HubSession session;

    // Canary: tone A spells w20...w25, tone B w26...w63 (longer than the 32 ids a seam looks at).
    CanaryFamily canary;
    canary.successorsA = chain(13, 20, 6);
    canary.successorsB = chain(13, 26, 38);
    writeCanaryBundle(published.path() / "canary", canary);
    publish(hub, "Brookworks/canary-1b-v2-coreml", "", published.path() / "canary");

    CohereFamily cohere;
    std::vector<int> next(kCohereVocab, 3);
    for (int id : {13, 30, 31, 32}) next[size_t(id)] = id == 13 ? 30 : id + 1;
    cohere.successors = next;
    writeCohereFolder(published.path() / "cohere", cohere);
    const Repo cohereRepo = Repo::cohereTranscribeCoreml;
    publish(hub, repoRepositoryId(cohereRepo), repoSubPath(cohereRepo).value_or("") + "/", published.path() / "cohere");

    const fs::path clip = audio.path() / "clip.wav";
    writeClip(clip);
    auto samples = AudioConverter().resampleAudioFile(clip);
    ASSERT_NEAR(double(samples.size()), 640000.0, 2.0);

    auto manager = run([&]() -> asio::awaitable<std::shared_ptr<CanaryManager>> {
        co_return co_await CanaryManager::load(CanaryPrecision::int4, {}, models.path(), session);
    });
    // Windows [0, 15) A, [12, 27) B, [24, 39) A, [36, 40) A: the last window's ids repeat the seam.
    auto canaryText = run([&]() -> asio::awaitable<std::string> { co_return co_await manager->transcribe(clip); });
    EXPECT_EQ(canaryText, words(20, 6) + " " + words(26, 38) + " " + words(20, 6));

    ModelHub::downloadRepo(cohereRepo, models.path(), std::nullopt, {}, DownloadConfig{}, {}, session);
    const fs::path cohereFolder = models.path() / repoFolderName(cohereRepo);
    auto loaded = CoherePipeline::loadModelsBlocking(cohereFolder, cohereFolder, cohereFolder, CoherePipeline::DecoderVariant::v2,
                                                     quill::ml::MLComputeUnits::cpuAndNeuralEngine);
    auto pipeline = std::make_shared<CoherePipeline>(std::make_shared<const CohereMelSpectrogram>(CoherePipeline::defaultMelConfig()));
    // Two 35 s windows ([0, 35) and [30, 40)) decode the same ids; the seam keeps one copy.
    auto result = run([&]() -> asio::awaitable<CoherePipeline::TranscriptionResult> {
        co_return co_await pipeline->transcribeLong(samples, loaded, CohereAsrConfig::Language::english, 50);
    });
    EXPECT_EQ(result.text, "w30 w31 w32 w33");
    EXPECT_GT(result.encoderSeconds, 0.0);
    EXPECT_GT(result.decoderSeconds, 0.0);
}
