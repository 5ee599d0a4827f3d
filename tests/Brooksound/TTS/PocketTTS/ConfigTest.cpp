#include <gtest/gtest.h>

#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"

using namespace brooksound;

namespace {

TEST(PocketTtsConfig, LanguagesRoundTripTheirRawValuesInTableOrder) {
    struct Row {
        const char* raw;
        int layers;
    } rows[] = {{"english", 6},    {"french_24l", 24},     {"german", 6},  {"german_24l", 24},
                {"italian", 6},    {"italian_24l", 24},    {"portuguese", 6}, {"portuguese_24l", 24},
                {"spanish", 6},    {"spanish_24l", 24}};
    ASSERT_EQ(allPocketTtsLanguages.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        PocketTtsLanguage l = allPocketTtsLanguages[i];
        EXPECT_EQ(rawValue(l), rows[i].raw);
        EXPECT_EQ(pocketTtsLanguageFromRawValue(rows[i].raw), l);
        EXPECT_EQ(layerCount(l), rows[i].layers);
        EXPECT_EQ(repositorySubpath(l), std::string("v2.1/") + rows[i].raw);
    }
    for (const char* bad : {"french", "French_24l", "", "english "}) {
        EXPECT_FALSE(pocketTtsLanguageFromRawValue(bad)) << bad;
    }
}

TEST(PocketTtsConfig, PlacementsParseOnlyTheirRawValues) {
    EXPECT_EQ(pocketTtsPlacementFromRawValue("gpu"), PocketTtsModelPlacement::gpu);
    EXPECT_EQ(pocketTtsPlacementFromRawValue("ane"), PocketTtsModelPlacement::ane);
    EXPECT_EQ(pocketTtsPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_FALSE(pocketTtsPlacementFromRawValue("aneState"));
    EXPECT_EQ(rawValue(PocketTtsModelPlacement::aneState), "ane-state");
}

TEST(PocketTtsConfig, ComputeUnitsResolvePerPlacement) {
    using U = MLComputeUnits;
    using R = PocketTtsComputeUnits::Resolved;
    struct Row {
        PocketTtsComputeUnits units;
        PocketTtsModelPlacement placement;
        R want;
    } rows[] = {
        {PocketTtsComputeUnits::automatic(), PocketTtsModelPlacement::gpu, {U::all, U::all, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::automatic(), PocketTtsModelPlacement::ane, {U::all, U::cpuAndNeuralEngine, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::automatic(), PocketTtsModelPlacement::aneState, {U::all, U::all, U::all, U::cpuOnly}},
        {PocketTtsComputeUnits::uniform(U::cpuOnly), PocketTtsModelPlacement::gpu, {U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly}},
        {PocketTtsComputeUnits::uniform(U::cpuOnly), PocketTtsModelPlacement::ane, {U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly}},
        {PocketTtsComputeUnits::uniform(U::cpuOnly), PocketTtsModelPlacement::aneState, {U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly}},
        {PocketTtsComputeUnits::withoutNeuralEngine(), PocketTtsModelPlacement::ane, {U::cpuAndGPU, U::cpuAndGPU, U::cpuAndGPU, U::cpuOnly}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].units.resolve(rows[i].placement), rows[i].want);
    }
    EXPECT_EQ(PocketTtsComputeUnits::withoutNeuralEngine().mimiEncoder, U::cpuAndGPU);
    // An absent field differs from every present one.
    PocketTtsComputeUnits some;
    some.mimiEncoder = U::all;
    EXPECT_NE(some, PocketTtsComputeUnits::automatic());
}

TEST(PocketTtsConfig, LabelsAndErrorDescriptions) {
    EXPECT_EQ(computeUnitsLabel(MLComputeUnits::cpuOnly), "cpuOnly");
    EXPECT_EQ(computeUnitsLabel(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(computeUnitsLabel(MLComputeUnits::all), "all");
    EXPECT_EQ(computeUnitsLabel(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(computeUnitsLabel(7), "unknown(7)");

    EXPECT_EQ(PocketTTSError::downloadFailed("x").errorDescription(), "Download failed: x");
    EXPECT_EQ(PocketTTSError::corruptedModel("x").errorDescription(), "Model x is corrupted");
    EXPECT_EQ(PocketTTSError::modelNotFound("PocketTTS constants not loaded").errorDescription(),
              "Model PocketTTS constants not loaded not found");
    auto e = PocketTTSError::processingFailed("bad");
    EXPECT_EQ(std::string(e.what()), "Processing failed: bad");
    EXPECT_EQ(e.kind(), PocketTTSError::Kind::processingFailed);
    EXPECT_EQ(e.message(), "bad");
}

}  // namespace
