#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

struct pa_context;
struct pa_threaded_mainloop;

namespace quill::sound {

// Full scale of a channel volume (PA_VOLUME_NORM).
inline constexpr uint32_t kVolumeNorm = 0x10000U;

// A recording device of the sound server. `index` is the server's id for it (large and non-contiguous
// on some servers); only `name` is stable across restarts and serves as its UID.
struct SourceInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;
    int channelCount = 0;
    uint32_t sampleRate = 0;
    // The monitor of an output: what is played, not a microphone.
    bool isMonitor = false;
};

struct SinkInfo {
    uint32_t index = 0;
    std::string name;
    std::string description;
    std::vector<uint32_t> channelVolumes;
    bool muted = false;
};

// What the client knows of the server, kept current by the server's change events.
struct SoundSnapshot {
    bool connected = false;
    std::vector<SourceInfo> sources;
    std::vector<SinkInfo> sinks;
    std::string defaultSourceName;
    std::string defaultSinkName;

    const SourceInfo* source(const std::string& name) const;
    const SinkInfo* sink(const std::string& name) const;
};

// One client of the sound server (libpulse on a threaded main loop). It connects at creation, keeps a
// snapshot of sources, sinks, defaults and volumes, and reconnects after the server went away. Reads of
// the snapshot never wait; writes are asynchronous and resume the awaiting coroutine on its executor.
class SoundServer : public std::enable_shared_from_this<SoundServer> {
public:
    // `server` as libpulse takes it ("unix:/path"); none: the default ($PULSE_SERVER, the session's).
    static std::shared_ptr<SoundServer> make(std::optional<std::string> server = std::nullopt);
    // The process's client, made on first use.
    static std::shared_ptr<SoundServer> shared();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    SoundSnapshot snapshot() const;
    bool isConnected() const;

    // Resumes once the server has answered everything asked before (so the snapshot reflects it), or
    // at once with false when there is no connection (after a failed attempt).
    asio::awaitable<bool> synchronize();
    // Sets the sink's channel volumes; false when the server refused or is gone.
    asio::awaitable<bool> setSinkVolume(std::string sinkName, std::vector<uint32_t> channelVolumes);

    // For the stream classes of this layer: the loop and the context, used under lockLoop().
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const; // null while disconnected; call with the loop locked
    class LoopLock {
    public:
        explicit LoopLock(const SoundServer& server);
        ~LoopLock();
        LoopLock(const LoopLock&) = delete;
        LoopLock& operator=(const LoopLock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
        bool locked_;
    };

    struct State;

private:
    SoundServer() = default;
    pa_threaded_mainloop* loop_ = nullptr;
    std::shared_ptr<State> state_;
};

} // namespace quill::sound
