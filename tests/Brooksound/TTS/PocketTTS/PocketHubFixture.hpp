#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/TempDir.hpp"
#include "PocketFixtures.hpp"
#include "TinyPocketModels.hpp"

namespace brooksound::pocket_test {

// Runs an asynchronous call to its end from the test's thread.
template <typename F>
auto blocking(F f) {
    return quill::runBlocking([&]() -> decltype(f()) { co_return co_await f(); });
}

// The message of the PocketTTSError the call throws (checking its kind), or "no error".
inline std::string pocketFailure(const std::function<void()>& call,
                                 PocketTTSError::Kind kind = PocketTTSError::Kind::processingFailed) {
    try {
        call();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        return e.message();
    }
    return "no error";
}

// A fake hub serving "Brookworks/pocket-tts-coreml" with one tiny 6-layer english pack (written once per
// program), and a private cache root.
class PocketPackHub : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        packSource = new quill::testing::TempDir("wt-pocket-pack-");
        writeTinyPack(packSource->path() / "v2.1" / "english", 6);
        // The shared Mimi encoder at the repository root: 20 frames of small values.
        quill::testing::MLProgramWriter writer;
        std::vector<float> base(20 * 1024);
        for (size_t i = 0; i < base.size(); ++i) base[i] = float(i % 13) * 0.01f;
        writer.setProgram(mimiEncoderProgram(writer, 20, base));
        writer.write(packSource->path() / "mimi_encoderv2.mlmodelc");
        writeFile(packSource->path() / "mimi_encoderv2.mlmodelc" / "coremldata.bin", Bytes{1});
    }
    static void TearDownTestSuite() {
        delete packSource;
        packSource = nullptr;
    }
    void SetUp() override { hub.addFolder("Brookworks/pocket-tts-coreml", "main", packSource->path()); }

    static inline quill::testing::TempDir* packSource = nullptr;
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir dir{"wt-pocket-"};
};

}  // namespace brooksound::pocket_test
