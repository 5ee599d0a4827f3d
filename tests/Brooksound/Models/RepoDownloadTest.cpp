#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/RepoDownload.hpp"
#include "FakeHub.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using quill::testing::FakeHub;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

const std::string kVadRepo = "Brookworks/silero-vad-coreml";
const std::string kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

class RepoDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        session.clock = clock;
    }
    void TearDown() override {
        ModelRegistry::setBaseURL(std::nullopt);
        ModelRegistry::setRevisionOverrides({});
        ModelHub::setOfflineMode(false);
    }

    // A compiled model folder on the hub: its marker file and an LFS weight file.
    void addModel(const std::string& repo, const std::string& revision, const std::string& path,
                  const std::string& weights = std::string(3000, 'w')) {
        hub.addFile(repo, revision, path + "/coremldata.bin", "coreml:" + path);
        hub.addFile(repo, revision, path + "/weights/weight.bin", weights, true);
    }

    // The recording clock ends every wait at once, so the stall watchdog (tested on its own) stays off.
    static DownloadConfig config() {
        DownloadConfig c;
        c.minStallBytes = 0;
        return c;
    }

    void download(Repo repo, const std::set<std::string>& extra = {}, ProgressHandler progress = {}) {
        ModelHub::downloadRepo(repo, models, std::nullopt, extra, config(), progress, session);
    }

    FakeHub hub;
    quill::testing::TempDir dir;
    fs::path models = dir / "Models";
    std::shared_ptr<quill::testing::RecordingClock> clock = std::make_shared<quill::testing::RecordingClock>();
    HubSession session;
};

} // namespace

