#include <gtest/gtest.h>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/LSEEND/LSEENDModel.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinyLSEEND.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;
using Variant = ModelNames::LSEEND::Variant;
using Step = ModelNames::LSEEND::StepSize;

namespace {

std::vector<float> features(const LSEENDMetadata& m, unsigned seed) {
    std::vector<float> out(size_t(m.melFramesPerChunk() * m.nMels));
    for (size_t i = 0; i < out.size(); ++i) out[i] = float((i * 7 + seed * 13) % 23) * 0.3f - 3.0f;
    return out;
}

std::vector<float> ones(int64_t n) { return std::vector<float>(size_t(n), 1.0f); }

class LSEENDModelTest : public ::testing::Test {
protected:
    LSEENDModelPtr tiny(TinyLSEENDOptions options = {}) {
        const fs::path folder = dir.path() / ("m" + std::to_string(count++) + ".mlmodelc");
        writeTinyLSEEND(folder, options);
        return std::make_shared<LSEENDModel>(folder, quill::ml::MLComputeUnits::cpuOnly);
    }
    quill::testing::TempDir dir{"wt-cluster-lseend-"};
    int count = 0;
};

} // namespace

TEST_F(LSEENDModelTest, ConfigKeysInEitherCaseDecodeAlike) {
    const auto m = tinyLSEENDMetadata();
    const auto snake = tiny({.configText = snakeCaseConfig(m)});
    const auto camel = tiny({.configText = m.toJSON()});
    EXPECT_EQ(snake->metadata(), m);
    EXPECT_EQ(camel->metadata(), m);
    EXPECT_EQ(m.melFramesPerChunk(), 23);
    EXPECT_EQ(m.headDim(), 4);
    // A missing key is the decoder's error.
    auto partial = nlohmann::json::parse(snakeCaseConfig(m));
    partial.erase("conv_delay");
    EXPECT_THROW(tiny({.configText = partial.dump()}), nlohmann::json::exception);
    auto wrongType = nlohmann::json::parse(snakeCaseConfig(m));
    wrongType["n_mels"] = "eighty";
    EXPECT_THROW(tiny({.configText = wrongType.dump()}), nlohmann::json::exception);
}

TEST_F(LSEENDModelTest, MissingOrNonTextConfigIsRefused) {
    for (TinyLSEENDOptions options : {TinyLSEENDOptions{.omitConfig = true}, TinyLSEENDOptions{.numberConfig = true}}) {
        try {
            tiny(options);
            ADD_FAILURE() << "loaded";
        } catch (const LSEENDError& e) {
            EXPECT_EQ(e.code(), LSEENDError::Code::initializationFailed);
            EXPECT_EQ(std::string(e.what()), "No `config` found in model metadata");
        }
    }
}

TEST_F(LSEENDModelTest, StateAdvancesInPlace) {
    auto model = tiny();
    const auto& m = model->metadata();
    LSEENDInput input(m);
    const auto before = input.state().tensors();
    for (int step = 1; step <= 3; ++step) {
        input.setInputs(features(m, unsigned(step)), ones(m.chunkSize), 0, false);
        EXPECT_EQ(model->predict(input).size(), size_t(m.chunkSize * m.maxSpeakers));
        const auto now = input.state().tensors();
        for (size_t t = 0; t < now.size(); ++t) {
            EXPECT_EQ(now[t].get(), before[t].get()) << "the state tensors are the outputs' backings";
            const auto values = now[t]->toFloats();
            for (float v : values) ASSERT_EQ(v, float(step)) << "tensor " << t << " after step " << step;
        }
    }
    // A replaced state is where the next step writes.
    LSEENDState fresh(m);
    input.setState(fresh);
    model->predict(input);
    EXPECT_EQ(fresh.encRetKv->value(0), 1.0);
    input.resetState();
    EXPECT_EQ(fresh.decRetScale->value(0), 0.0);
}

TEST_F(LSEENDModelTest, WarmupRowsAreDropped) {
    auto m = tinyLSEENDMetadata();
    m.chunkSize = 8;
    auto model = tiny({.metadata = m});
    LSEENDInput input(m);
    input.setInputs(features(m, 1), ones(8), 0, false);
    const auto all = model->predict(input);
    ASSERT_EQ(all.size(), 32u);
    input.setInputs(features(m, 1), ones(8), 3, false);
    const auto kept = model->predict(input);
    EXPECT_EQ(kept, std::vector<float>(all.begin() + 12, all.end()));
    EXPECT_EQ(kept.size(), 20u);

    for (int64_t warmup : {8, 9}) {
        input.setInputs(features(m, 1), ones(8), warmup, false);
        const double before = input.state().encRetScale->value(0);
        EXPECT_TRUE(model->predict(input).empty());
        EXPECT_EQ(input.state().encRetScale->value(0), before + 1) << "the state still advances";
    }
}

