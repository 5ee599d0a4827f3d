#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Files/ApplicationSupport.hpp"

using brooksound::AppLogger;
using Level = AppLogger::Level;

namespace {

// Captures both outputs and restores the process-wide settings afterwards.
class LoggerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = AppLogger::configuration();
        savedType_ = quill::UnifiedLog::minimumEnabledType();
        quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& r) { entries.push_back(r); });
        AppLogger::setConsoleWriterForTesting([this](std::string_view line) {
            mirrored.emplace_back(line);
            return true;
        });
    }
    void TearDown() override {
        quill::UnifiedLog::setSinkForTesting({});
        AppLogger::setConsoleWriterForTesting({});
        AppLogger::setMinimumLevel(saved_.minimumLevel);
        AppLogger::setMirrorsToConsole(saved_.mirrorsToConsole);
        quill::UnifiedLog::setMinimumEnabledType(savedType_);
    }
    std::vector<quill::LogRecord> entries;
    std::vector<std::string> mirrored;

private:
    AppLogger::Configuration saved_;
    quill::LogType savedType_;
};

} // namespace

struct LevelCase {
    Level level;
    Level minimum;
    bool mirror;
    bool logged;
    quill::LogType type;
    std::optional<std::string> mirroredName;
};

class AppLoggerLevels : public LoggerFixture, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AppLoggerLevels, FilterMapAndMirror) {
    const auto& c = GetParam();
    AppLogger::setMinimumLevel(c.minimum);
    AppLogger::setMirrorsToConsole(c.mirror);
    AppLogger("VadManager").log(c.level, "hello");
    ASSERT_EQ(entries.size(), c.logged ? 1u : 0u);
    if (c.logged) {
        EXPECT_EQ(entries[0].type, c.type);
        EXPECT_EQ(entries[0].subsystem, "com.brookworks");
        EXPECT_EQ(entries[0].category, "VadManager");
        EXPECT_EQ(entries[0].message, "hello");
    }
    ASSERT_EQ(mirrored.size(), c.mirroredName ? 1u : 0u);
    if (c.mirroredName) {
        std::regex line(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[)" + *c.mirroredName + R"(\] \[Brooksound\.VadManager\] hello\n)");
        EXPECT_TRUE(std::regex_match(mirrored[0], line)) << mirrored[0];
    }
}

using T = quill::LogType;
INSTANTIATE_TEST_SUITE_P(
    Table, AppLoggerLevels,
    ::testing::Values(LevelCase{Level::debug, Level::debug, true, true, T::debug, std::nullopt},
                      LevelCase{Level::info, Level::debug, true, true, T::info, std::nullopt},
                      LevelCase{Level::notice, Level::debug, true, true, T::defaultType, std::nullopt},
                      LevelCase{Level::warning, Level::debug, true, true, T::error, std::string("WARN")},
                      LevelCase{Level::error, Level::debug, true, true, T::error, std::string("ERROR")},
                      LevelCase{Level::fault, Level::debug, true, true, T::fault, std::string("FAULT")},
                      LevelCase{Level::warning, Level::error, true, false, T::error, std::nullopt},
                      LevelCase{Level::error, Level::error, true, true, T::error, std::string("ERROR")},
                      LevelCase{Level::fault, Level::error, false, true, T::fault, std::nullopt},
                      LevelCase{Level::notice, Level::notice, true, true, T::defaultType, std::nullopt}));

TEST_F(LoggerFixture, MirrorRunsEvenWhenTheSystemLogHasTheTypeDisabled) {
    quill::UnifiedLog::setMinimumEnabledType(quill::LogType::fault);
    AppLogger("ASR").warning("w");
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(mirrored.size(), 1u);
}

TEST_F(LoggerFixture, ExplicitSubsystemIsKeptAndTheMirrorStillSaysBrooksound) {
    auto logger = AppLogger::initWithSubsystem("com.brooksound.tts", "PocketTtsModelStore");
    logger.error("x");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "com.brooksound.tts");
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_NE(mirrored[0].find("[Brooksound.PocketTtsModelStore] x"), std::string::npos);
}

TEST_F(LoggerFixture, DefaultSubsystemAppliesToLoggersMadeAfterwards) {
    AppLogger before("A");
    AppLogger::setDefaultSubsystem("com.example.other");
    AppLogger after("B");
    AppLogger::setDefaultSubsystem("com.brookworks");
    EXPECT_EQ(before.subsystem(), "com.brookworks");
    EXPECT_EQ(after.subsystem(), "com.example.other");
}

TEST(AppLoggerLevel, RawValuesZeroToFiveOnly) {
    for (int raw = 0; raw <= 5; ++raw) {
        ASSERT_TRUE(AppLogger::levelFromRawValue(raw).has_value());
        EXPECT_EQ(static_cast<int>(*AppLogger::levelFromRawValue(raw)), raw);
    }
    EXPECT_FALSE(AppLogger::levelFromRawValue(6));
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1));
    EXPECT_LT(Level::notice, Level::warning);
}

TEST(AppLoggerConfiguration, EqualOnlyWhenBothFieldsAre) {
    using C = AppLogger::Configuration;
    EXPECT_EQ((C{Level::debug, true}), (C{}));
    EXPECT_NE((C{Level::warning, true}), (C{Level::warning, false}));
    EXPECT_NE((C{Level::error, false}), (C{Level::warning, false}));
}

TEST(ResourceBundle, MissingBundleIsLoggedAndTheProcessGoesOn) {
    std::vector<quill::LogRecord> entries;
    quill::UnifiedLog::setSinkForTesting([&](const quill::LogRecord& r) { entries.push_back(r); });
    brooksound::resetResourceBundleForTesting();
    auto bundle = brooksound::resourceBundle();
    quill::UnifiedLog::setSinkForTesting({});
    ASSERT_FALSE(bundle.has_value());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, "unable to find bundle named Brooksound_Brooksound");
    EXPECT_FALSE(brooksound::resourceURL("lexicon", "json").has_value());
}

TEST(ResourceBundle, FoundBesideTheExecutableAndSearchedInOrder) {
    auto folders = brooksound::resourceBundleCandidateFolders();
    auto exeDir = quill::executableDirectory();
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders.front(), exeDir.parent_path() / "share" / "quillmere");
    EXPECT_EQ(folders.back(), exeDir);

    auto bundle = exeDir / "Resources" / "Brooksound_Brooksound.bundle";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle / "lexicon.json") << "{}";
    brooksound::resetResourceBundleForTesting();
    auto found = brooksound::resourceBundle();
    auto file = brooksound::resourceURL("lexicon", "json");
    std::filesystem::remove_all(exeDir / "Resources");
    brooksound::resetResourceBundleForTesting();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, bundle);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, bundle / "lexicon.json");
}