TEST_F(RepoDownloadTest, MainRepositoryFetchesRequiredAndSideFilesWithProgress) {
    quill::testing::LogCapture logs;
    addModel(kVadRepo, "main", kVadModel);
    hub.addFile(kVadRepo, "main", "config.json", "{\"v\":1}");
    hub.addFile(kVadRepo, "main", "README.md", "docs");
    hub.addFile(kVadRepo, "main", "Other.mlmodelc/coremldata.bin", "other");
    std::vector<DownloadProgress> seen;
    download(Repo::vad, {}, [&](const DownloadProgress& p) { seen.push_back(p); });

    fs::path folder = models / "silero-vad";
    EXPECT_EQ(readFile(folder / kVadModel / "weights/weight.bin"), std::string(3000, 'w'));
    EXPECT_TRUE(fs::exists(folder / kVadModel / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    EXPECT_FALSE(fs::exists(folder / "Other.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / kRevisionMarkerName)); // "main" is never marked
    EXPECT_TRUE(logs.contains("Downloading silero-vad from HuggingFace..."));
    EXPECT_TRUE(logs.contains("Found 3 files to download"));
    EXPECT_TRUE(logs.contains("Downloaded 3/3 files"));
    EXPECT_TRUE(logs.contains("Downloaded all required models for silero-vad"));

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
    for (const auto& p : seen) EXPECT_LE(p.fractionCompleted, 0.5);
    EXPECT_EQ(seen.back(), (DownloadProgress{0.5, DownloadPhase::downloading(3, 3)}));

    // Present files are never fetched again.
    hub.server.clearRequests();
    download(Repo::vad);
    EXPECT_TRUE(hub.requestsFor("/resolve/").empty());
}

TEST_F(RepoDownloadTest, PinnedRepositoryIsFetchedAtItsRevisionAndMarked) {
    const std::string repo = "Brookworks/speaker-diarization-coreml";
    addModel(repo, kDiarizerPinnedRevision, "pyannote_segmentation.mlmodelc");
    addModel(repo, kDiarizerPinnedRevision, "wespeaker_v2.mlmodelc");
    download(Repo::diarizer);
    fs::path folder = models / "speaker-diarization";
    EXPECT_EQ(readFile(folder / kRevisionMarkerName), std::string(kDiarizerPinnedRevision) + "\n");
    for (const auto& r : hub.server.requests())
        EXPECT_NE(r.target.find(kDiarizerPinnedRevision), std::string::npos) << r.target;
    EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc/weights/weight.bin"));
}

TEST_F(RepoDownloadTest, UnmarkedPinnedFolderKeepsWhatMatchesAndFetchesTheRest) {
    const std::string repo = "Brookworks/speaker-diarization-coreml";
    addModel(repo, kDiarizerPinnedRevision, "pyannote_segmentation.mlmodelc", std::string(3000, 'p'));
    addModel(repo, kDiarizerPinnedRevision, "wespeaker_v2.mlmodelc", std::string(3000, 'n'));
    fs::path folder = models / "speaker-diarization";
    // Filled before the revision was pinned: one model right, one from another version, one stray file.
    writeFile(folder / "pyannote_segmentation.mlmodelc/coremldata.bin", "coreml:pyannote_segmentation.mlmodelc");
    writeFile(folder / "pyannote_segmentation.mlmodelc/weights/weight.bin", std::string(3000, 'p'));
    writeFile(folder / "wespeaker_v2.mlmodelc/coremldata.bin", "coreml:wespeaker_v2.mlmodelc");
    writeFile(folder / "wespeaker_v2.mlmodelc/weights/weight.bin", std::string(3000, 'o'));
    writeFile(folder / "leftover.json", "{}");
    download(Repo::diarizer);
    auto fetched = hub.requestsFor("/resolve/");
    ASSERT_EQ(fetched.size(), 2u);
    for (const auto& r : fetched) EXPECT_NE(r.target.find("wespeaker_v2.mlmodelc"), std::string::npos);
    EXPECT_EQ(readFile(folder / "wespeaker_v2.mlmodelc/weights/weight.bin"), std::string(3000, 'n'));
    EXPECT_FALSE(fs::exists(folder / "leftover.json"));
    EXPECT_EQ(ModelHub::markerState(folder, kDiarizerPinnedRevision), MarkerState::current);
}

TEST_F(RepoDownloadTest, RevisionChangeEmptiesTheFolder) {
    const std::string repo = "Brookworks/speaker-diarization-coreml";
    addModel(repo, "newrev", "pyannote_segmentation.mlmodelc");
    addModel(repo, "newrev", "wespeaker_v2.mlmodelc");
    fs::path folder = models / "speaker-diarization";
    writeFile(folder / kRevisionMarkerName, std::string(kDiarizerPinnedRevision) + "\n");
    writeFile(folder / "pyannote_segmentation.mlmodelc/coremldata.bin", "old");
    ModelRegistry::setRevisionOverrides({{repo, "newrev"}});
    download(Repo::diarizer);
    EXPECT_EQ(readFile(folder / "pyannote_segmentation.mlmodelc/coremldata.bin"), "coreml:pyannote_segmentation.mlmodelc");
    EXPECT_EQ(readFile(folder / kRevisionMarkerName), "newrev\n");
}

TEST_F(RepoDownloadTest, SubFolderModelFindsItsVocabularyAtTheTop) {
    const std::string repo = "Brookworks/parakeet-realtime-eou-120m-coreml";
    for (const char* m : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
        addModel(repo, "main", std::string("160ms/") + m);
        addModel(repo, "main", std::string("320ms/") + m);
    }
    hub.addFile(repo, "main", "vocab.json", "{\"tokens\":[]}");
    hub.addFile(repo, "main", "160ms/metadata.json", "{}");
    download(Repo::parakeetEou160);
    fs::path folder = models / "parakeet-eou-streaming/160ms";
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"tokens\":[]}");
    EXPECT_TRUE(fs::exists(folder / "metadata.json"));
    EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc/weights/weight.bin"));
    EXPECT_FALSE(fs::exists(models / "parakeet-eou-streaming/320ms"));
    for (const auto& r : hub.requestsFor("/resolve/")) EXPECT_EQ(r.target.find("320ms"), std::string::npos);
}

TEST_F(RepoDownloadTest, MissingRequiredFileIsAFailure) {
    addModel(kVadRepo, "main", "Unrelated.mlmodelc");
    hub.addFile(kVadRepo, "main", "config.json", "{}");
    try {
        download(Repo::vad, {"extra.json"});
        FAIL() << "reported success without the model";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::modelNotFound);
        EXPECT_EQ(e.path(), "extra.json"); // the first in ascending order
    }
}

TEST_F(RepoDownloadTest, UnsafeListingPathsAreRefusedBeforeAnythingIsWritten) {
    for (const char* bad : {"../escape.json", "/abs.json", "a/../../x.json"}) {
        SCOPED_TRACE(bad);
        addModel(kVadRepo, "main", kVadModel);
        std::string badPath = bad;
        hub.onNext("/tree/", [badPath](const LoopbackRequest&, LoopbackResponse& r) {
            r.body = R"([{"type":"file","path":")" + badPath + R"(","size":4,"oid":"x"}])";
        });
        try {
            download(Repo::vad);
            ADD_FAILURE() << "accepted";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Kind::invalidResponse);
        }
        EXPECT_TRUE(hub.requestsFor("/resolve/").empty());
        EXPECT_FALSE(fs::exists(models / "escape.json"));
        EXPECT_FALSE(fs::exists(dir / "escape.json"));
        EXPECT_FALSE(fs::exists(dir / "x.json"));
    }
}

TEST_F(RepoDownloadTest, BrokenTransferIsRetriedAndResumed) {
    quill::testing::LogCapture logs;
    addModel(kVadRepo, "main", kVadModel, std::string(20000, 'q'));
    hub.onNext("weight.bin", [](const LoopbackRequest&, LoopbackResponse& r) { r.closeAfterBytes = 5000; });
    download(Repo::vad);
    EXPECT_EQ(readFile(models / "silero-vad" / kVadModel / "weights/weight.bin"), std::string(20000, 'q'));
    auto weight = hub.requestsFor("weight.bin");
    ASSERT_EQ(weight.size(), 2u);
    EXPECT_EQ(weight[1].header("Range"), "bytes=5000-");
    EXPECT_EQ(clock->sleeps(), std::vector<double>{1.0});
    EXPECT_TRUE(logs.contains("Download attempt 1 for " + kVadModel + "/weights/weight.bin failed"));
}

TEST_F(RepoDownloadTest, RateLimitWaitsForTheServerUpToThirtySeconds) {
    addModel(kVadRepo, "main", kVadModel);
    hub.onNext("weight.bin", [](const LoopbackRequest&, LoopbackResponse& r) {
        r = LoopbackResponse::text(429, "");
        r.headers.emplace_back("Retry-After", "120");
    });
    hub.onNext("weight.bin", [](const LoopbackRequest&, LoopbackResponse& r) {
        r = LoopbackResponse::text(503, "");
        r.headers.emplace_back("Retry-After", "1");
    });
    download(Repo::vad);
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{30.0, 2.0}));
    EXPECT_TRUE(fs::exists(models / "silero-vad" / kVadModel / "weights/weight.bin"));
}

