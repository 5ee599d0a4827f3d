#include <gtest/gtest.h>

#include <cmath>

#include "Brooksound/VAD/VadTestModels.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLModel.hpp"
#include "QuillmereApp/Services/Audio/WakeWordSpeechProbe.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

// The probe over the application's detector service, loading a detector model with the real features.
class WakeWordSpeechProbeTest : public ::testing::Test {
protected:
    quill::testing::TempDir dir;
    std::shared_ptr<SileroVADService> service = std::make_shared<SileroVADService>(
        VadProfile::standard(), [folder = dir.path()](brooksound::VadConfig config) -> asio::awaitable<std::shared_ptr<brooksound::VadManager>> {
            co_return brooksound::VadManager::initWithModel(quill::ml::MLModel::load(vadtest::writeSileroModel(folder / "m.mlmodelc")), config);
        });

    std::optional<float> probe(WakeWordSpeechProbe& p, std::vector<float> samples) {
        return quill::spawn([&p, samples]() -> asio::awaitable<std::optional<float>> { co_return co_await p.probe(samples); }).get();
    }
};

TEST_F(WakeWordSpeechProbeTest, ReportsTheDetectorsProbabilityForEachBlock) {
    WakeWordSpeechProbe p(service, VadProfile::standard());
    const auto clip = vadtest::syntheticClip(3 * 4096, {{4096, 2 * 4096}});
    for (int block = 0; block < 3; ++block) {
        std::vector<float> samples(clip.begin() + block * 4096, clip.begin() + (block + 1) * 4096);
        auto probability = probe(p, samples);
        ASSERT_TRUE(probability.has_value()) << block;
        EXPECT_NEAR(*probability, vadtest::expectedProbability(samples), 1e-4) << block;
        // The tone burst fills the middle block only.
        EXPECT_EQ(*probability >= WakeWordStreamProcessor::speechProbabilityGate, block == 1) << block;
    }
}

TEST_F(WakeWordSpeechProbeTest, NoResultWhenTheDetectorCannotBeLoaded) {
    auto broken = std::make_shared<SileroVADService>(
        VadProfile::standard(), [](brooksound::VadConfig) -> asio::awaitable<std::shared_ptr<brooksound::VadManager>> {
            throw std::runtime_error("model missing");
            co_return nullptr;
        });
    WakeWordSpeechProbe p(broken, VadProfile::standard());
    EXPECT_FALSE(probe(p, std::vector<float>(4096, 0.2f)).has_value());
}

}  // namespace
}  // namespace quillmere
