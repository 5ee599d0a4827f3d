#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Brooksound/Models/ModelCache.hpp"
#include "FakeHub.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using quill::testing::FakeHub;

namespace {

const std::string kPinned = "0123456789abcdef0123456789abcdef01234567";

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RemoteFile lfs(const std::string& path, const std::string& content) {
    return {path, std::int64_t(content.size()), RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, FakeHub::sha256Hex(content)}};
}

RemoteFile blob(const std::string& path, const std::string& content) {
    return {path, std::int64_t(content.size()),
            RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, FakeHub::gitBlobSha1Hex(content)}};
}

class CacheTest : public ::testing::Test {
protected:
    quill::testing::TempDir dir;
    fs::path folder() { return dir / "models" / "repo"; }
};

} // namespace

TEST_F(CacheTest, MarkerTest) {
    fs::create_directories(folder());
    EXPECT_EQ(ModelHub::markerState(folder(), kPinned), MarkerState::unmarked);
    struct Case {
        std::string content;
        MarkerState state;
    };
    for (const auto& c : {Case{kPinned + "\n", MarkerState::current}, Case{"  " + kPinned + "\r\n", MarkerState::current},
                          Case{"0123456789ABCDEF0123456789ABCDEF01234567", MarkerState::stale},
                          Case{"other", MarkerState::stale}, Case{"\xff\xfe", MarkerState::stale}}) {
        writeFile(folder() / kRevisionMarkerName, c.content);
        EXPECT_EQ(ModelHub::markerState(folder(), kPinned), c.state) << c.content;
    }
}

