// The whole dictation road, timed: the program runs headless on a private desktop (Xvfb, session bus,
// PulseAudio whose microphone hears its null sink) with the default on-device model as a random-weight
// family of its real size and shapes; espeak-ng speaks a 5 s sentence while the push-to-talk key is held.
// Prints, as medians over the measured dictations (the first one, which loads the model, is not counted):
//
//   release_to_text_ms = key release to the text standing in another application's line edit
//   asr_ms = the batch recognizer transcribing the program's own recording of that dictation, directly
//   release_to_text_vs_asr = release_to_text_ms / asr_ms (target <= 1.3)
//
// Arguments: [model folder] [measured dictations]; the model family is cached in the folder (shared with
// the batch recognition bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchModels.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/ModelCache.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Input/KeyCodes.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Program/ProgramTestSupport.hpp"
#include "Brooksound/Models/FakeHub.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"
#include "Support/XvfbServer.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using quill::testing::DesktopSession;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSentence = "please send the quarterly report to the team before the meeting on friday afternoon";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "app_bench: %s\n", why.c_str());
    std::exit(1);
}

double millisSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The program's line starting with `prefix`, skipping others; empty on time-out or exit.
std::string awaitLine(DesktopSession::Process& process, const std::string& prefix, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        auto line = process.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line) return {};
        std::fprintf(stderr, "program: %s\n", line->c_str());
        if (line->rfind(prefix, 0) == 0) return *line;
    }
    return {};
}

void linkOrCopy(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, error);
    if (error) {
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive);
    }
}

// The family in the program's model cache, hard-linked (copied where links cannot be made). The program
// asks for the newer encoder first: the same encoder stands under that name too.
void installModels(const fs::path& family, const fs::path& target) {
    fs::create_directories(target.parent_path());
    linkOrCopy(family, target);
    const auto names = brooksound::AsrModels::modelFileNames(brooksound::AsrModelVersion::v3,
                                                             brooksound::ParakeetEncoderPrecision::int8V2);
    linkOrCopy(family / "Encoder.mlmodelc", target / names.encoder);
    // The cache takes a compiled folder as whole only with its "coremldata.bin", which a download brings
    // and our runtime does not read.
    for (const auto& entry : fs::directory_iterator(target)) {
        if (entry.path().extension() == ".mlmodelc" && !fs::exists(entry.path() / "coremldata.bin")) {
            std::ofstream(entry.path() / "coremldata.bin", std::ios::binary) << "";
        }
    }
    // Marked as the pinned revision, as a finished download leaves it: an unmarked folder is fetched anew.
    const auto repo = brooksound::versionRepo(brooksound::AsrModelVersion::v3);
    brooksound::ModelHub::writeRevisionMarker(
        target, brooksound::ModelRegistry::resolveRevision(brooksound::repoRepositoryId(repo), brooksound::repoDefaultRevision(repo)));
}

AppConfig onDeviceConfig() {
    AppConfig config = AppConfig::defaultConfig();
    config.storeAudioHistoryEnabled = true;
    Profile profile = config.profiles.front();
    profile.modelSelectionMode = ModelSelectionMode::manual;
    profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, kDefaultLocalModelID};
    profile.outputMode = OutputMode::insertAtCursorPreferred;
    profile.insertTargetPreference = InsertTargetPreference::originalField;
    profile.storeHistoryEnabled = true;
    config.profiles = {profile};
    config.activeProfileID = profile.id;
    return config;
}

