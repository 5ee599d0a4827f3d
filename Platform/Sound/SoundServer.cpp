#include "Platform/Sound/SoundServer.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <pulse/pulseaudio.h>

#include "Platform/Concurrency/Handoff.hpp"

namespace quill::sound {

const SourceInfo* SoundSnapshot::source(const std::string& name) const {
    for (const auto& s : sources) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const SinkInfo* SoundSnapshot::sink(const std::string& name) const {
    for (const auto& s : sinks) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

struct SoundServer::State {
    enum class Phase { connecting, ready, down };

    // One server request awaited by a coroutine; completed false when the connection is lost first.
    struct Operation {
        State* state = nullptr;
        uint64_t id = 0;
        std::shared_ptr<Handoff<bool>> handoff;
        std::string sinkName;
        std::vector<uint32_t> volumes;
    };

    pa_threaded_mainloop* loop = nullptr;
    std::optional<std::string> server;
    // Touched on the loop thread or with the loop locked.
    pa_context* context = nullptr;
    pa_context* retired = nullptr;
    pa_time_event* retry = nullptr;
    Phase phase = Phase::connecting;
    bool stopping = false;
    std::vector<std::shared_ptr<Handoff<bool>>> syncWaiters;
    std::map<uint64_t, std::unique_ptr<Operation>> operations;
    uint64_t nextOperation = 1;
    std::vector<SourceInfo> sourcesInProgress;
    std::vector<SinkInfo> sinksInProgress;

    std::atomic<bool> connected{false};
    mutable std::mutex mutex; // guards `snapshot` only; never held while calling libpulse
    SoundSnapshot snapshot;

    static constexpr pa_usec_t kRetryInterval = 1'000'000;

    void connect() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        context = pa_context_new(api, "Quillmere");
        phase = Phase::connecting;
        if (!context) {
            lost();
            return;
        }
        pa_context_set_state_callback(context, &State::onState, this);
        // Never start a server of our own: the session owns it.
        if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
    }

    static void onState(pa_context* c, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        if (c != self->context) return;
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: self->ready(); break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: self->lost(); break;
        default: break;
        }
    }

    void ready() {
        connected = true;
        pa_context_set_subscribe_callback(context, &State::onEvent, this);
        unrefOperation(pa_context_subscribe(
            context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr));
        refreshServer();
        refreshSources();
        refreshSinks();
        // Replies come in order: when this one arrives, the snapshot is complete.
        unrefOperation(pa_context_get_server_info(context, &State::onInitialSync, this));
    }

    static void onInitialSync(pa_context*, const pa_server_info*, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        self->phase = Phase::ready;
        {
            std::lock_guard lock(self->mutex);
            self->snapshot.connected = true;
        }
        self->completeSyncWaiters(true);
    }

    void completeSyncWaiters(bool ok) {
        auto waiters = std::move(syncWaiters);
        syncWaiters.clear();
        for (auto& w : waiters) w->complete(nullptr, ok);
    }

    // The server went away or refused us: forget what we knew and try again later.
    void lost() {
        connected = false;
        phase = Phase::down;
        {
            std::lock_guard lock(mutex);
            snapshot = SoundSnapshot{};
        }
        completeSyncWaiters(false);
        auto pending = std::move(operations);
        operations.clear();
        for (auto& [id, op] : pending) op->handoff->complete(nullptr, false);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            // Not released inside its own callback: the retry releases it.
            if (retired) pa_context_unref(retired);
            retired = context;
            context = nullptr;
        }
        scheduleRetry();
    }

    void scheduleRetry() {
        if (stopping || retry) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, kRetryInterval);
        retry = api->time_new(api, &tv, &State::onRetry, this);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        api->time_free(event);
        self->retry = nullptr;
        if (self->retired) {
            pa_context_disconnect(self->retired);
            pa_context_unref(self->retired);
            self->retired = nullptr;
        }
        if (!self->stopping) self->connect();
    }

    static void unrefOperation(pa_operation* op) {
        if (op) pa_operation_unref(op);
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SOURCE: self->refreshSources(); break;
        case PA_SUBSCRIPTION_EVENT_SINK: self->refreshSinks(); break;
        case PA_SUBSCRIPTION_EVENT_SERVER: self->refreshServer(); break;
        default: break;
        }
    }

    void refreshServer() { unrefOperation(pa_context_get_server_info(context, &State::onServerInfo, this)); }
    void refreshSources() { unrefOperation(pa_context_get_source_info_list(context, &State::onSource, this)); }
    void refreshSinks() { unrefOperation(pa_context_get_sink_info_list(context, &State::onSink, this)); }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        if (!info) return;
        std::lock_guard lock(self->mutex);
        self->snapshot.defaultSourceName = info->default_source_name ? info->default_source_name : "";
        self->snapshot.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        if (eol) {
            std::lock_guard lock(self->mutex);
            self->snapshot.sources = std::move(self->sourcesInProgress);
            self->sourcesInProgress.clear();
            return;
        }
        if (!info) return;
        self->sourcesInProgress.push_back({info->index, info->name ? info->name : "",
                                           info->description ? info->description : "", int(info->sample_spec.channels),
                                           info->sample_spec.rate, info->monitor_of_sink != PA_INVALID_INDEX});
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        if (eol) {
            std::lock_guard lock(self->mutex);
            self->snapshot.sinks = std::move(self->sinksInProgress);
            self->sinksInProgress.clear();
            return;
        }
        if (!info) return;
        SinkInfo sink{info->index, info->name ? info->name : "", info->description ? info->description : "", {},
                      info->mute != 0};
        for (uint8_t i = 0; i < info->volume.channels; ++i) sink.channelVolumes.push_back(info->volume.values[i]);
        self->sinksInProgress.push_back(std::move(sink));
    }

    Operation* addOperation(std::shared_ptr<Handoff<bool>> handoff) {
        auto op = std::make_unique<Operation>();
        op->state = this;
        op->id = nextOperation++;
        op->handoff = std::move(handoff);
        auto* raw = op.get();
        operations[raw->id] = std::move(op);
        return raw;
    }

    static void onVolumeSet(pa_context*, int success, void* userdata) {
        auto* op = static_cast<Operation*>(userdata);
        auto* self = op->state;
        if (success) {
            // Seen at once by readers; the change event confirms it later.
            std::lock_guard lock(self->mutex);
            for (auto& sink : self->snapshot.sinks) {
                if (sink.name == op->sinkName) sink.channelVolumes = op->volumes;
            }
        }
        op->handoff->complete(nullptr, success != 0);
        self->operations.erase(op->id);
    }

    static void onSynchronized(pa_context*, const pa_server_info*, void* userdata) {
        auto* op = static_cast<Operation*>(userdata);
        op->handoff->complete(nullptr, true);
        op->state->operations.erase(op->id);
    }
};

