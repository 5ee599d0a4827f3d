// The composition root on the live services, in temporary folders: one database for three stores, the
// recordings folder, the speech package's logging and the coordinator's functions reaching their services.
#include <gtest/gtest.h>

#include <fstream>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Pipeline/LocalLLM/LocalLLMModelCatalogService.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "QuillmereApp/Storage/SQLiteDatabase.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"
#include "QuillmereApp/Transcription/BackendRegistry.hpp"
#include "QuillmereApp/Transcription/TempAudioArtifactStore.hpp"
#include "Support/TempDir.hpp"
#include "../../Brooksound/Streaming/StreamingHub.hpp"
#include "../../Brooksound/Streaming/TinyEouFamily.hpp"
#include "AssemblyTestSupport.hpp"

using namespace quillmere;
using assemblytest::drive;
namespace fs = std::filesystem;

namespace {

class CompositionRootTest : public assemblytest::LiveServicesSuite {
protected:
    static fs::path productFolder() { return *dir / "data" / "Quillmere"; }
};

TEST_F(CompositionRootTest, TheRecordingsFolderExistsAndTheSpeechPackageLogsWarningsOnlyToTheSystemLog) {
    EXPECT_TRUE(fs::is_directory(productFolder() / "Recordings"));
    EXPECT_EQ(brooksound::AppLogger::minimumLevel(), brooksound::AppLogger::Level::warning);
    EXPECT_FALSE(brooksound::AppLogger::mirrorsToConsole());
}

TEST_F(CompositionRootTest, TheThreeStoresShareOneDatabaseFile) {
    drive(main->loop(), live->configStore->save(AppConfig::defaultConfig()));
    drive(main->loop(), live->app.modelCatalog->refreshSnapshot());
    drive(main->loop(), live->historyStore->count(HistoryQuery{}));

    const fs::path database = productFolder() / "QuillDb.sqlite";
    EXPECT_EQ(live->databaseURL, database);
    SQLiteDocumentTable documents(database);
    EXPECT_TRUE(documents.loadRawJSON("app_config"));
    EXPECT_TRUE(documents.loadRawJSON("model_catalog"));
    for (const auto& entry : fs::directory_iterator(productFolder())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "Recordings" || name.rfind("QuillDb.sqlite", 0) == 0) << "unexpected " << name;
    }
}

TEST_F(CompositionRootTest, TheIdleReleaseListHoldsTheRegistryAndTheLocalCleanupModels) {
    ASSERT_EQ(live->app.idleModelReleaseTargets.size(), 2u);
    EXPECT_EQ(live->app.idleModelReleaseTargets[0].get(),
              static_cast<IdleModelReleaseConfiguring*>(live->coordinatorServices.backendRegistry.get()));
    EXPECT_TRUE(dynamic_cast<LocalLLMModelCatalogService*>(live->app.idleModelReleaseTargets[1].get()));
}

TEST_F(CompositionRootTest, TheCoordinatorBuffersAtMostEightPreviewChunksAndFourMinutesOfFastChunks) {
    EXPECT_EQ(live->coordinator->chunkStreamLimits(), (RealtimeChunkStreamLimits{8, 240.0}));
}

TEST_F(CompositionRootTest, TheSessionFileIsAWavNamedAfterTheSessionInRecordings) {
    const quill::UUID session;
    const fs::path url = drive(main->loop(), deps->sessionAudioURL(session));
    EXPECT_EQ(url, productFolder() / "Recordings" / (session.uuidString() + ".wav"));
}

TEST_F(CompositionRootTest, StoppingWithoutARecordingFailsAndTheLevelReadsZero) {
    try {
        drive(main->loop(), deps->stopRecording());
        FAIL() << "stop succeeded without a recording";
    } catch (const AppError& error) {
        EXPECT_EQ(error.errorDescription(), "Recording failed: Recorder is not active");
    }
    EXPECT_EQ(drive(main->loop(), deps->currentRecordingLevel()), 0.0);
}

TEST_F(CompositionRootTest, BoundFunctionsReachTheirServices) {
    EXPECT_EQ(drive(main->loop(), deps->backendID(kDefaultLocalModelID)), "brook");

    const quill::UUID session;
    EXPECT_EQ(drive(main->loop(), deps->deliver(session, "text", OutputMode::doNothing, InsertTargetPreference::originalField,
                                               std::nullopt, true)),
              "Delivery skipped");

    const fs::path scratch = quill::processTemporaryDirectory() / ("scratch-" + session.uuidString() + ".wav");
    std::ofstream(scratch) << "x";
    drive(main->loop(), deps->trackArtifact(scratch, session));
    EXPECT_TRUE(fs::exists(scratch));
    drive(main->loop(), deps->cleanupArtifacts(session));
    EXPECT_FALSE(fs::exists(scratch));

    // Without audio files the removal does nothing and does not fail.
    drive(main->loop(), deps->deleteSessionAudio(session));
    // The sound session of a recording that changed nothing ends without touching anything.
    drive(main->loop(), deps->endRecordingSoundSession(RecordingSoundSessionState{}));
    drive(main->loop(), deps->endRecordingSoundSession(std::nullopt));
}

TEST_F(CompositionRootTest, AStreamingPreviewPrewarmLoadsTheEnglishRecognizerFromTheHub) {
    quill::testing::TempDir source("wt-streaming-assembly-");
    eoutest::writeTinyEouFamily(source.path(), {});
    quill::testing::FakeHub hub;
    streamtest::publishRepoFolder(hub, brooksound::Repo::parakeetEou320, source.path());
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    drive(main->loop(), deps->prewarmRealtimePreview(RealtimePreviewStrategy::brookStreamingEnglishPreview, "en"));
    EXPECT_TRUE(fs::exists(*dir / "data" / "Brooksound" / "Models" / "parakeet-eou-streaming" / "parakeet-eou-streaming" /
                           "320ms" / "streaming_encoder.mlmodelc"));
    // The multilingual recognizer is built in and goes to the hub too; this hub has no variant of it.
    const auto before = hub.server.requestCount();
    try {
        drive(main->loop(), deps->prewarmRealtimePreview(RealtimePreviewStrategy::nemotronMultilingualRealtimePreview, "de"));
        FAIL() << "a multilingual recognizer was prepared from a hub without it";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).find("not available in this build"), std::string::npos) << error.what();
    }
    EXPECT_GT(hub.server.requestCount(), before) << "the multilingual prewarm never asked the hub";
}

} // namespace
