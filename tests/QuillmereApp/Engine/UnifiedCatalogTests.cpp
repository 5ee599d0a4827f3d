#include <gtest/gtest.h>

#include "EngineTestSupport.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Models/UnifiedModelCatalogService.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using enginetest::run;

namespace {

ModelDescriptor descriptor(std::string id, std::string name, std::string engine, ModelUseCase useCase = ModelUseCase::general) {
    ModelDescriptor d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.engineID = std::move(engine);
    d.version = "1";
    d.source = "huggingface";
    d.useCase = useCase;
    return d;
}

class ListingEngine final : public TranscriptionEngine {
public:
    const std::string& id() const override { return id_; }
    asio::awaitable<std::vector<ModelDescriptor>> availableModels() override {
        if (fail) throw AppError::transcriptionFailed("engine down");
        co_return available;
    }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override { co_return installed; }
    asio::awaitable<void> install(ModelDescriptor, ModelDownloadProgressHandler) override { co_return; }
    asio::awaitable<void> uninstall(ModelDescriptor) override { co_return; }
    asio::awaitable<bool> isModelLoaded(std::string) override { co_return false; }
    asio::awaitable<void> loadAndWarmUp(std::string) override { co_return; }
    asio::awaitable<void> setIdleReleaseInterval(int) override { co_return; }
    asio::awaitable<Transcript> transcribeFile(FileTranscriptionRequest) override { co_return Transcript{}; }
    asio::awaitable<Transcript> transcribeSamples(SampleTranscriptionRequest) override { co_return Transcript{}; }

    std::string id_ = "brook";
    std::vector<ModelDescriptor> available, installed;
    bool fail = false;
};

class FakeCleanupModels final : public LocalCleanupModelCatalog {
public:
    std::vector<ModelDescriptor> descriptors() const override { return list; }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override { co_return installed; }
    std::vector<ModelDescriptor> list, installed;
};

class UnifiedCatalogTest : public ::testing::Test {
protected:
    quill::testing::TempDir dir{"engine-catalog-"};
    std::shared_ptr<ListingEngine> engine = std::make_shared<ListingEngine>();
    std::shared_ptr<FakeCleanupModels> cleanup = std::make_shared<FakeCleanupModels>();
    std::shared_ptr<ModelCatalogStore> store = std::make_shared<ModelCatalogStore>(dir / "db.sqlite");
    UnifiedModelCatalogService service{
        std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{engine}), store, cleanup};
};

std::vector<std::string> ids(const std::vector<ModelDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id + ":" + d.engineID);
    return out;
}

} // namespace

TEST_F(UnifiedCatalogTest, NoDocumentGivesTwoEmptyLists) {
    EXPECT_EQ(run(service.loadCachedSnapshot()), ModelCatalogSnapshot{});
}

TEST_F(UnifiedCatalogTest, CleanupDescriptorWinsAndTheSnapshotIsStoredAsReturned) {
    engine->available = {descriptor("shared", "Shared", "brook"), descriptor("speech", "speech", "brook")};
    engine->installed = {descriptor("speech", "speech", "brook")};
    cleanup->list = {descriptor("shared", "Shared", "local-llm", ModelUseCase::cleanupPostProcessing),
                     descriptor("tidy", "Tidy", "local-llm", ModelUseCase::cleanupPostProcessing)};
    auto snapshot = run(service.refreshSnapshot());
    EXPECT_EQ(ids(snapshot.availableModels), (std::vector<std::string>{"shared:local-llm", "speech:brook", "tidy:local-llm"}));
    EXPECT_EQ(ids(snapshot.installedModels), std::vector<std::string>{"speech:brook"});
    EXPECT_EQ(run(service.loadCachedSnapshot()), snapshot);
}

TEST_F(UnifiedCatalogTest, EngineErrorLeavesTheDocumentAndTheEarlierSnapshot) {
    engine->available = {descriptor("speech", "Speech", "brook")};
    auto earlier = run(service.refreshSnapshot());
    engine->fail = true;
    engine->available.clear();
    EXPECT_THROW(run(service.refreshSnapshot()), AppError);
    EXPECT_EQ(run(service.loadCachedSnapshot()), earlier);
    EXPECT_EQ(ids(earlier.availableModels), std::vector<std::string>{"speech:brook"});
}

TEST_F(UnifiedCatalogTest, UnreadableDocumentGivesTwoEmptyLists) {
    SQLiteDocumentTable table(dir / "db.sqlite");
    table.saveRawJSON(R"({"available": 3})", "model_catalog");
    EXPECT_EQ(run(service.loadCachedSnapshot()), ModelCatalogSnapshot{});
}

TEST(ModelDescriptorCoding, RoundTripsThroughJSON) {
    auto d = descriptor("m", "M", "brook", ModelUseCase::extendedLanguages);
    d.languages = {TranscriptionLanguage("en"), TranscriptionLanguage("de")};
    d.sizeBytes = 1250000000;
    d.quantization = "int8";
    d.capabilities = {ModelCapability::customVocabulary, ModelCapability::livePreview};
    nlohmann::json json = d;
    EXPECT_EQ(json["useCase"], "extendedLanguages");
    EXPECT_EQ(json.get<ModelDescriptor>(), d);
    d.sizeBytes.reset();
    json = d;
    EXPECT_FALSE(json.contains("sizeBytes"));
    EXPECT_EQ(json.get<ModelDescriptor>(), d);
}
