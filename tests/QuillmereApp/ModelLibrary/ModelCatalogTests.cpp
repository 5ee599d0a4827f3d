#include <gtest/gtest.h>

#include "../Engine/EngineTestSupport.hpp"
#include "ModelLibraryTestSupport.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using modellibtest::model;
using nlohmann::json;

namespace {

json minimalDescriptor() {
    return json{{"id", "m"}, {"engineID", "brook"}, {"name", "M"}, {"version", "1"}, {"languages", {" EN ", "De"}},
                {"source", "hub"}, {"speedRating", 3}, {"accuracyRating", 4}};
}

TEST(ModelCatalog, OptionalKeysDecodeToDefaultsAndAreWrittenBack) {
    auto d = minimalDescriptor().get<ModelDescriptor>();
    EXPECT_TRUE(d.textLanguages.empty());
    EXPECT_EQ(d.useCase, ModelUseCase::general);
    EXPECT_FALSE(d.isCleanupModel());
    EXPECT_TRUE(d.capabilities.empty());
    ASSERT_EQ(d.languages.size(), 2u);
    EXPECT_EQ(d.languages[0].rawValue(), "en");
    EXPECT_EQ(d.languages[1].rawValue(), "de");

    json out = d;
    EXPECT_EQ(out["textLanguages"], json::array());
    EXPECT_EQ(out["useCase"], "general");
    EXPECT_EQ(out["capabilities"], json::array());
    EXPECT_FALSE(out.contains("sizeBytes"));
    EXPECT_FALSE(out.contains("quantization"));
}

TEST(ModelCatalog, NullSizeIsNoSizeAndOmitted) {
    auto j = minimalDescriptor();
    j["sizeBytes"] = nullptr;
    j["useCase"] = nullptr;
    auto d = j.get<ModelDescriptor>();
    EXPECT_FALSE(d.sizeBytes.has_value());
    EXPECT_EQ(d.useCase, ModelUseCase::general);
    EXPECT_FALSE(json(d).contains("sizeBytes"));
    j["sizeBytes"] = 600000000;
    j["useCase"] = "cleanupPostProcessing";
    d = j.get<ModelDescriptor>();
    EXPECT_EQ(d.sizeBytes, 600000000);
    EXPECT_TRUE(d.isCleanupModel());
}

TEST(ModelCatalog, SupportsLanguageMatchesCodesExactly) {
    auto d = model("m", "M", ModelUseCase::general, {"en"});
    EXPECT_TRUE(d.supportsLanguage(TranscriptionLanguage("en")));
    EXPECT_FALSE(d.supportsLanguage(TranscriptionLanguage("auto")));
    d.languages.emplace_back("auto");
    EXPECT_TRUE(d.supportsLanguage(TranscriptionLanguage("auto")));
}

TEST(ModelCatalog, CapabilityOrderCountsForEquality) {
    auto a = model("m");
    auto b = a;
    a.capabilities = {ModelCapability::livePreview, ModelCapability::customVocabulary};
    b.capabilities = {ModelCapability::customVocabulary, ModelCapability::livePreview};
    EXPECT_NE(a, b);
}

class CatalogDocument : public ::testing::Test {
protected:
    quill::testing::TempDir dir;
    std::filesystem::path database() const { return dir / "db.sqlite"; }
    void writeRaw(const json& document) {
        SQLiteDocumentTable(database()).saveRawJSON(document.dump(), kModelCatalogDocumentKey);
    }
};

TEST_F(CatalogDocument, SavedPairLoadsBackEqual) {
    auto store = std::make_shared<ModelCatalogStore>(database());
    EXPECT_EQ(enginetest::run(store->loadCatalog()), ModelCatalogStore::Lists{});
    auto a = model("a", "A", ModelUseCase::englishAccuracy, {"en"}, "brook", 5);
    a.capabilities = {ModelCapability::customVocabulary};
    auto c = model("c", "C", ModelUseCase::cleanupPostProcessing, {"auto"});
    c.textLanguages = {TranscriptionLanguage("auto")};
    enginetest::run(store->saveCatalog({a, c}, {a}));
    auto fresh = std::make_shared<ModelCatalogStore>(database());
    EXPECT_EQ(enginetest::run(fresh->loadCatalog()), (ModelCatalogStore::Lists{{a, c}, {a}}));
}

TEST_F(CatalogDocument, UndecodableDocumentsLoadAsTwoEmptyLists) {
    auto noSpeed = minimalDescriptor();
    noSpeed.erase("speedRating");
    auto badUseCase = minimalDescriptor();
    badUseCase["useCase"] = "karaoke";
    const std::vector<std::pair<std::string, json>> cases{
        {"missing speedRating", json{{"available", {minimalDescriptor(), noSpeed}}, {"installed", json::array()}}},
        {"unknown useCase", json{{"available", {badUseCase}}, {"installed", json::array()}}},
        {"no installed", json{{"available", {minimalDescriptor()}}}},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        writeRaw(document);
        auto store = std::make_shared<ModelCatalogStore>(database());
        EXPECT_EQ(enginetest::run(store->loadCatalog()), ModelCatalogStore::Lists{});
    }
    writeRaw(json{{"available", {minimalDescriptor()}}, {"installed", json::array()}, {"extra", 1}});
    auto store = std::make_shared<ModelCatalogStore>(database());
    EXPECT_EQ(enginetest::run(store->loadCatalog()).available.size(), 1u);
}

} // namespace
