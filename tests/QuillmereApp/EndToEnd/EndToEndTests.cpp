// One dictation through real parts: quillmere --headless on a private Xvfb, session bus with an unlocked
// keyring, and PulseAudio whose microphone hears what is played into its null sink; espeak-ng speaks, a
// loopback server answers as an OpenAI-style transcription service, and the text lands in another
// application's line edit and in the history.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>

#include "../../Brooksound/Models/FakeHub.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Input/KeyCodes.hpp"
#include "Platform/Secrets/SecretService.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/LoopbackHttpServer.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/RecordedAudio.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"
#include "../Program/ProgramTestSupport.hpp"

using namespace quillmere;
namespace fs = std::filesystem;
using quill::testing::DesktopSession;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

[[maybe_unused]] auto* const pulse = ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment());

constexpr const char* kAPIKey = "sk-e2e-loopback";
constexpr const char* kCredentialID = "e2e-transcription";
constexpr const char* kAnswer = "quill mere test one two three";

using Decoded = quill::testing::DecodedAudio;
using quill::testing::loudestWindowDecibels;

Decoded decode(const fs::path& file) { return quill::testing::decodeAudioFile(file); }

// First and last 100 ms windows above -40 dBFS.
std::pair<double, double> speechBounds(const Decoded& audio) {
    const auto window = static_cast<std::size_t>(audio.rate / 10);
    double first = -1, last = -1;
    for (std::size_t start = 0; window > 0 && start + window <= audio.mono.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) sum += double(audio.mono[i]) * audio.mono[i];
        if (20 * std::log10(std::max(std::sqrt(sum / double(window)), 1e-10)) < -40) continue;
        if (first < 0) first = double(start) / audio.rate;
        last = double(start + window) / audio.rate;
    }
    return {first, last};
}

double speechSeconds(const Decoded& audio) {
    const auto [first, last] = speechBounds(audio);
    return first < 0 ? 0.0 : last - first;
}

// Where the speech energy starts and ends in a decoded file, for failure messages.
std::string speechSpan(const Decoded& audio) {
    const auto [first, last] = speechBounds(audio);
    return "speech from " + std::to_string(first) + " s to " + std::to_string(last) + " s of " + std::to_string(audio.seconds);
}

AppConfig dictationConfig(const std::string& serverURL, OutputMode outputMode) {
    AppConfig config = AppConfig::defaultConfig();
    config.storeAudioHistoryEnabled = true;
    RemoteTranscriptionModel remote;
    remote.name = "Loopback";
    remote.provider = RemoteTranscriptionProvider::openAI;
    remote.baseURL = serverURL;
    remote.modelID = "whisper-1";
    remote.credentialID = kCredentialID;
    config.remoteTranscriptionModels = {remote};
    Profile profile = config.profiles.front();
    profile.modelSelectionMode = ModelSelectionMode::manual;
    profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::remote, remote.id.uuidString()};
    profile.outputMode = outputMode;
    profile.insertTargetPreference = InsertTargetPreference::originalField;
    profile.storeHistoryEnabled = true;
    DictionaryRule rule;
    rule.from = "quill mere";
    rule.to = "Quillmere";
    profile.pipeline.dictionaryRules = {rule};
    config.profiles = {profile};
    config.activeProfileID = profile.id;
    return config;
}

class EndToEndTest : public ::testing::Test {
protected:
    // One rig per test process: the desktop, its bus and the keyring on it (the Secret Service client
    // stays with the first bus it reached).
    static void SetUpTestSuite() {
        rigDir = new quill::testing::TempDir();
        desktopRig = new DesktopSession();
        const fs::path data = *rigDir / "keyring-data";
        const fs::path runtime = *rigDir / "keyring-runtime";
        fs::create_directories(data);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        // An unlocked keyring of its own on the desktop's bus, as scripts/with-secret-service.sh starts one.
        auto& keyring = desktopRig->start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                          {{"XDG_DATA_HOME", data.string()}, {"XDG_RUNTIME_DIR", runtime.string()}});
        keyring.writeLine("quillmere-test");
        keyring.closeInput();
        ASSERT_TRUE(quill::testing::waitUntil([] { return quill::secret_service::isReachable(); },
                                              std::chrono::seconds(10)));
    }
    // Every process of the rig is stopped by its pid.
    static void TearDownTestSuite() {
        delete desktopRig;
        desktopRig = nullptr;
        delete rigDir;
        rigDir = nullptr;
    }

    // A program a failed test left running must not answer the next test's hotkey.
    void TearDown() override {
        if (started && !started->hasExited()) {
            kill(started->pid(), SIGTERM);
            started->wait(std::chrono::seconds(3));
        }
    }

    DesktopSession::Process& startProgram() {
        started = &desktop.start({QUILL_APP_BINARY, "--headless"}, programEnvironment());
        return *started;
    }

    void SetUp() override {
        fs::create_directories(dir / "data" / "Quillmere");
        auto answer = [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, std::string(R"({"text": ")") + kAnswer + "\"}", "application/json");
        };
        server = std::make_unique<LoopbackHttpServer>(answer);
        auto keychain = std::make_shared<KeychainRemoteModelCredentialStore>();
        quill::runBlocking([keychain]() -> asio::awaitable<void> { co_await keychain->setAPIKey(kAPIKey, kCredentialID); });
        espeak = dir / "speech.wav";
        ASSERT_EQ(quill::testing::runCommand({"espeak-ng", "-w", espeak.string(), "quill mere test one two three"}), 0);
    }

    void writeConfig(OutputMode mode) {
        const auto config = dictationConfig(server->baseURL(), mode);
        const auto database = dir / "data" / "Quillmere" / "QuillDb.sqlite";
        quill::runBlocking([database, config]() -> asio::awaitable<void> { co_await ConfigStore(database).save(config); });
    }

    std::map<std::string, std::string> programEnvironment() const {
        return programtest::programEnvironment(
            dir.path(), hub.baseURL(),
            {{"DISPLAY", desktop.display()},
             {"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress()},
             {"PULSE_SERVER", quill::testing::PulseAudioEnvironment::instance()->serverAddress()},
             {"QT_QPA_PLATFORM", "xcb"}});
    }

    // Waits for a line starting with `prefix`; returns it (empty on time-out).
    std::string awaitLine(DesktopSession::Process& process, const std::string& prefix, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = process.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line) return {};
            lines.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return *line;
        }
        return {};
    }

    std::string allLines() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    // Presses the push-to-talk key, speaks once recording has started, and releases it; the time recorded.
    double dictate(DesktopSession::Process& program) {
        quill::testing::XTestKeyboard keyboard(desktop.display());
        const auto key = quill::input::evdevFromVirtualKeyCode(AppConfig::defaultConfig().pushToTalkHotkey.keyCode);
        EXPECT_TRUE(key);
        keyboard.press(*key);
        EXPECT_FALSE(awaitLine(program, "status: Recording", std::chrono::seconds(10)).empty()) << allLines();
        // The recording runs from here: capture has started.
        const auto pressed = std::chrono::steady_clock::now();
        auto player = quill::testing::PulseAudioEnvironment::instance()->play(espeak);
        player->waitForExit(std::chrono::seconds(15));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        keyboard.release(*key);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    }

    static inline quill::testing::TempDir* rigDir = nullptr;
    static inline DesktopSession* desktopRig = nullptr;
    DesktopSession& desktop = *desktopRig;
    DesktopSession::Process* started = nullptr;
    quill::testing::TempDir dir;
    quill::testing::FakeHub hub;
    std::unique_ptr<LoopbackHttpServer> server;
    fs::path espeak;
    std::vector<std::string> lines;
};

