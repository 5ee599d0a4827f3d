#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Brooksound/Models/AssetDownloader.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "FakeHub.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

AssetDownloader::TransferMode copyData() {
    return AssetDownloader::DataTransfer{[](const std::string& body, const fs::path& to) { std::ofstream(to, std::ios::binary) << body; }};
}

} // namespace

TEST(AssetDownloaderTest, FetchWritesThroughTheCallersStep) {
    quill::testing::LoopbackHttpServer server([](const LoopbackRequest& r) {
        if (r.path == "/lexicon.txt") return LoopbackResponse::text(200, "word w er d");
        if (r.path == "/empty") return LoopbackResponse::text(200, "");
        if (r.path == "/moved") return LoopbackResponse::text(304, "");
        return LoopbackResponse::text(404, "no");
    });
    quill::testing::TempDir dir;
    HubSession session;
    AppLogger logger("AssetTest");
    quill::testing::LogCapture logs;

    AssetDownloader::Descriptor d{"lexicon", server.baseURL() + "/lexicon.txt", dir / "a/b/lexicon.txt", false, copyData()};
    EXPECT_EQ(AssetDownloader::fetch(d, session, logger), d.destinationURL);
    EXPECT_EQ(readFile(d.destinationURL), "word w er d");
    EXPECT_TRUE(logs.contains("Downloading lexicon\u2026"));
    EXPECT_TRUE(logs.contains("Cached lexicon at " + d.destinationURL.string()));

    // Present and skippable: no request even when the server is gone.
    d.skipIfExists = true;
    d.remoteURL = "http://127.0.0.1:1/unreachable";
    EXPECT_EQ(AssetDownloader::fetch(d, session, logger), d.destinationURL);

    // Not skippable: fetched again, here through a temporary file.
    std::string seenTemp;
    d.skipIfExists = false;
    d.remoteURL = server.baseURL() + "/lexicon.txt";
    d.transferMode = AssetDownloader::FileTransfer{[&](const fs::path& temp, const fs::path& to) {
        seenTemp = readFile(temp);
        fs::copy_file(temp, to, fs::copy_options::overwrite_existing);
    }};
    AssetDownloader::fetch(d, session, logger);
    EXPECT_EQ(seenTemp, "word w er d");

    AssetDownloader::Descriptor empty{"empty", server.baseURL() + "/empty", dir / "empty.txt", false, copyData()};
    AssetDownloader::fetch(empty, session, logger);
    EXPECT_EQ(fs::file_size(empty.destinationURL), 0u);

    bool called = false;
    AssetDownloader::Descriptor moved{"moved asset", server.baseURL() + "/moved", dir / "moved.txt", false,
                                      AssetDownloader::DataTransfer{[&](const std::string&, const fs::path&) { called = true; }}};
    try {
        AssetDownloader::fetch(moved, session, logger);
        FAIL();
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 304);
        EXPECT_EQ(std::string(e.what()), "Unexpected response (status 304) while downloading moved asset");
    }
    EXPECT_FALSE(called);

    EXPECT_EQ(AssetDownloader::fetchData("lexicon", server.baseURL() + "/lexicon.txt", session, logger), "word w er d");
    EXPECT_THROW(AssetDownloader::fetchData("x", server.baseURL() + "/missing", session, logger), AssetDownloader::Error);
}

TEST(ClearCacheTest, RemovesBothCacheRoots) {
    quill::testing::TempDir dir;
    quill::setApplicationSupportOverride(dir / "data");
    quill::testing::ScopedEnv home("HOME", (dir / "home").string());
    fs::create_directories(dir / "data/Brooksound/Models/silero-vad");
    fs::create_directories(dir / "home/.cache/brooksound/tts");
    fs::create_directories(dir / "data/Brooksound/Other");
    EXPECT_EQ(ModelHub::defaultModelsDirectory(), dir / "data/Brooksound/Models");
    ModelHub::deleteCache(Repo::vad, ModelHub::defaultModelsDirectory());
    EXPECT_FALSE(fs::exists(dir / "data/Brooksound/Models/silero-vad"));
    EXPECT_THROW(ModelHub::deleteCache(Repo::vad, ModelHub::defaultModelsDirectory()), fs::filesystem_error);
    fs::create_directories(dir / "data/Brooksound/Models/kokoro");
    quill::testing::LogCapture logs;
    ModelHub::clearCache();
    quill::setApplicationSupportOverride(std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "data/Brooksound/Models"));
    EXPECT_FALSE(fs::exists(dir / "home/.cache/brooksound"));
    EXPECT_TRUE(fs::exists(dir / "data/Brooksound/Other"));
    EXPECT_TRUE(logs.contains("All model caches cleared"));
}
