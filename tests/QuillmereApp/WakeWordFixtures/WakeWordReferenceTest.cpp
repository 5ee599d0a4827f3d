#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Platform/MLRuntime/OnnxModel.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/WakeWordDetector.hpp"
#include "QuillmereApp/Services/Audio/WakeWordListenerService.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/OnnxModelWriter.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
namespace {

using quill::ml::OnnxSession;
using quill::ml::OnnxTensor;

const std::filesystem::path kModels = QUILL_WAKEWORD_MODELS;

// The inputs scripts/wakeword-goldens.cjs generates.
std::vector<float> clip(size_t n) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        double level = i % 8000 < 4000 ? 1.0 : 0.2;
        out[i] = float(3000.0 * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0) * level + 500.0 * std::sin(0.0137 * double(i)));
    }
    return out;
}

std::vector<float> lcg(uint32_t seed, size_t n, float scale) {
    std::vector<float> out(n);
    uint32_t s = seed;
    for (auto& v : out) {
        s = s * 1664525u + 1013904223u;
        float u = float(s >> 8) / 16777216.0f;
        v = (u * 2.0f - 1.0f) * scale;
    }
    return out;
}

const nlohmann::json& goldens() {
    static const nlohmann::json g = [] {
        std::ifstream in(QUILL_WAKEWORD_GOLDENS);
        return nlohmann::json::parse(in);
    }();
    return g;
}

std::vector<float> values(const nlohmann::json& j) { return j.get<std::vector<float>>(); }

void expectClose(const std::vector<float>& got, const std::vector<float>& want, double relative, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int bad = 0;
    for (size_t k = 0; k < got.size() && bad < 5; ++k) {
        double tol = relative * std::max(1.0, double(std::fabs(want[k])));
        if (std::fabs(double(got[k]) - double(want[k])) > tol) {
            ++bad;
            ADD_FAILURE() << what << " at " << k << ": " << got[k] << " vs " << want[k];
        }
    }
}

// The real feature models and, as "hey_voice.onnx", the plain classifier renamed to the detector's tensor names.
void writeStandInResources(const std::filesystem::path& folder) {
    std::filesystem::copy_file(kModels / "melspectrogram.onnx", folder / "melspectrogram.onnx");
    std::filesystem::copy_file(kModels / "embedding_model.onnx", folder / "embedding_model.onnx");
    quill::testing::OnnxModelWriter::fromFile(kModels / "alexa_v0.1.onnx")
        .renameInput("onnx::Flatten_0", "embeddings")
        .renameOutput("13", "score")
        .save(folder / "hey_voice.onnx");
}

class WakeWordReference : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kModels / "melspectrogram.onnx"))
            << "the fixtures come from scripts/fetch-wakeword-fixtures.sh (ctest sets them up)";
    }
    static std::shared_ptr<OnnxSession> load(const std::string& file) { return OnnxSession::load(nullptr, kModels / file); }
};

TEST_F(WakeWordReference, MelFramesMatch) {
    auto mel = load("melspectrogram.onnx");
    for (auto [n, key] : {std::pair<size_t, const char*>{1760, "mel1760"}, {32480, "mel32480"}}) {
        auto out = mel->run({{"input", OnnxTensor{{1, int64_t(n)}, clip(n)}}}, "output");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->shape, goldens()[key]["dims"].get<std::vector<int64_t>>()) << key;
        expectClose(out->values, values(goldens()[key]["values"]), 1e-4, key);
    }
}

TEST_F(WakeWordReference, EmbeddingsOfTheClipsWindowsMatch) {
    auto mel = load("melspectrogram.onnx")->run({{"input", OnnxTensor{{1, 32480}, clip(32480)}}}, "output");
    ASSERT_TRUE(mel);
    const int64_t frames = int64_t(mel->values.size() / 32);
    std::vector<float> windows;
    for (int k = 9; k < 25; ++k) {
        int64_t end = frames - 8 * (24 - k), start = end - 76;
        for (int64_t q = start * 32; q < end * 32; ++q) windows.push_back(mel->values[size_t(q)] * 0.1f + 2.0f);
    }
    auto emb = load("embedding_model.onnx")->run({{"input_1", OnnxTensor{{16, 76, 32, 1}, windows}}}, "conv2d_19");
    ASSERT_TRUE(emb);
    EXPECT_EQ(emb->shape, (std::vector<int64_t>{16, 1, 1, 96}));
    expectClose(emb->values, values(goldens()["embeddings"]["values"]), 1e-4, "embeddings");
}

TEST_F(WakeWordReference, ClassifiersMatchOnBothBranches) {
    const std::vector<float> embeddings = values(goldens()["embeddings"]["values"]);
    auto alexa = load("alexa_v0.1.onnx")->run({{"onnx::Flatten_0", OnnxTensor{{1, 16, 96}, embeddings}}}, "13");
    ASSERT_TRUE(alexa);
    expectClose(alexa->values, values(goldens()["alexa"]), 1e-4, "alexa");

    // The two-stage classifier runs its second stage only when the first one's score reaches 0.5.
    auto jarvisModel = quill::testing::OnnxModelWriter::fromFile(kModels / "hey_jarvis_v0.1.onnx").addOutput("p1.1");
    std::string bytes = jarvisModel.bytes();
    auto jarvis = OnnxSession::loadFromBytes(nullptr, bytes.data(), bytes.size());
    struct Row {
        const char* key;
        std::vector<float> input;
        bool secondStage;
    };
    for (const auto& row : {Row{"embeddings", embeddings, false}, Row{"lcg2", lcg(2, 1536, 0.5f), true},
                            Row{"constant", std::vector<float>(1536, 0.1f), false}}) {
        std::vector<std::pair<std::string, OnnxTensor>> in = {{"x.1", OnnxTensor{{1, 16, 96}, row.input}}};
        auto score = jarvis->run(in, "53");
        auto first = jarvis->run(in, "p1.1");
        ASSERT_TRUE(score && first);
        EXPECT_EQ(first->values[0] >= 0.5f, row.secondStage) << row.key;
        expectClose(score->values, values(goldens()["jarvis"][row.key]), 1e-4, row.key);
    }
}

