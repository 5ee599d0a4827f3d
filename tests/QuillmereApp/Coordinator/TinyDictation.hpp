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
    std::vector<std::string> delivered();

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
};

} // namespace quillmere::testing