TEST_F(RepoDownloadTest, ListedDigestMismatchIsRetriedThenFails) {
    addModel(kVadRepo, "main", kVadModel);
    for (int i = 0; i < 4; ++i)
        hub.onNext("weight.bin", [](const LoopbackRequest&, LoopbackResponse& r) { r.body[0] = 'X'; });
    try {
        download(Repo::vad);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidArtifact);
    }
    EXPECT_EQ(hub.requestsFor("weight.bin").size(), 4u);
    EXPECT_FALSE(fs::exists(models / "silero-vad" / kVadModel / "weights/weight.bin"));
    EXPECT_FALSE(fs::exists(models / "silero-vad" / kVadModel / "weights/weight.bin.partial"));
}

TEST_F(RepoDownloadTest, OfflineAndSpecialPaths) {
    ModelHub::setOfflineMode(true);
    try {
        download(Repo::vad);
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.operation(), "download(silero-vad)");
    }
    try {
        ModelHub::downloadFolder(Repo::kokoro, "voices", models, config(), {}, {}, session);
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.operation(), "download(kokoro/voices)");
    }
    EXPECT_EQ(hub.server.requestCount(), 0u);
    ModelHub::setOfflineMode(false);

    addModel(kVadRepo, "main", kVadModel);
    hub.addFile(kVadRepo, "main", "odd name#1.json", "{}");
    hub.addFile(kVadRepo, "main", "empty.json", "");
    download(Repo::vad);
    EXPECT_EQ(hub.requestsFor("odd%20name%231.json").size(), 1u);
    EXPECT_TRUE(fs::exists(models / "silero-vad/odd name#1.json"));
    EXPECT_TRUE(fs::exists(models / "silero-vad/empty.json"));
    EXPECT_TRUE(hub.requestsFor("empty.json").empty());
}