TEST_F(WakeWordReference, DetectorWithTheRealFeatureModelsScoresLikeTheReference) {
    quill::testing::TempDir resources;
    writeStandInResources(resources.path());
    WakeWordDetector detector({resources.path()});
    auto score = detector.primeAndScore(clip(32480));
    ASSERT_TRUE(score);
    // A whole chain of models: 1e-3 relative.
    const float want = goldens()["alexa"][0].get<float>();
    EXPECT_NEAR(*score, want, 1e-3 * want + 1e-7);

    // Hop by hop afterwards: every step scores, within [0, 1].
    std::vector<float> more = clip(32480 + 1280 * 10);
    for (int h = 0; h < 10; ++h) {
        std::vector<float> step(more.begin() + 32000 + 1280 * h, more.begin() + 32000 + 1280 * (h + 1) + 480);
        auto s = detector.scoreHops(step, 1);
        ASSERT_TRUE(s) << h;
        EXPECT_GE(*s, 0.0f);
        EXPECT_LE(*s, 1.0f);
    }
}

// The real detector, recording each score it gives.
class RecordingDetector final : public WakeWordScoring {
public:
    explicit RecordingDetector(std::shared_ptr<WakeWordDetector> d) : d_(std::move(d)) {}
    bool isPrimed() const override { return d_->isPrimed(); }
    void reset() override { d_->reset(); }
    std::optional<float> scoreHops(const std::vector<float>& samples, int hops) override { return note(d_->scoreHops(samples, hops), hops); }
    std::optional<float> primeAndScore(const std::vector<float>& samples) override {
        ++primes;
        return note(d_->primeAndScore(samples), 1);
    }
    std::mutex mutex;
    std::vector<float> scores;
    int hopsScored = 0;
    int primes = 0;

private:
    std::optional<float> note(std::optional<float> s, int hops) {
        std::lock_guard lock(mutex);
        if (s) scores.push_back(*s);
        hopsScored += hops;
        return s;
    }
    std::shared_ptr<WakeWordDetector> d_;
};

TEST_F(WakeWordReference, ASpokenSentenceOnTheSoundServerIsScoredHopByHop) {
    quill::testing::TempDir temp;
    quill::setProcessTemporaryDirectoryOverride(temp.path());
    quill::testing::TempDir resources;
    writeStandInResources(resources.path());
    const auto speech = temp / "sentence.wav";
    // Two seconds of silence first, so that the history fills before the words.
    ASSERT_EQ(std::system(("espeak-ng -w " + speech.string() + " '[[_:_:_:_:]] Please send the quarterly report to the whole team today.'").c_str()), 0);

    quill::ScopedManualMainLoop loop;
    auto detector = std::make_shared<RecordingDetector>(std::make_shared<WakeWordDetector>(std::vector<std::filesystem::path>{resources.path()}));
    WakeWordListenerService::Dependencies deps;
    deps.makeDetector = [detector] { return detector; };
    auto listener = std::make_shared<WakeWordListenerService>(nullptr, deps);
    std::function<void(float)> onDetection = [](float) {};
    std::function<void(std::string)> onFailure = [](std::string m) { ADD_FAILURE() << m; };
    WakeWordListenRequest request{std::string("virt_mic"), 0.5f, 3, false};
    auto body = [&]() -> asio::awaitable<void> { co_await listener->start(request, onDetection, onFailure); };
    auto task = quill::spawn(quill::mainExecutor(), body);
    ASSERT_TRUE(loop->runUntil([&] { return task.isDone(); }));
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await task.join(); });
    // Let the history fill (26 hops) before the sentence plays.
    loop->runUntil([] { return false; }, std::chrono::milliseconds(2500));
    auto player = quill::testing::PulseAudioEnvironment::instance()->play(speech);
    ASSERT_TRUE(player->waitForExit());
    loop->runUntil([] { return false; }, std::chrono::milliseconds(1000));
    auto processor = listener->processor();
    const int64_t scoredHops = quill::runBlocking([&]() -> asio::awaitable<int64_t> {
        auto read = [processor] { return processor->scoredHopCount(); };
        auto t = quill::spawn(wakeWordAudioQueue(), [read]() -> asio::awaitable<int64_t> { co_return read(); });
        co_return co_await t.value();
    });
    listener->stopListening();
    quill::setProcessTemporaryDirectoryOverride(std::nullopt);

    std::lock_guard lock(detector->mutex);
    EXPECT_GE(detector->primes, 1);
    ASSERT_GE(detector->scores.size(), 10u) << "the sentence opens the sound gate for many hops";
    // After priming, every step that ran gave a score: the detector never fell back to filling.
    EXPECT_EQ(int64_t(detector->scores.size()), scoredHops);
    for (float s : detector->scores) {
        EXPECT_GE(s, 0.0f);
        EXPECT_LE(s, 1.0f);
    }
}

} // namespace
} // namespace quillmere
