#include <gtest/gtest.h>

#include <fstream>

#include "../Models/FakeHub.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/ASR/ParakeetLanguage/ParakeetLanguageModels.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"
#include "TinyRecognizerFamilies.hpp"

namespace {

using namespace brooksound;
namespace fs = std::filesystem;

template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

// Test configurations over the Japanese repository's files.
struct WithJoint {
    static constexpr int64_t blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr const char* displayName = "Parakeet test";
    static constexpr const char* logCategory = "ParakeetTestModels";
    static constexpr const char* preprocessorFileName = "Preprocessor.mlmodelc";
    static constexpr const char* encoderFileName = "Encoder.mlmodelc";
    static constexpr const char* decoderFileName = "Decoderv2.mlmodelc";
    static constexpr const char* vocabularyFileName = "vocab.json";
    static constexpr const char* jointFileName = "Jointerv2.mlmodelc";
    static constexpr bool selectableEncoderPrecision = false;
    static constexpr const char* fp32EncoderFileName = nullptr;
};
struct WithoutJoint : WithJoint {
    static constexpr const char* jointFileName = nullptr;
};
struct WithEncoderChoice : WithJoint {
    static constexpr bool selectableEncoderPrecision = true;
    static constexpr const char* fp32EncoderFileName = "Encoder_fp32.mlmodelc";
};
struct ChoiceWithoutFp32 : WithoutJoint {
    static constexpr bool selectableEncoderPrecision = true;
};
static_assert(ParakeetLanguageModelConfig<WithEncoderChoice>);

// Any small model: the loader only needs folders the runtime can load.
void writeModel(const fs::path& folder) {
    quill::testing::MLProgramWriter w;
    w.setProgram(quill::testing::MLProgramWriter::program(
        "tensor<fp32, [1, 4]> x", "        tensor<fp32, [1, 4]> y = relu(x = x)[name = string(\"y\")];\n", "y"));
    w.write(folder);
    std::ofstream(folder / "coremldata.bin") << "compiled";
}


class ParakeetBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        for (const char* name : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Encoder_fp32.mlmodelc", "Decoderv2.mlmodelc",
                                 "Jointerv2.mlmodelc"})
            writeModel(published / name);
        std::ofstream(published / "vocab.json") << R"(["<unk>", "▁a", "b"])";
        ctclmtest::publishFolder(hub, repoRepositoryId(Repo::parakeetJa), published.path());
    }
    void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }

    template <class Config>
    ParakeetLanguageModels<Config> downloadAndLoad(bool int8Encoder) {
        return run([&]() -> asio::awaitable<ParakeetLanguageModels<Config>> {
            co_return co_await ParakeetLanguageModels<Config>::downloadAndLoad(folder, int8Encoder, std::nullopt, {}, session);
        });
    }
    template <class Config>
    fs::path download(bool force) {
        return run([&]() -> asio::awaitable<fs::path> {
            co_return co_await ParakeetLanguageModels<Config>::download(folder, true, false, force, {}, session);
        });
    }

    quill::testing::FakeHub hub;
    quill::testing::TempDir published{"ctclm-parakeet-hub-"};
    quill::testing::TempDir modelsDir{"ctclm-parakeet-models-"};
    fs::path folder = modelsDir / "parakeet-ja";
    HubSession session;
};

TEST_F(ParakeetBundleTest, LoadsThreeOrFourModelsAndLogsTheEncoderLabel) {
    quill::testing::LogCapture logs;
    const auto plain = downloadAndLoad<WithoutJoint>(true);
    EXPECT_TRUE(plain.preprocessor && plain.encoder && plain.decoder);
    EXPECT_EQ(plain.joint, nullptr);
    EXPECT_EQ(plain.blankId, 3072);
    EXPECT_EQ(plain.vocabulary, (TokenVocabulary{{0, "<unk>"}, {1, "▁a"}, {2, "b"}}));
    EXPECT_TRUE(logs.contains("Loaded preprocessor, encoder (default), decoder"));
    EXPECT_FALSE(logs.contains(", and joint"));
    EXPECT_TRUE(logs.contains("Successfully loaded Parakeet test models with 3 tokens"));

    struct Case {
        bool int8;
        const char* encoder;
        const char* line;
    };
    for (const Case c : {Case{true, "Encoder.mlmodelc", "Loaded preprocessor, encoder (int8), decoder, and joint"},
                         Case{false, "Encoder_fp32.mlmodelc", "Loaded preprocessor, encoder (fp32), decoder, and joint"}}) {
        SCOPED_TRACE(c.encoder);
        const auto choice = downloadAndLoad<WithEncoderChoice>(c.int8);
        ASSERT_NE(choice.joint, nullptr);
        EXPECT_EQ(choice.encoder->path().filename(), c.encoder);
        EXPECT_TRUE(logs.contains(c.line));
    }
    // The choice offered without an fp32 file: the default encoder, yet the label says fp32.
    const auto noFp32 = downloadAndLoad<ChoiceWithoutFp32>(false);
    EXPECT_EQ(noFp32.encoder->path().filename(), "Encoder.mlmodelc");
    EXPECT_TRUE(logs.contains("Loaded preprocessor, encoder (fp32), decoder"));
}

