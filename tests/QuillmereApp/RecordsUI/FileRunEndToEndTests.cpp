// A file run through real parts: the file page under Xvfb, the real store, coordinator, routing and remote
// service with its key in the private Secret Service, a loopback OpenAI-style server, and a spoken
// sentence from espeak-ng written as .m4a and chosen in the open dialog.
#include <cstdlib>
#include <fstream>
#include <future>

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "../Remote/FakeHTTPServer.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "QuillmereApp/UI/FileTranscription/FileTranscriptionSettingsView.hpp"
#include "QuillmereApp/UI/History/ExportSavePanel.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "RecordsTestSupport.hpp"
#include "Support/SecretServiceTest.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {

namespace fs = std::filesystem;
using namespace quill::uitest;
using testing::ActionsHarness;

// Decodes a whole file; seconds of audio.
double decodedSeconds(const fs::path& path) {
    quill::audio::AudioFileReader reader(path);
    auto buffer = quill::audio::AudioBuffer::make(reader.processingFormat(), 4096);
    std::int64_t frames = 0;
    for (;;) {
        reader.read(*buffer, 4096);
        if (buffer->frameLength() == 0) break;
        frames += buffer->frameLength();
    }
    return static_cast<double>(frames) / reader.processingFormat().sampleRate;
}

// The spoken sentence as AAC in .m4a, from espeak-ng's WAV.
fs::path speakAsM4A(const fs::path& folder, const std::string& sentence) {
    auto wav = folder / "spoken.wav";
    auto command = "espeak-ng -w '" + wav.string() + "' '" + sentence + "'";
    if (std::system(command.c_str()) != 0) return {};
    quill::audio::AudioFileReader reader(wav);
    const auto& format = reader.processingFormat();
    auto m4a = folder / "spoken.m4a";
    quill::audio::AudioFileWriter writer(
        m4a, quill::audio::AudioFileSettings::aacM4A(static_cast<int>(format.sampleRate), format.channelCount));
    auto buffer = quill::audio::AudioBuffer::make(format, 4096);
    for (;;) {
        reader.read(*buffer, 4096);
        if (buffer->frameLength() == 0) break;
        writer.write(*buffer);
    }
    writer.finish();
    return m4a;
}

// The uploaded file of a multipart body, with the extension its file name carries.
fs::path uploadedFile(const testing::ReceivedRequest& request, const fs::path& folder) {
    const auto& body = request.body;
    auto name = body.find("filename=\"");
    if (name == std::string::npos) return {};
    auto nameEnd = body.find('"', name + 10);
    auto fileName = body.substr(name + 10, nameEnd - name - 10);
    auto start = body.find("\r\n\r\n", nameEnd) + 4;
    auto end = body.find("\r\n--", start);
    auto path = folder / ("uploaded" + fs::path(fileName).extension().string());
    std::ofstream(path, std::ios::binary) << body.substr(start, end - start);
    return path;
}

class FileRunThroughRealParts : public quill::testing::SecretServiceTest {
protected:
    void SetUp() override {
        quill::testing::SecretServiceTest::SetUp();
        if (HasFatalFailure()) return;
        quill::setProcessTemporaryDirectoryOverride(tmp.path());
        t = std::make_unique<ActionsHarness>(testing::remoteOnlyCoordinator(keychain),
                                             [this](AppServices& s) { s.remoteCredentials = keychain; });
        t->load(testing::twoProfileConfig());
    }
    void TearDown() override {
        setFileDialogHook(nullptr);
        release.set_value();
        if (model) keychain->removeAPIKey(model->credentialID);
        t.reset();
        quill::setProcessTemporaryDirectoryOverride(std::nullopt);
    }
    void settleAll() {
        t->h.settle();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }

    testing::PinnedLocale locale;
    quill::testing::TempDir tmp{"wt-history-e2e-tmp-"};
    quill::testing::TempDir work{"wt-history-e2e-"};
    std::shared_ptr<KeychainRemoteModelCredentialStore> keychain = std::make_shared<KeychainRemoteModelCredentialStore>(
        "com.larkwell.quillmere.remote-transcription.test-" + quill::UUID().uuidString());
    // The answer waits until the test has seen the page transcribing.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    testing::FakeHTTPServer server{[this](const testing::ReceivedRequest&) -> testing::CannedResponse {
        released.wait();
        return {200, R"({"text":"quill mere file test","language":"en"})"};
    }};
    std::optional<RemoteTranscriptionModel> model;
    std::unique_ptr<ActionsHarness> t;
};

TEST_F(FileRunThroughRealParts, ASpokenFileGoesToTheRemoteModelAndComesBack) {
    auto m4a = speakAsM4A(work.path(), "quill mere file test");
    ASSERT_FALSE(m4a.empty()) << "espeak-ng did not speak";
    const double spokenSeconds = decodedSeconds(m4a);
    ASSERT_GT(spokenSeconds, 0.5);

    RemoteTranscriptionModel cloud;
    cloud.id = quill::UUID();
    cloud.name = "Loopback";
    cloud.baseURL = server.baseURL();
    cloud.modelID = "whisper-1";
    cloud.credentialID = "remote-transcription." + cloud.id.uuidString();
    model = cloud;
    t->await<void>([this, cloud]() { return t->store->saveRemoteTranscriptionModel(cloud, " sk-file-key "); });

    auto page = std::make_unique<FileTranscriptionSettingsView>(t->store);
    page->resize(900, 640);
    page->show();
    settleAll();
    ASSERT_EQ(page->modelSelect()->shownText(), "Loopback (OpenAI)");

    setFileDialogHook([m4a](QFileDialog* dialog) {
        dialog->selectFile(QString::fromStdString(m4a.string()));
        static_cast<QDialog*>(dialog)->accept(); // what its Save or Open button does
    });
    QTest::mouseClick(page->chooseFileButton(), Qt::LeftButton);
    ASSERT_TRUE(t->h.main->runUntil([&] { return page->model().statusMessage() == "Transcribing"; }, std::chrono::seconds(60)));
    settleAll();
    EXPECT_TRUE(page->runningSpinner()->isVisible());
    EXPECT_FALSE(page->chooseFileButton()->isEnabled());
    EXPECT_FALSE(page->runAgainButton()->isEnabled());
    grab(page.get(), "file-e2e-running");

    release.set_value();
    release = std::promise<void>();
    ASSERT_TRUE(t->h.main->runUntil([&] { return !page->model().isRunning(); }, std::chrono::seconds(60)));
    settleAll();
    EXPECT_EQ(page->statusLabel()->text(), "Ready to review") << page->model().lastError().value_or("");
    EXPECT_EQ(page->transcriptLabel()->text(), "quill mere file test");
    EXPECT_TRUE(page->transcribePill()->isVisible());
    EXPECT_TRUE(page->timePill()->isVisible());
    grab(page.get(), "file-e2e-finished");

    ASSERT_EQ(server.requestCount(), 1u);
    auto request = server.requests()[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-file-key");
    auto uploaded = uploadedFile(request, work.path());
    ASSERT_FALSE(uploaded.empty());
    EXPECT_NEAR(decodedSeconds(uploaded), spokenSeconds, 0.1);
}

} // namespace
} // namespace quillmere::ui
