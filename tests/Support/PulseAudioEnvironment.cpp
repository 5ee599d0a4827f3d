#include "Support/PulseAudioEnvironment.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace quill::testing {
namespace {
PulseAudioEnvironment* current = nullptr;
} // namespace

PulseAudioEnvironment* PulseAudioEnvironment::instance() { return current; }

std::map<std::string, std::string> PulseAudioEnvironment::environment() const {
    const auto& d = dir_->path();
    return {{"HOME", (d / "home").string()},
            {"XDG_RUNTIME_DIR", (d / "run").string()},
            {"XDG_CONFIG_HOME", (d / "home" / ".config").string()},
            {"PULSE_STATE_PATH", (d / "state").string()},
            {"PULSE_SERVER", server_}};
}

void PulseAudioEnvironment::SetUp() {
    dir_ = std::make_unique<TempDir>("quill-pulse-");
    const auto& d = dir_->path();
    std::filesystem::create_directories(d / "run");
    chmod((d / "run").c_str(), 0700);
    std::filesystem::create_directories(d / "home" / ".config" / "pulse");
    std::filesystem::create_directories(d / "state");
    std::ofstream(d / "fixture.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (d / "run" / "native").string() << "\n"
        << "load-module module-null-sink sink_name=virt_out format=float32le rate=48000 channels=2\n"
        << "load-module module-remap-source source_name=virt_mic master=virt_out.monitor channels=1\n"
        << "set-default-sink virt_out\n"
        << "set-default-source virt_mic\n";
    server_ = "unix:" + (d / "run" / "native").string();
    if (const char* old = std::getenv("PULSE_SERVER")) {
        hadServer_ = true;
        savedServer_ = old;
    }
    setenv("PULSE_SERVER", server_.c_str(), 1);
    startDaemon();
    current = this;
}

void PulseAudioEnvironment::startDaemon() {
    const auto& d = dir_->path();
    auto env = environment();
    env.erase("PULSE_SERVER");
    // Away from every session bus: a daemon of a parallel test on a shared bus would hold its name.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (d / "run" / "no-session-bus").string();
    daemon_.start({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", (d / "fixture.pa").string(),
                   "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
                   "--log-target=stderr"},
                  env, false, d / "pulseaudio.log");
    // A machine busy with parallel builds and tests can be slow to start it.
    if (!waitUntil([&] { return pactl({"info"}) == 0; }, std::chrono::seconds(30))) {
        std::ifstream log(d / "pulseaudio.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // Not fatal: the tests then fail on their own rather than being skipped.
        ADD_FAILURE() << "pulseaudio did not start:\n" << text;
    }
}

void PulseAudioEnvironment::stopDaemon() { daemon_.stop(); }

int PulseAudioEnvironment::pactl(const std::vector<std::string>& arguments, std::string* output) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, environment(), output);
}

void PulseAudioEnvironment::unplugMicrophone() const { pactl({"unload-module", "module-remap-source"}); }

std::unique_ptr<ServiceProcess> PulseAudioEnvironment::play(const std::filesystem::path& file) const {
    auto process = std::make_unique<ServiceProcess>();
    process->start({"paplay", "--device=virt_out", file.string()}, environment());
    return process;
}

void PulseAudioEnvironment::TearDown() {
    current = nullptr;
    daemon_.stop();
    if (hadServer_) {
        setenv("PULSE_SERVER", savedServer_.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    dir_.reset();
}

} // namespace quill::testing
