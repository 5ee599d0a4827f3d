#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/WakeWordDetector.hpp"
#include "Support/TempDir.hpp"
#include "TinyWakeWordModels.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;

std::vector<float> noise(size_t n, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Quiet noise with a loud 440 Hz tone over [from, to).
std::vector<float> toneBurst(size_t n, size_t from, size_t to) {
    std::vector<float> v = noise(n, 0.001f, 7);
    for (size_t k = from; k < to && k < n; ++k) v[k] += 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(k) / 16000.0));
    return v;
}

class WakeWordDetectorTest : public ::testing::Test {
protected:
    void SetUp() override { writeTinyModels(dir_.path()); }
    quill::testing::TempDir dir_;
};

TEST_F(WakeWordDetectorTest, NewDetectorNeedsSixteenEmbeddings) {
    WakeWordDetector d({dir_.path()});
    EXPECT_FALSE(d.scoreHops(noise(3040, 0.01f, 1), 2).has_value());
    EXPECT_FALSE(d.isPrimed());
    EXPECT_EQ(d.embeddings().size(), 0u);  // 2 hops give 16 frames: no 76-frame window yet
}

TEST_F(WakeWordDetectorTest, PrimeAndScoreMatchesTheComputedScore) {
    WakeWordDetector d({dir_.path()});
    EXPECT_FALSE(d.primeAndScore(noise(1759, 0.01f, 2)).has_value());
    EXPECT_TRUE(d.melFrames().empty());
    EXPECT_TRUE(d.embeddings().empty());

    std::vector<float> clip = toneBurst(32480, 12000, 32480);
    auto score = d.primeAndScore(clip);
    ASSERT_TRUE(score.has_value());
    EXPECT_NEAR(*score, tinyScore(clip), 2e-3);
    EXPECT_GT(*score, 0.9f);
    EXPECT_TRUE(d.isPrimed());
    EXPECT_EQ(d.embeddings().size(), 16u * 96u);
    EXPECT_EQ(d.melFrames().size(), 76u * 32u);

    // Stored mel values are the model's v × 0.1 + 2.0: the last frames of the clip.
    std::vector<float> mel = tinyMelFrames(clip);
    for (size_t k = 0; k < d.melFrames().size(); ++k) {
        float want = mel[mel.size() - d.melFrames().size() + k] * 0.1f + 2.0f;
        ASSERT_NEAR(d.melFrames()[k], want, 1e-5f) << k;
    }

    auto quiet = d.primeAndScore(noise(32480, 0.001f, 3));
    ASSERT_TRUE(quiet.has_value());
    EXPECT_LT(*quiet, 0.2f);
}

TEST_F(WakeWordDetectorTest, SteppingKeepsBoundedBuffersAndMatchesAWholeBufferScore) {
    WakeWordDetector d({dir_.path()});
    std::vector<float> clip = toneBurst(480 + 1280 * 40, 30000, 45000);
    std::optional<float> last;
    size_t pos = 0;
    for (int hops : {1, 3, 2, 16, 1, 5, 1, 1, 10}) {
        std::vector<float> step(clip.begin() + ptrdiff_t(pos), clip.begin() + ptrdiff_t(pos + size_t(hops) * 1280 + 480));
        last = d.scoreHops(step, hops);
        pos += size_t(hops) * 1280;
        EXPECT_LE(d.melFrames().size(), 76u * 32u);
        EXPECT_LE(d.embeddings().size(), 16u * 96u);
    }
    ASSERT_TRUE(last.has_value());
    std::vector<float> seen(clip.begin(), clip.begin() + ptrdiff_t(pos + 480));
    EXPECT_NEAR(*last, tinyScore(seen), 2e-3);
}

TEST_F(WakeWordDetectorTest, BadStepsThrow) {
    WakeWordDetector d({dir_.path()});
    EXPECT_THROW(d.scoreHops(std::vector<float>(480), 0), std::invalid_argument);
    EXPECT_THROW(d.scoreHops(std::vector<float>(1761), 1), std::invalid_argument);
    EXPECT_THROW(d.scoreHops(std::vector<float>(1760), 2), std::invalid_argument);
}

TEST_F(WakeWordDetectorTest, DetectorsShareOneEnvironment) {
    WakeWordDetector a({dir_.path()});
    WakeWordDetector b({dir_.path()});
    EXPECT_EQ(a.environment(), b.environment());
    EXPECT_EQ(a.environment(), WakeWordDetector::sharedEnvironment());
    auto options = WakeWordDetector::makeSessionOptions();
    EXPECT_EQ(options.intraOpThreads, 1);
    EXPECT_EQ(options.configEntries.at("session.intra_op.allow_spinning"), "0");
    EXPECT_EQ(options.configEntries.at("session.inter_op.allow_spinning"), "0");
}

struct BrokenCase {
    std::string name;
    std::function<void(const std::filesystem::path&)> breakIt;
    std::string description;
};

TEST_F(WakeWordDetectorTest, BrokenModelsGiveTheirMessages) {
    std::vector<BrokenCase> rows = {
        {"missing mel", [](auto& f) { std::filesystem::remove(f / "melspectrogram.onnx"); },
         "Recording failed: Wake word model melspectrogram.onnx is missing from the app bundle"},
        {"missing embedding", [](auto& f) { std::filesystem::remove(f / "embedding_model.onnx"); },
         "Recording failed: Wake word model embedding_model.onnx is missing from the app bundle"},
        {"missing classifier", [](auto& f) { std::filesystem::remove(f / "hey_voice.onnx"); },
         "Recording failed: Wake word model hey_voice.onnx is missing from the app bundle"},
        {"mel without output", [](auto& f) { tinyMelModel("mel").save(f / "melspectrogram.onnx"); },
         "Recording failed: Wake word mel model returned no output"},
        {"embedding without conv2d_19",
         [](auto& f) { tinyEmbeddingModel().renameOutput("conv2d_19", "features").save(f / "embedding_model.onnx"); },
         "Recording failed: Wake word embedding model returned no output"},
        {"95 values", [](auto& f) { tinyEmbeddingModel(95).save(f / "embedding_model.onnx"); },
         "Recording failed: Wake word embedding model returned 95 values"},
        {"no score", [](auto& f) { tinyClassifierModel().renameOutput("score", "logit").save(f / "hey_voice.onnx"); },
         "Recording failed: Wake word classifier returned no score"},
        {"empty score", [](auto& f) { tinyClassifierModel(true).save(f / "hey_voice.onnx"); },
         "Recording failed: Wake word classifier returned no score"},
    };
    for (const auto& row : rows) {
        quill::testing::TempDir dir;
        writeTinyModels(dir.path());
        row.breakIt(dir.path());
        try {
            WakeWordDetector d({dir.path()});
            d.scoreHops(noise(10 * 1280 + 480, 0.01f, 4), 10);  // 80 frames: one window
            d.primeAndScore(noise(32480, 0.01f, 4));
            ADD_FAILURE() << row.name << ": no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), AppError::Kind::recordingFailed) << row.name;
            EXPECT_EQ(e.errorDescription(), row.description) << row.name;
        }
    }
}

} // namespace
} // namespace quillmere
