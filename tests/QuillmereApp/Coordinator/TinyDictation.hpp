#pragma once
// The coordinator as the application binds it, over real parts: the tiny batch family from the fake hub on
// 127.0.0.1, the real routing, registry and engine, the real session audio and temporary artifact stores, and a
// scripted standard capture that records "hello world".
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../Brooksound/Models/FakeHub.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "Support/TempDir.hpp"

namespace quillmere {
class TranscriptionRoutingService;
class TempAudioArtifactStore;
class SessionAudioStore;
} // namespace quillmere

namespace quillmere::testing {

// The local model the tiny family is published as.
extern const std::string kTinyDictationModel;

// "hello world": tones 0, 1, a pause, tone 2 (2 s at 16 kHz).
std::vector<float> helloWorldClip();

class TinyDictation {
public:
    // Sets the process temporary directory (and, unless told otherwise, Application Support) to folders of `dir`
    // until destroyed.
    explicit TinyDictation(std::filesystem::path dir, bool overridesApplicationSupport = true);
    ~TinyDictation();
    TinyDictation(const TinyDictation&) = delete;
    TinyDictation& operator=(const TinyDictation&) = delete;

    std::shared_ptr<TranscriptionSessionCoordinator> makeCoordinator(std::shared_ptr<quill::Clock> clock = nullptr);
    // The managed capture of coordinators made after this: when capture starts it hands the chunks of `clip` that
    // end at `cuts` (samples) over from a thread of its own, to the fast-chunk stream when fast chunks are planned
    // and to the preview stream when a chunked preview is; the stop writes the clip as the session file and
    // flushes the rest as one stop-flush chunk. By default the "hello world" clip, all flushed at the stop.
    void setManagedClip(std::vector<float> clip, std::vector<std::int64_t> cuts);
    std::vector<std::string> delivered();
    // The loopback hub the tiny family is published on, for other models a test needs.
    quill::testing::FakeHub& hub() { return hub_; }

    std::filesystem::path dir;

private:
    bool overridesApplicationSupport_;
    quill::testing::FakeHub hub_;
    quill::testing::ScopedEnv noRegistry_{"REGISTRY_URL", nullptr};
    quill::testing::ScopedEnv registry_;
    std::shared_ptr<TranscriptionRoutingService> routing_;
    std::shared_ptr<TempAudioArtifactStore> artifacts_;
    std::shared_ptr<SessionAudioStore> audio_;
    struct Deliveries {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Deliveries> delivered_ = std::make_shared<Deliveries>();
    std::vector<float> managedClip_ = helloWorldClip();
    std::vector<std::int64_t> managedCuts_;
};

} // namespace quillmere::testing
