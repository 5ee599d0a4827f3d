#include <fstream>

#include <gtest/gtest.h>

#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {

// Each test runs in its own process, so this one can decide how the process's temporary folder is made.
TEST(TemporaryAudioTest, RecordingsAreRefusedWhenOnlyTheSharedTemporaryFolderIsLeft) {
    quill::testing::TempDir dir;
    // A file where the folder's parent should be: no private folder can be made under it.
    std::ofstream(dir / "not-a-folder") << "x";
    quill::testing::ScopedEnv tmp("TMPDIR", (dir / "not-a-folder").string());
    ASSERT_EQ(quill::privateTemporaryDirectory(), std::nullopt);

    auto server = quill::sound::SoundServer::make("unix:" + (dir / "nobody").string());
    AudioCaptureService capture(server);
    SystemAudioControlService control(server, nullptr);
    struct Row {
        std::function<void()> start;
        std::string message;
    };
    for (const auto& row : std::vector<Row>{{[&] { capture.startRecording(); }, "Unable to start recorder"},
                                            {[&] { control.startInputLevelTest(std::nullopt, [](double) {}); }, "Unable to start input level test"}}) {
        try {
            row.start();
            ADD_FAILURE() << row.message;
        } catch (const AppError& error) {
            EXPECT_EQ(error.kind(), AppError::Kind::recordingFailed);
            EXPECT_EQ(error.message(), row.message);
        }
    }
    EXPECT_FALSE(control.running());
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, (std::vector<std::string>{"not-a-folder"}));
}

} // namespace
