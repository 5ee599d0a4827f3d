#include <cmath>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "LLMReference.hpp"
#include "Platform/LLM/BufferPool.hpp"
#include "Platform/LLM/LLMError.hpp"
#include "Platform/LLM/LanguageModel.hpp"
#include "Platform/LLM/ModelContainer.hpp"
#include "Support/TempDir.hpp"

namespace {
using namespace quill::llm;
using namespace quill::testing;
namespace fs = std::filesystem;

LLMTestModelSpec denseSpec() {
    LLMTestModelSpec s; // 2 layers, hidden 64, 4/2 heads, vocabulary 151,936, tied
    return s;
}

LLMTestModelSpec hybridSpec() {
    LLMTestModelSpec s;
    s.family = "qwen3_5";
    s.layers = 4;
    s.layerTypes = {"linear_attention", "linear_attention", "linear_attention", "full_attention"};
    s.nested = true;
    s.vocab = 2048;
    s.tiedEmbeddings = false;
    s.partialRotary = 0.25f;
    s.groupSize = 64;
    s.overrides = {{"model.layers.0.mlp.down_proj", {8, 32}}, {"model.layers.3.self_attn.o_proj", {4, 32}}};
    s.seed = 7;
    return s;
}

double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
    double diff = 0, scale = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        diff = std::max(diff, std::fabs(double(got[i]) - want[i]));
        scale = std::max(scale, std::fabs(double(want[i])));
    }
    return diff / scale;
}

std::vector<int> randomTokens(int n, int vocab, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<int> t(static_cast<std::size_t>(n));
    for (auto& x : t) x = int(rng() % std::uint64_t(vocab));
    return t;
}

class FamilyTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        spec = GetParam() == "qwen3" ? denseSpec() : hybridSpec();
        weights = writeLLMTestModel(dir.path() / "model", spec);
        model = LanguageModel::load(dir.path() / "model");
    }
    TempDir dir;
    LLMTestModelSpec spec;
    std::map<std::string, LLMTestTensor> weights;
    std::shared_ptr<LanguageModel> model;
};

TEST_P(FamilyTest, LogitsOfAPromptMatchThePlainReference) {
    const auto tokens = randomTokens(40, spec.vocab, 3);
    auto state = model->newState();
    const auto got = model->prefill(tokens, *state);
    const auto want = referenceLogits(weights, spec, tokens).back();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LT(relativeError(got, want), 1e-3);
}

TEST_P(FamilyTest, GreedyTokensMatchThePlainReference) {
    const auto prompt = randomTokens(12, spec.vocab, 5);
    GenerateParameters p;
    p.maxTokens = 32;
    p.temperature = 0;
    const auto got = generateTokens(*model, prompt, p, {});
    EXPECT_EQ(got, referenceGreedy(weights, spec, prompt, 32));
}

TEST_P(FamilyTest, PrefillInStepsMatchesTokenByToken) {
    const auto tokens = randomTokens(600, spec.vocab, 11);
    auto stepped = model->newState();
    const auto a = model->prefill(tokens, *stepped, 512);
    auto single = model->newState();
    std::vector<float> b;
    for (int t : tokens) b = model->forward(&t, 1, *single);
    EXPECT_EQ(stepped->position(), 600);
    EXPECT_LT(relativeError(a, b), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, ::testing::Values("qwen3", "qwen3_5"));

TEST(LLMSampling, TemperatureDrawsFollowTheSoftmax) {
    const std::vector<float> logits{1.0f, 0.5f, 0.0f, -0.5f, 2.0f, 0.2f, -1.0f, 1.5f};
    const float temperature = 0.7f;
    std::vector<double> p(logits.size());
    double sum = 0;
    for (std::size_t i = 0; i < p.size(); ++i) sum += (p[i] = std::exp(logits[i] / temperature));
    std::mt19937_64 rng(42);
    const int draws = 40000;
    std::vector<int> counts(logits.size(), 0);
    for (int n = 0; n < draws; ++n) ++counts[std::size_t(sampleToken(logits.data(), int(logits.size()), temperature, rng))];
    double chi = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double expected = draws * p[i] / sum;
        chi += (counts[i] - expected) * (counts[i] - expected) / expected;
    }
    EXPECT_LT(chi, 24.3); // 7 degrees of freedom, p = 0.001
    EXPECT_EQ(sampleToken(logits.data(), int(logits.size()), 0.0f, rng), 4);
}

