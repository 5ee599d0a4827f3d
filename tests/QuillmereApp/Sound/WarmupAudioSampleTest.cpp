#include <fstream>

#include <gtest/gtest.h>

#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {

void touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "RIFF";
}

TEST(WarmupAudioSampleTest, TheResourceWinsThenTheCurrentDirectoryThenNothing) {
    quill::testing::TempDir resources, cwd, source;
    const WarmupSampleLocations all{{resources.path()}, cwd.path(), source.path()};
    EXPECT_EQ(WarmupAudioSample::url(all), std::nullopt);

    touch(source / "samples" / "warmup.wav");
    EXPECT_EQ(WarmupAudioSample::url(all), source / "samples" / "warmup.wav");
    touch(cwd / "samples" / "warmup.wav");
    EXPECT_EQ(WarmupAudioSample::url(all), cwd / "samples" / "warmup.wav");
    touch(resources / "warmup.wav");
    EXPECT_EQ(WarmupAudioSample::url(all), resources / "warmup.wav");
    // The resource is returned even when neither fallback has a file.
    EXPECT_EQ(WarmupAudioSample::url({{resources.path()}, {}, {}}), resources / "warmup.wav");
    EXPECT_EQ(WarmupAudioSample::language().id(), "en");
}

TEST(WarmupAudioSampleTest, ResourceFoldersHonourTheEnvironmentAndShipTheSample) {
    quill::testing::TempDir resources;
    {
        quill::testing::ScopedEnv env("QUILLMERE_RESOURCES_DIR", resources.path().string());
        EXPECT_EQ(applicationResourceFolders(), std::vector<std::filesystem::path>{resources.path()});
        EXPECT_EQ(applicationResourceURL("warmup", "wav"), std::nullopt);
    }
    quill::testing::ScopedEnv env("QUILLMERE_RESOURCES_DIR", nullptr);
    // The build tree's copy of the committed sample.
    const auto sample = applicationResourceURL("warmup", "wav");
    ASSERT_TRUE(sample);
    EXPECT_GT(std::filesystem::file_size(*sample), 16000u);
}

} // namespace