TEST_F(ParakeetBundleTest, DownloadSkipsACompleteFolderAndForceDeletesItFirst) {
    quill::testing::LogCapture logs;
    EXPECT_EQ(download<WithJoint>(false), folder);
    EXPECT_TRUE(ParakeetLanguageModels<WithJoint>::modelsExist(folder));
    hub.server.clearRequests();
    EXPECT_EQ(download<WithJoint>(false), folder);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Parakeet test models already present at: " + folder.string()));
    std::ofstream(folder / "stray.bin") << "x";
    EXPECT_EQ(download<WithJoint>(true), folder);
    EXPECT_FALSE(fs::exists(folder / "stray.bin"));
    EXPECT_GT(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Successfully downloaded Parakeet test models"));
}

TEST(ParakeetBundleFilesTest, PresenceAndFileLists) {
    quill::testing::TempDir dir("ctclm-parakeet-files-");
    for (const char* name : {"Preprocessor.mlmodelc", "Encoder_fp32.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"})
        fs::create_directories(dir / name);
    std::ofstream(dir / "vocab.json") << "[]";
    EXPECT_TRUE(ParakeetLanguageModels<WithEncoderChoice>::modelsExist(dir.path()));  // the fp32 encoder suffices
    EXPECT_FALSE(ParakeetLanguageModels<WithJoint>::modelsExist(dir.path()));         // no choice: needs Encoder
    fs::remove_all(dir / "Jointerv2.mlmodelc");
    EXPECT_FALSE(ParakeetLanguageModels<WithEncoderChoice>::modelsExist(dir.path()));

    const auto d = ParakeetLanguageModels<WithEncoderChoice>::description();
    EXPECT_EQ(d.loadFileList(false), (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder_fp32.mlmodelc",
                                                               "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
    EXPECT_EQ(d.downloadFileList(true, true),
              (std::vector<std::string>{"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "Encoder.mlmodelc",
                                        "Encoder_fp32.mlmodelc", "Jointerv2.mlmodelc"}));
    EXPECT_EQ(ParakeetLanguageModels<WithoutJoint>::description().downloadFileList(true, true),
              (std::vector<std::string>{"Preprocessor.mlmodelc", "Decoderv2.mlmodelc", "Encoder.mlmodelc"}));
    EXPECT_EQ(ParakeetLanguageModels<WithJoint>::defaultCacheDirectory().filename(), "parakeet-ja");
}

TEST(ParakeetBundleFilesTest, VocabularyCases) {
    quill::testing::TempDir dir("ctclm-parakeet-vocab-");
    using Models = ParakeetLanguageModels<WithJoint>;
    try {
        Models::loadVocabulary(dir.path());
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Kind::modelNotFound);
        EXPECT_EQ(std::string(e.what()), "ASR model 'vocab.json' not found at: " + (dir / "vocab.json").string());
    }
    struct Case {
        const char* json;
        TokenVocabulary expected;
    };
    for (const Case& c : {Case{R"({"0": "a", "+1": "b", "word": "c"})", {{0, "a"}, {1, "b"}}},
                          Case{R"(["x", "y"])", {{0, "x"}, {1, "y"}}},
                          Case{R"({"3": "first", "+3": "second"})", {{3, "second"}}}}) {
        SCOPED_TRACE(c.json);
        std::ofstream(dir / "vocab.json", std::ios::trunc) << c.json;
        EXPECT_EQ(Models::loadVocabulary(dir.path()), c.expected);
    }
    for (const char* bad : {"42", "[1, 2]", "{\"1\": 2}", "not json"}) {
        SCOPED_TRACE(bad);
        std::ofstream(dir / "vocab.json", std::ios::trunc) << bad;
        try {
            Models::loadVocabulary(dir.path());
            FAIL();
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
        }
    }
}

} // namespace