TEST(LLMGeneration, StopsBetweenTokensWhenCancelled) {
    TempDir dir;
    LLMTestModelSpec s = denseSpec();
    s.vocab = 512;
    writeLLMTestModel(dir.path() / "m", s);
    auto model = LanguageModel::load(dir.path() / "m");
    GenerateParameters p;
    p.maxTokens = 1000;
    p.temperature = 0;
    int asked = 0;
    EXPECT_THROW(generateTokens(*model, {1, 2, 3}, p, {}, [&] { return ++asked > 3; }), GenerationCancelledError);
    EXPECT_EQ(asked, 4);
}

TEST(LLMBufferPool, KeepsReleasedBuffersUpToItsLimitAndClears) {
    BufferPool pool(1 << 20);
    { auto a = pool.acquire(1000), b = pool.acquire(70000); }
    EXPECT_EQ(pool.activeBytes(), 0u);
    EXPECT_EQ(pool.cachedBytes(), (1024u + 131072u) * 4);
    { auto big = pool.acquire(300000); } // 2 MiB: above the limit, handed back at once
    EXPECT_EQ(pool.cachedBytes(), (1024u + 131072u) * 4);
    const std::size_t limit = pool.cacheLimit();
    pool.setCacheLimit(0);
    pool.clearCache();
    pool.setCacheLimit(limit);
    EXPECT_EQ(pool.cachedBytes(), 0u);
    EXPECT_EQ(pool.cacheLimit(), limit);
    { auto c = pool.acquire(100); }
    EXPECT_GT(pool.cachedBytes(), 0u);
    pool.clearCache();
    EXPECT_EQ(pool.cachedBytes(), 0u);
}

// ---- malformed folders ----

struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
    const char* expected;
};

void patchConfig(const fs::path& folder, const std::function<void(nlohmann::json&)>& f) {
    nlohmann::json j;
    {
        std::ifstream in(folder / "config.json");
        j = nlohmann::json::parse(in);
    }
    f(j);
    std::ofstream(folder / "config.json") << j.dump();
}

TEST(LLMMalformedFolders, EachFailsWithAClearError) {
    const std::vector<Damage> cases{
        {"truncated file", [](const fs::path& f) { fs::resize_file(f / "model.safetensors", fs::file_size(f / "model.safetensors") - 100); },
         "outside weight file"},
        {"offsets outside the file",
         [](const fs::path& f) {
             writeSafetensors(f / "model.safetensors", {{"model.embed_tokens.weight", "F32", {2, 2}, std::string(16, '\0')}});
             std::fstream io(f / "model.safetensors", std::ios::in | std::ios::out | std::ios::binary);
             std::string all((std::istreambuf_iterator<char>(io)), {});
             auto at = all.find("[0,16]");
             all.replace(at, 6, "[0,99]");
             io.seekp(0);
             io << all;
         },
         "lies outside weight file"},
        {"dtype size mismatch",
         [](const fs::path& f) { writeSafetensors(f / "model.safetensors", {{"model.embed_tokens.weight", "F32", {2, 3}, std::string(16, '\0')}}); },
         "do not match its shape"},
        {"missing tensor",
         [](const fs::path& f) { writeSafetensors(f / "model.safetensors", {{"model.embed_tokens.weight", "F32", {512, 64}, std::string(512 * 64 * 4, '\0')}}); },
         "Missing tensor"},
        {"unknown model_type", [](const fs::path& f) { patchConfig(f, [](nlohmann::json& j) { j["model_type"] = "llama"; }); },
         "Unsupported model type \"llama\""},
        {"unsupported bit width", [](const fs::path& f) { patchConfig(f, [](nlohmann::json& j) { j["quantization"]["bits"] = 3; }); },
         "model.embed_tokens.weight is quantized with 3 bits"},
        {"header longer than the file", [](const fs::path& f) { std::ofstream(f / "model.safetensors", std::ios::binary) << std::string("\xff\xff\xff\x00\x00\x00\x00\x00{}", 10); },
         "truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LLMTestModelSpec s = denseSpec();
        s.vocab = 512;
        writeLLMTestModel(dir.path(), s);
        c.apply(dir.path());
        try {
            LanguageModel::load(dir.path());
            ADD_FAILURE() << "loaded";
        } catch (const LLMError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

} // namespace