std::vector<fs::path> keptRecordings(const fs::path& folder) {
    std::vector<fs::path> kept;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".m4a") kept.push_back(entry.path());
    }
    return kept;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path family = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "asr-bench-models" / "default-v3";
    const int measured = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    benchmodels::prepareDefaultAsrFamily(family);

    quill::testing::TempDir dir;
    const fs::path data = dir / "data";
    quill::setApplicationSupportOverride(data);
    installModels(family, brooksound::AsrModels::defaultCacheDirectory(brooksound::AsrModelVersion::v3));
    fs::create_directories(data / "Quillmere");
    const fs::path database = data / "Quillmere" / "QuillDb.sqlite";
    const auto config = onDeviceConfig();
    quill::runBlocking([database, config]() -> asio::awaitable<void> { co_await ConfigStore(database).save(config); });

    const fs::path speech = dir / "speech.wav";
    if (quill::testing::runCommand({"espeak-ng", "-w", speech.string(), kSentence}) != 0) fail("espeak-ng failed");

    quill::testing::PulseAudioEnvironment pulse;
    pulse.SetUp();
    DesktopSession desktop;
    quill::testing::FakeHub hub;

    auto& field = desktop.start({QUILL_DELIVERY_TEST_APP}, {{"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    if (!field.waitForLine("ready")) fail("the test field did not start");
    field.writeLine("focus line");
    if (!field.waitForLine("focused line")) fail("the test field did not take the focus");

    auto& program = desktop.start({QUILL_APP_BINARY, "--headless"},
                                  programtest::programEnvironment(dir.path(), hub.baseURL(),
                                                                  {{"DISPLAY", desktop.display()},
                                                                   {"DBUS_SESSION_BUS_ADDRESS", desktop.busAddress()},
                                                                   {"PULSE_SERVER", pulse.serverAddress()},
                                                                   {"QT_QPA_PLATFORM", "xcb"}}));
    if (awaitLine(program, "ready", std::chrono::seconds(60)) != "ready") fail("the program did not get ready");

    quill::testing::XTestKeyboard keyboard(desktop.display());
    const auto key = quill::input::evdevFromVirtualKeyCode(AppConfig::defaultConfig().pushToTalkHotkey.keyCode);
    if (!keyboard.ok() || !key) fail("no keyboard on the private display");

    auto fieldValue = [&field] {
        field.writeLine("value line");
        return field.readLine().value_or("");
    };

    std::vector<double> releaseToText;
    std::vector<fs::path> recordings;
    fs::path firstRecording;
    for (int run = 0; run <= measured; ++run) {
        const std::string before = fieldValue();
        keyboard.press(*key);
        if (awaitLine(program, "status: Recording", std::chrono::seconds(20)).empty()) fail("recording did not start");
        pulse.play(speech)->waitForExit(std::chrono::seconds(15));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto released = Clock::now();
        keyboard.release(*key);
        std::string after = before;
        while (after == before && millisSince(released) < 120000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            after = fieldValue();
        }
        const double elapsed = millisSince(released);
        if (after == before) {
            awaitLine(program, "status: none", std::chrono::seconds(2));
            fail("no text reached the field");
        }
        if (awaitLine(program, "status: Sent to original input", std::chrono::seconds(60)).empty()) {
            fail("the dictation did not end as sent");
        }
        // Wait for this dictation's recording to be kept, then note it.
        const auto folder = data / "Quillmere" / "Recordings";
        std::vector<fs::path> kept;
        for (int i = 0; i < 200 && (kept = keptRecordings(folder)).size() < size_t(run + 1); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (kept.size() < size_t(run + 1)) fail("the dictation's recording was not kept");
        fs::path newest;
        for (const auto& file : kept) {
            if (std::find(recordings.begin(), recordings.end(), file) == recordings.end() && file != firstRecording) newest = file;
        }
        std::printf("dictation=%d release_to_text_ms=%.0f%s\n", run, elapsed, run == 0 ? " (loads the model; not counted)" : "");
        std::fflush(stdout);
        if (run == 0) {
            firstRecording = newest;
            continue;
        }
        releaseToText.push_back(elapsed);
        recordings.push_back(newest);
    }
    kill(program.pid(), SIGTERM);
    program.wait(std::chrono::seconds(10));

    // The recognizer alone on the same recordings, in this process, once warmed up.
    auto models = brooksound::AsrModels::loadLocal(family, brooksound::AsrModelVersion::v3);
    brooksound::AudioConverter converter;
    std::vector<double> asr;
    benchmodels::transcribe(models, converter.resampleAudioFile(recordings.front()));
    for (const auto& file : recordings) {
        if (file.empty()) fail("a recording was not kept");
        auto samples = converter.resampleAudioFile(file);
        const auto t = Clock::now();
        benchmodels::transcribe(models, std::move(samples));
        asr.push_back(millisSince(t));
    }
    pulse.TearDown();

    const double text = median(releaseToText), direct = median(asr);
    std::printf("dictations=%d asr_ms=%.0f\n", measured, direct);
    std::printf("release_to_text_ms=%.0f\n", text);
    std::printf("release_to_text_vs_asr=%.2f\n", text / direct);
    return 0;
}