SoundServer::LoopLock::LoopLock(const SoundServer& server)
    : loop_(server.loop_), locked_(!pa_threaded_mainloop_in_thread(server.loop_)) {
    if (locked_) pa_threaded_mainloop_lock(loop_);
}

SoundServer::LoopLock::~LoopLock() {
    if (locked_) pa_threaded_mainloop_unlock(loop_);
}

std::shared_ptr<SoundServer> SoundServer::make(std::optional<std::string> server) {
    std::shared_ptr<SoundServer> self(new SoundServer());
    self->loop_ = pa_threaded_mainloop_new();
    self->state_ = std::make_shared<State>();
    self->state_->loop = self->loop_;
    self->state_->server = std::move(server);
    pa_threaded_mainloop_set_name(self->loop_, "quill-sound");
    pa_threaded_mainloop_start(self->loop_);
    LoopLock lock(*self);
    self->state_->connect();
    return self;
}

std::shared_ptr<SoundServer> SoundServer::shared() {
    static std::mutex mutex;
    static std::shared_ptr<SoundServer> instance;
    std::lock_guard lock(mutex);
    if (!instance) instance = make();
    return instance;
}

SoundServer::~SoundServer() {
    {
        LoopLock lock(*this);
        auto& s = *state_;
        s.stopping = true;
        if (s.retry) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            api->time_free(s.retry);
            s.retry = nullptr;
        }
        for (pa_context* c : {s.context, s.retired}) {
            if (!c) continue;
            pa_context_set_state_callback(c, nullptr, nullptr);
            pa_context_set_subscribe_callback(c, nullptr, nullptr);
            pa_context_disconnect(c);
            pa_context_unref(c);
        }
        s.context = s.retired = nullptr;
        s.completeSyncWaiters(false);
        for (auto& [id, op] : s.operations) op->handoff->complete(nullptr, false);
        s.operations.clear();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

SoundSnapshot SoundServer::snapshot() const {
    std::lock_guard lock(state_->mutex);
    return state_->snapshot;
}

bool SoundServer::isConnected() const { return state_->connected.load(); }

pa_context* SoundServer::context() const {
    return state_->phase == State::Phase::ready ? state_->context : nullptr;
}

asio::awaitable<bool> SoundServer::synchronize() {
    auto handoff = Handoff<bool>::make();
    {
        LoopLock lock(*this);
        auto& s = *state_;
        switch (s.phase) {
        case State::Phase::connecting: s.syncWaiters.push_back(handoff); break;
        case State::Phase::down: handoff->complete(nullptr, false); break;
        case State::Phase::ready: {
            auto* op = s.addOperation(handoff);
            pa_operation* o = pa_context_get_server_info(s.context, &State::onSynchronized, op);
            if (!o) {
                s.operations.erase(op->id);
                handoff->complete(nullptr, false);
            }
            State::unrefOperation(o);
            break;
        }
        }
    }
    co_return co_await handoff->result();
}

asio::awaitable<bool> SoundServer::setSinkVolume(std::string sinkName, std::vector<uint32_t> channelVolumes) {
    auto handoff = Handoff<bool>::make();
    {
        LoopLock lock(*this);
        auto& s = *state_;
        if (s.phase != State::Phase::ready || channelVolumes.empty() || channelVolumes.size() > PA_CHANNELS_MAX) {
            handoff->complete(nullptr, false);
        } else {
            pa_cvolume volume;
            pa_cvolume_init(&volume);
            volume.channels = uint8_t(channelVolumes.size());
            for (size_t i = 0; i < channelVolumes.size(); ++i) {
                volume.values[i] = std::min<uint32_t>(channelVolumes[i], PA_VOLUME_MAX);
            }
            auto* op = s.addOperation(handoff);
            op->sinkName = sinkName;
            op->volumes = channelVolumes;
            pa_operation* o = pa_context_set_sink_volume_by_name(s.context, sinkName.c_str(), &volume, &State::onVolumeSet, op);
            if (!o) {
                s.operations.erase(op->id);
                handoff->complete(nullptr, false);
            }
            State::unrefOperation(o);
        }
    }
    co_return co_await handoff->result();
}

} // namespace quill::sound
