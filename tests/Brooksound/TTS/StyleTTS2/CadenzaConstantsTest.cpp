#include <gtest/gtest.h>

#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/TTS/Cadenza/CadenzaConstants.hpp"

namespace {

using brooksound::CadenzaConstants;
using brooksound::CadenzaError;
using brooksound::CadenzaVariant;

TEST(CadenzaConstants, VariantsByRawValue) {
    struct Case { std::string raw; std::optional<CadenzaVariant> variant; };
    for (const Case& c : {Case{"micro", CadenzaVariant::micro}, Case{"nano", CadenzaVariant::nano},
                          Case{"Micro", std::nullopt}, Case{"NANO", std::nullopt}, Case{"", std::nullopt},
                          Case{"micro ", std::nullopt}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(brooksound::cadenzaVariant(c.raw), c.variant);
    }
    EXPECT_EQ(brooksound::allCadenzaVariants.size(), 2u);
    EXPECT_EQ(brooksound::allCadenzaVariants[0], CadenzaVariant::micro);
    EXPECT_EQ(CadenzaConstants::latentChannels(CadenzaVariant::micro), 192);
    EXPECT_EQ(CadenzaConstants::latentChannels(CadenzaVariant::nano), 128);
    EXPECT_EQ(brooksound::repo(CadenzaVariant::micro), brooksound::Repo::cadenzaMicro);
    EXPECT_EQ(brooksound::repo(CadenzaVariant::nano), brooksound::Repo::cadenzaNano);
    for (std::size_t i = 0; i < CadenzaConstants::bucketFrames.size(); ++i) {
        EXPECT_EQ(CadenzaConstants::bucketFrames[i], brooksound::ModelNames::Cadenza::capacities[i]);
    }
    EXPECT_EQ(CadenzaConstants::maxFrames, 2048);
}

TEST(CadenzaConstants, ErrorDescriptions) {
    struct Case { CadenzaError error; std::string text; };
    const std::vector<Case> cases = {
        {CadenzaError::durationOverflow(2300, 2048),
         "Predicted duration 2300 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {CadenzaError::corruptedModel("encoder.mlmodelc", "bad weights"),
         "Cadenza model encoder.mlmodelc failed to load: bad weights"},
        {CadenzaError::notInitialized(), "Cadenza backend is not initialized; call initialize() first."},
        {CadenzaError::predictionFailed("logw"), "Cadenza model prediction failed: logw"},
        {CadenzaError::inputProcessingFailed("no speakable phonemes in input"),
         "Cadenza input processing failed: no speakable phonemes in input"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
}

} // namespace
