#include <gtest/gtest.h>

#include "Brooksound/Models/DownloadPlanning.hpp"
#include "Brooksound/Models/ProgressAggregation.hpp"

using namespace brooksound;

TEST(PlanningFilters, RequiredFilesInASubFolder) {
    auto keep = requiredFileFilter(std::string("q8"), {"q8/cohere_encoder.mlmodelc"});
    struct Case {
        const char* path;
        bool dir;
        bool kept;
    };
    for (auto c : {Case{"q8", true, true}, Case{"q8/cohere_encoder.mlmodelc", true, true},
                   Case{"q8/cohere_encoder.mlmodelc/weights", true, true},
                   Case{"q8/cohere_encoder.mlmodelc/weights/weight.bin", false, true},
                   Case{"q8/vocab.json", false, true}, Case{"q8/tok.model", false, true}, Case{"q8/x.bin", false, true},
                   Case{"q8/other.mlmodelc", true, false}, Case{"q8/other.mlmodelc/coremldata.bin", false, false},
                   Case{"q8/readme.md", false, false}, Case{"README.md", false, false}, Case{"vocab.json", false, false}}) {
        EXPECT_EQ(keep(c.path, c.dir), c.kept) << c.path;
    }
}

TEST(PlanningFilters, RequiredFilesAtTheTop) {
    auto keep = requiredFileFilter(std::nullopt, {"Encoder.mlmodelc", "parakeet_vocab.json"});
    EXPECT_TRUE(keep("Encoder.mlmodelc", true));
    EXPECT_TRUE(keep("Encoder.mlmodelc/coremldata.bin", false));
    EXPECT_TRUE(keep("parakeet_vocab.json", false));
    EXPECT_TRUE(keep("config.json", false));
    EXPECT_TRUE(keep("notes.txt", false));
    EXPECT_FALSE(keep("README.md", false));
    EXPECT_FALSE(keep("Decoder.mlmodelc", true));
}

TEST(PlanningFilters, SupportFilesAndUnmarkedCache) {
    EXPECT_EQ(missingSupportFiles({"a.mlmodelc", "b.mlpackage", "vocab.json", "tok/merges.txt"}, {"merges.txt"}),
              (std::set<std::string>{"vocab.json"}));
    auto root = rootSupportFileFilter({"vocab.json"});
    EXPECT_TRUE(root("vocab.json", false));
    EXPECT_FALSE(root("sub", true));
    EXPECT_FALSE(root("other.json", false));

    UnmarkedInventory inv{{"M.mlmodelc"}, {"a/b.json"}};
    auto keep = unmarkedCacheFilter(std::string("p"), inv);
    EXPECT_TRUE(keep("p/M.mlmodelc", true));
    EXPECT_TRUE(keep("p/M.mlmodelc/coremldata.bin", false));
    EXPECT_TRUE(keep("p/a", true));
    EXPECT_TRUE(keep("p/a/b.json", false));
    EXPECT_FALSE(keep("p/a/c.json", false));
    auto everything = unmarkedCacheFilter(std::nullopt, UnmarkedInventory{{""}, {}});
    EXPECT_TRUE(everything("anything/at/all", false));
}

TEST(ProgressAggregationTest, BytesFilesAndMonotonic) {
    std::vector<DownloadProgress> seen;
    ConcurrentProgress p(ProgressReporter{[&](const DownloadProgress& d) { seen.push_back(d); }, 1.0}, 400, 2);
    p.updateInFlight(1, 50);
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.125);
    p.completeFile(0, 100);
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.375);
    EXPECT_EQ(seen.back().phase, DownloadPhase::downloading(1, 2));
    p.updateInFlight(1, 200);
    p.updateInFlight(1, 0); // the file restarted
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.75);
    p.completeFile(1, 300);
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 1.0);

    std::vector<double> byFiles;
    ConcurrentProgress noSizes(ProgressReporter{[&](const DownloadProgress& d) { byFiles.push_back(d.fractionCompleted); }, 0.5},
                               0, 4);
    noSizes.updateInFlight(0, 10); // nothing to apportion
    noSizes.completeFile(0, -1);
    noSizes.completeFile(1, 0);
    EXPECT_EQ(byFiles, (std::vector<double>{0.125, 0.25}));
}