TEST_F(EndToEndTest, ADictationIsTranscribedCleanedTypedAndKeptInTheHistory) {
    writeConfig(OutputMode::insertAtCursorPreferred);
    auto& app = desktop.start({QUILL_DELIVERY_TEST_APP}, {{"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    ASSERT_TRUE(app.waitForLine("ready"));
    app.writeLine("focus line");
    ASSERT_TRUE(app.waitForLine("focused line"));

    auto& program = startProgram();
    ASSERT_EQ(awaitLine(program, "ready", std::chrono::seconds(20)), "ready") << allLines();
    const double held = dictate(program);

    EXPECT_EQ(awaitLine(program, "status: Sent to original input", std::chrono::seconds(60)),
              "status: Sent to original input")
        << allLines();

    ASSERT_EQ(server->requestCount(), 1u);
    const auto request = server->requests().front();
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kAPIKey);
    const fs::path upload = dir / "upload.wav";
    std::ofstream(upload, std::ios::binary) << quill::testing::multipartFilePart(request.body);
    const auto sent = decode(upload);
    // The private server's null sink keeps its own clock, which falls behind the wall clock on a busy machine
    // (an 8 s file took 9.8 s to play, a 10 s recording held 8 s), so the key's wall-clock hold is only an
    // upper bound; what must hold is that the whole sentence is in the recording.
    EXPECT_LE(sent.seconds, held + 0.5) << speechSpan(sent);
    EXPECT_GE(speechSeconds(sent), speechSeconds(decode(espeak)) - 0.2) << speechSpan(sent);
    EXPECT_GT(loudestWindowDecibels(sent), -40.0) << "the sound did not reach the microphone";

    app.writeLine("value line");
    auto value = app.readLine();
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "value line Quillmere%20test%20one%20two%20three%20 29");

    SessionHistoryStore history(dir / "data" / "Quillmere" / "QuillDb.sqlite", true);
    auto page = quill::runBlocking([&history]() -> asio::awaitable<HistoryPage> {
        co_return co_await history.fetchPage(HistoryQuery{}, 10, std::nullopt);
    });
    ASSERT_EQ(page.records.size(), 1u);
    const auto& row = page.records.front();
    EXPECT_EQ(row.processedTranscript, "Quillmere test one two three");
    EXPECT_EQ(row.rawTranscript, kAnswer);
    EXPECT_EQ(row.deliveryStatus, "Sent to original input");
    EXPECT_EQ(row.inputType, InputType::recording);
    ASSERT_TRUE(row.audioFilePath);
    EXPECT_EQ(fs::path(*row.audioFilePath).extension(), ".m4a");
    EXPECT_EQ(fs::path(*row.audioFilePath).parent_path(), dir / "data" / "Quillmere" / "Recordings");
    EXPECT_NEAR(decode(*row.audioFilePath).seconds, sent.seconds, 0.3);

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(std::chrono::seconds(3)), 0);
}

TEST_F(EndToEndTest, ClipboardOnlyLeavesTheTextOnTheClipboard) {
    writeConfig(OutputMode::clipboardOnly);
    auto& program = startProgram();
    ASSERT_EQ(awaitLine(program, "ready", std::chrono::seconds(20)), "ready") << allLines();
    dictate(program);
    EXPECT_EQ(awaitLine(program, "status: Copied to clipboard", std::chrono::seconds(60)), "status: Copied to clipboard")
        << allLines();
    int status = -1;
    EXPECT_EQ(desktop.run({"xclip", "-o", "-selection", "clipboard"}, &status), "Quillmere test one two three");
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(std::chrono::seconds(3)), 0);
}

} // namespace