TEST_F(RepoDownloadTest, FolderDownloadRunsConcurrentlyAndReports) {
    quill::testing::LogCapture logs;
    const std::string repo = "Brookworks/kokoro-82m-coreml";
    for (int i = 0; i < 12; ++i) hub.addFile(repo, "main", "voices/v" + std::to_string(10 + i) + ".bin", std::string(500, char('a' + i)));
    hub.addFile(repo, "main", "voices/skip.json", "{}");
    hub.addFile(repo, "main", "voices/nested/skip.bin", "x");
    std::vector<DownloadProgress> seen;
    std::mutex m;
    DownloadConfig folderConfig = config();
    folderConfig.maxConcurrentFiles = 4;
    ModelHub::downloadFolder(
        Repo::kokoro, "voices", models, folderConfig,
        [&](const DownloadProgress& p) {
            std::lock_guard lock(m);
            seen.push_back(p);
        },
        [](const std::string& p, bool dir) { return (p.size() >= 5 && p.substr(p.size() - 5) == ".json") || (dir && p == "voices/nested"); },
        session);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fs::file_size(models / ("voices/v" + std::to_string(10 + i) + ".bin")), 500u);
    EXPECT_FALSE(fs::exists(models / "voices/skip.json"));
    EXPECT_FALSE(fs::exists(models / "voices/nested"));
    EXPECT_TRUE(logs.contains("Found 12 files in voices"));
    EXPECT_TRUE(logs.contains("Downloaded 5/12 voices files"));
    EXPECT_TRUE(logs.contains("Downloaded 10/12 voices files"));
    EXPECT_TRUE(logs.contains("Downloaded 12/12 voices files"));
    EXPECT_TRUE(logs.contains("Downloaded voices from kokoro"));
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].fractionCompleted, seen[i - 1].fractionCompleted);
    EXPECT_EQ(seen.back().fractionCompleted, 1.0);

    // One failing file: the error comes back and the group stops.
    hub.onNext("v15.bin", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(404, "no"); });
    fs::remove(models / "voices/v15.bin");
    EXPECT_THROW(ModelHub::downloadFolder(Repo::kokoro, "voices", models, folderConfig, {}, {}, session), DownloadError);

    // Nothing to fetch: 1.0 at once.
    std::vector<double> empty;
    hub.addFile(repo, "main", "none/.keep", "");
    hub.removeFile(repo, "main", "none/.keep");
    ModelHub::downloadFolder(Repo::kokoro, "voices", models, folderConfig,
                             [&](const DownloadProgress& p) { empty.push_back(p.fractionCompleted); },
                             [](const std::string&, bool) { return true; }, session);
    EXPECT_EQ(empty, (std::vector<double>{0.0, 1.0}));
}

TEST_F(RepoDownloadTest, VocabularyOfAPinnedModelComesFromItsRevision) {
    const std::string repo = "Brookworks/speaker-diarization-coreml";
    hub.addFile(repo, kDiarizerPinnedRevision, "vocab.json", "{\"pinned\":true}");
    hub.addFile(repo, "main", "vocab.json", "{\"pinned\":false}");
    std::string url = ModelHub::fileURL(Repo::diarizer, "vocab.json");
    EXPECT_NE(url.find("/resolve/" + std::string(kDiarizerPinnedRevision) + "/"), std::string::npos);
    EXPECT_EQ(ModelHub::fetchFile(url, "vocab.json", 4, 1.0, session), "{\"pinned\":true}");

    ModelRegistry::setRevisionOverrides({{"Brookworks/parakeet-tdt-0.6b-v3-coreml", "v3.1"}});
    EXPECT_NE(ModelHub::fileURL(Repo::parakeetV3, "parakeet_vocab.json").find("/resolve/v3.1/parakeet_vocab.json"),
              std::string::npos);
}

TEST_F(RepoDownloadTest, FetchFileRetriesAndIsBlockedOffline) {
    hub.addFile(kVadRepo, "main", "small.json", "{\"ok\":1}");
    hub.onNext("small.json", [](const LoopbackRequest&, LoopbackResponse& r) { r = LoopbackResponse::text(500, "oops"); });
    EXPECT_EQ(ModelHub::fetchFile(ModelHub::fileURL(Repo::vad, "small.json"), "small.json", 4, 1.0, session), "{\"ok\":1}");
    EXPECT_EQ(clock->sleeps(), std::vector<double>{1.0});
    ModelHub::setOfflineMode(true);
    try {
        ModelHub::fetchFile(ModelHub::fileURL(Repo::vad, "small.json"), "small.json", 4, 1.0, session);
        ADD_FAILURE();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.operation(), "fetchFile(small.json)");
    }
}