TEST_F(CacheTest, PrepareForRevision) {
    // main without marker: kept.
    writeFile(folder() / "a.json", "{}");
    ModelHub::prepareCacheForRevision(folder(), "main");
    EXPECT_TRUE(fs::exists(folder() / "a.json"));
    EXPECT_FALSE(fs::exists(folder() / kRevisionMarkerName));
    // Pinned, unmarked: emptied and marked.
    ModelHub::prepareCacheForRevision(folder(), kPinned);
    EXPECT_FALSE(fs::exists(folder() / "a.json"));
    EXPECT_EQ(readFile(folder() / kRevisionMarkerName), kPinned + "\n");
    // Current: kept.
    writeFile(folder() / "b.json", "{}");
    ModelHub::prepareCacheForRevision(folder(), kPinned);
    EXPECT_TRUE(fs::exists(folder() / "b.json"));
    // main with a marker left from a pinned revision: emptied, left unmarked.
    ModelHub::prepareCacheForRevision(folder(), "main");
    EXPECT_FALSE(fs::exists(folder() / "b.json"));
    EXPECT_FALSE(fs::exists(folder() / kRevisionMarkerName));
    EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(CacheTest, DigestVerification) {
    fs::path f = dir / "f.bin";
    std::string content = "hello model";
    writeFile(f, content);
    auto sha = FakeHub::sha256Hex(content);
    std::string upper = sha;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    using K = RemoteFile::ContentID::Kind;
    EXPECT_TRUE(verifyCachedFileDigest(11, RemoteFile::ContentID{K::lfsSHA256, sha}, f));
    EXPECT_TRUE(verifyCachedFileDigest(11, RemoteFile::ContentID{K::lfsSHA256, upper}, f));
    EXPECT_FALSE(verifyCachedFileDigest(12, RemoteFile::ContentID{K::lfsSHA256, sha}, f));
    EXPECT_FALSE(verifyCachedFileDigest(11, RemoteFile::ContentID{K::lfsSHA256, sha.substr(1)}, f));
    EXPECT_FALSE(verifyCachedFileDigest(11, RemoteFile::ContentID{K::lfsSHA256, "g" + sha.substr(1)}, f));
    EXPECT_FALSE(verifyCachedFileDigest(11, std::nullopt, f));
    // Negative listed size: no size check; the blob header uses the real size.
    EXPECT_TRUE(verifyCachedFileDigest(-1, RemoteFile::ContentID{K::gitBlobSHA1, FakeHub::gitBlobSha1Hex(content)}, f));
    EXPECT_FALSE(verifyCachedFileDigest(-1, RemoteFile::ContentID{K::gitBlobSHA1, FakeHub::gitBlobSha1Hex("other")}, f));
    EXPECT_FALSE(verifyCachedFileDigest(11, RemoteFile::ContentID{K::lfsSHA256, sha}, dir / "missing.bin"));
}

TEST_F(CacheTest, AdoptionKeepsVerifiedFilesAndDropsTheRest) {
    const std::string good = "coreml data", weight = "weights", vocab = "{\"a\":1}";
    writeFile(folder() / "Encoder.mlmodelc/coremldata.bin", good);
    writeFile(folder() / "Encoder.mlmodelc/weights/weight.bin", "WRONG");
    writeFile(folder() / "Decoder.mlmodelc/coremldata.bin", good);
    writeFile(folder() / "vocab.json", vocab);
    writeFile(folder() / "vocab.json.partial", "x");
    writeFile(folder() / "notes.txt", "not listed");
    writeFile(folder() / "stale.json", "old");
    writeFile(folder() / "stale.json.partial", "o");
    std::vector<RemoteFile> listing = {lfs("sub/Encoder.mlmodelc/coremldata.bin", good),
                                       lfs("sub/Encoder.mlmodelc/weights/weight.bin", weight),
                                       lfs("sub/Decoder.mlmodelc/coremldata.bin", good), blob("sub/vocab.json", vocab),
                                       blob("sub/stale.json", "new")};
    ModelHub::adoptUnmarkedCache(folder(), kPinned, listing, std::string("sub"));
    EXPECT_FALSE(fs::exists(folder() / "Encoder.mlmodelc")); // one wrong file costs the whole model
    EXPECT_TRUE(fs::exists(folder() / "Decoder.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::exists(folder() / "vocab.json"));
    EXPECT_FALSE(fs::exists(folder() / "vocab.json.partial"));
    EXPECT_FALSE(fs::exists(folder() / "notes.txt"));
    EXPECT_FALSE(fs::exists(folder() / "stale.json"));
    EXPECT_FALSE(fs::exists(folder() / "stale.json.partial"));
    EXPECT_EQ(ModelHub::markerState(folder(), kPinned), MarkerState::current);
    // Marked now: a second adoption does nothing, and so does one at "main".
    EXPECT_EQ(ModelHub::unmarkedCacheInventory(folder(), kPinned), std::nullopt);
    EXPECT_EQ(ModelHub::unmarkedCacheInventory(folder(), "main"), std::nullopt);
}

TEST_F(CacheTest, InventoryIgnoresLeftoversAndLinksOutside) {
    writeFile(folder() / "M.mlmodelc/coremldata.bin", "x");
    writeFile(folder() / "a/b.json", "{}");
    writeFile(folder() / "a/b.json.partial", "{");
    writeFile(folder() / "a/b.json.partial.etag", "e");
    writeFile(dir / "outside/secret.txt", "s");
    fs::create_directory_symlink(dir / "outside", folder() / "link");
    auto inv = ModelHub::unmarkedCacheInventory(folder(), kPinned);
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->compiledModels, (std::set<std::string>{"M.mlmodelc"}));
    EXPECT_EQ(inv->files, (std::set<std::string>{"a/b.json"}));
}

TEST_F(CacheTest, EnsureDirectoryReplacesBlockingFilesOnlyInsideTheModelsRoot) {
    fs::path root = dir / "models";
    writeFile(root / "repo/level2", "a file in the way");
    ModelHub::ensureDirectory(root / "repo/level2/level3", root);
    EXPECT_TRUE(fs::is_directory(root / "repo/level2/level3"));

    // Outside the root, a file in the way is left alone.
    writeFile(dir / "user-file", "precious");
    EXPECT_THROW(ModelHub::ensureDirectory(dir / "user-file/sub", root), fs::filesystem_error);
    EXPECT_EQ(readFile(dir / "user-file"), "precious");
    // The models root itself is not "inside".
    fs::remove_all(root);
    writeFile(root, "root is a file");
    EXPECT_THROW(ModelHub::ensureDirectory(root / "repo", root), fs::filesystem_error);
    EXPECT_EQ(readFile(root), "root is a file");
}

TEST_F(CacheTest, CompiledModelChecks) {
    fs::path m = folder() / "Enc.mlmodelc";
    try {
        ModelHub::validateCompiledModel(m, "Enc.mlmodelc");
        FAIL();
    } catch (const ModelFileError& e) {
        EXPECT_EQ(e.kind(), ModelFileError::Kind::noSuchFile);
        EXPECT_EQ(std::string(e.what()), "Model file not found: Enc.mlmodelc");
        EXPECT_TRUE(isFileNotFoundError(std::current_exception()));
    }
    writeFile(m, "file");
    EXPECT_TRUE(ModelHub::isModelMissingOrIncomplete("Enc.mlmodelc", folder()));
    fs::remove(m);
    fs::create_directories(m);
    quill::testing::LogCapture logs;
    EXPECT_TRUE(ModelHub::isModelMissingOrIncomplete("Enc.mlmodelc", folder()));
    EXPECT_TRUE(logs.contains("Missing coremldata.bin in Enc.mlmodelc"));
    writeFile(m / "coremldata.bin", "x");
    EXPECT_FALSE(ModelHub::isModelMissingOrIncomplete("Enc.mlmodelc", folder()));
    writeFile(m / "weights/weight.bin.partial", "x");
    EXPECT_TRUE(ModelHub::isModelMissingOrIncomplete("Enc.mlmodelc", folder()));
    EXPECT_TRUE(ModelHub::isModelMissingOrIncomplete("vocab.json", folder()));
    EXPECT_FALSE(ModelHub::isFileMissing("Enc.mlmodelc", folder()));
}

TEST_F(CacheTest, TruncatedFilesAndDeletion) {
    writeFile(folder() / "a.bin", std::string(10, 'a'));
    writeFile(folder() / "b.bin", std::string(100, 'b'));
    std::vector<RemoteFile> listing = {{"sub/b.bin", 100, {}}, {"sub/a.bin", 100, {}}, {"sub/c.bin", 5, {}},
                                       {"sub/d.bin", 0, {}},   {"sub/e.bin", -1, {}},  {"sub/../../x", 9, {}}};
    EXPECT_EQ(ModelHub::findTruncatedFiles(listing, folder(), std::string("sub")),
              (std::vector<std::string>{"../../x (0/9 bytes)", "a.bin (10/100 bytes)", "c.bin (0/5 bytes)"}));

    quill::testing::LogCapture logs;
    ModelHub::deleteCorruptedCache(dir / "absent");
    EXPECT_TRUE(logs.lines().empty());
    ModelHub::deleteCorruptedCache(folder());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(logs.contains("Successfully deleted corrupted cache at "));
}

TEST(SafePathTest, ListingPaths) {
    for (const char* ok : {"a.bin", "M.mlmodelc/coremldata.bin", "sub/x y#z.json"}) EXPECT_TRUE(isSafeRelativePath(ok)) << ok;
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/.."}) EXPECT_FALSE(isSafeRelativePath(bad)) << bad;
}