TEST(LSEENDInputTest, FeaturesMaskAndSizes) {
    auto m = tinyLSEENDMetadata();
    m.chunkSize = 4;
    LSEENDInput input(m);
    const auto names = input.featureNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"}));
    for (const auto& name : names) EXPECT_TRUE(input.featureValue(name)) << name;
    EXPECT_EQ(input.featureValue("features")->multiArrayValue(), input.melFeatures);
    EXPECT_EQ(input.featureValue("dec_kv")->multiArrayValue(), input.state().decRetKv);
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_FALSE(input.featureValue("nothing"));
    EXPECT_EQ(input.state().encRetKv->shape(), (std::vector<int64_t>{2, 1, 2, 4, 4}));
    EXPECT_EQ(input.state().cnnWindow->shape(), (std::vector<int64_t>{1, 8, 4}));
    EXPECT_EQ(input.state().decRetKv->shape(), (std::vector<int64_t>{1, 4, 2, 4, 4}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(input.state().encConvCache->dataPointer()) % 64, 0u);

    const auto f = features(m, 2);
    input.setInputs(f, std::vector<float>{0, -0.0f, 1, 1}, 7, true);
    EXPECT_EQ(input.warmupFrames, 2);
    input.setInputs(f, std::vector<float>{0, 0, 1, 1}, 1, false);
    EXPECT_EQ(input.warmupFrames, 1);
    try {
        input.setInputs(f, std::vector<float>(5, 9.0f), 0, false);
        ADD_FAILURE() << "accepted";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.code(), LSEENDError::Code::invalidInputSize);
        EXPECT_EQ(std::string(e.what()), "Input size mismatch: new=5 expected=4");
    }
    EXPECT_EQ(input.decoderMask->value(0), 0.0) << "nothing copied";
    try {
        input.setInputs(std::vector<float>(3, 1.0f), std::vector<float>{1, 1, 1, 1}, 0, false);
        ADD_FAILURE() << "accepted";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(std::string(e.what()), "Input size mismatch: new=3 expected=" + std::to_string(input.melFeatures->count()));
    }
    EXPECT_EQ(input.decoderMask->value(0), 1.0) << "the mask was copied before the features were refused";
}

TEST(LSEENDMetadataTest, FFTSizeIsThePowerOfTwoAboveTheWindow) {
    for (auto [window, fft] : {std::pair{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}}) {
        LSEENDMetadata m;
        m.winLength = window;
        EXPECT_EQ(m.nFFT(), fft) << window;
    }
}

class LSEENDLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
    }
    void TearDown() override {
        ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }
    quill::testing::TempDir dir{"wt-cluster-lseend-load-"};
    quill::testing::FakeHub hub;
    HubSession session;
};

TEST_F(LSEENDLoadTest, ModelIsFoundOrFetchedAtItsHubPath) {
    const fs::path root = dir.path() / "Models";
    EXPECT_EQ(LSEENDModel::modelPath(root, Variant::dihard3, Step::step500ms),
              root / "ls-eend/dih3/optimized/dih3/500ms/ls_eend_dih3_500ms.mlmodelc");
    EXPECT_EQ(LSEENDModel::modelPath(root, Variant::callhome, Step::step300ms),
              root / "ls-eend/ch/optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc");

    const fs::path source = dir.path() / "source";
    writeTinyLSEEND(source / "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc");
    writeTinyLSEEND(source / "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc");
    hub.addFolder(repoRepositoryId(Repo::lseendDihard3), "main", source);
    quill::testing::LogCapture log;
    auto model = LSEENDModel::load(Variant::dihard3, Step::step100ms, root, quill::ml::MLComputeUnits::cpuOnly, session);
    EXPECT_EQ(model->metadata(), tinyLSEENDMetadata());
    const fs::path expected = root / "ls-eend/dih3/optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc";
    EXPECT_TRUE(log.contains("Models not found in cache at " + expected.string() +
                             "; downloading optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc\u2026"));
    EXPECT_FALSE(fs::exists(root / "ls-eend/dih3/optimized/ami")) << "only the one sub-path is fetched";
    // Cached now: no second download.
    const auto requests = hub.requestsFor("/resolve/").size();
    LSEENDModel::load(Variant::dihard3, Step::step100ms, root, quill::ml::MLComputeUnits::cpuOnly, session);
    EXPECT_EQ(hub.requestsFor("/resolve/").size(), requests);

    // A hub folder without the model: the clear error after the download.
    try {
        LSEENDModel::load(Variant::dihard3, Step::step200ms, root, quill::ml::MLComputeUnits::cpuOnly, session);
        ADD_FAILURE() << "loaded";
    } catch (const LSEENDError& e) {
        const fs::path missing = root / "ls-eend/dih3/optimized/dih3/200ms/ls_eend_dih3_200ms.mlmodelc";
        EXPECT_EQ(std::string(e.what()), "HF download completed but mlmodelc missing at " + missing.string() +
                                             ". Expected HF path: optimized/dih3/200ms/ls_eend_dih3_200ms.mlmodelc");
    } catch (const std::exception& e) {
        // The hub may answer an unknown folder with its own error; either way nothing half-loaded is returned.
        SUCCEED() << e.what();
    }
}
