#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "../../Models/FakeHub.hpp"
#include "../Kokoro/KokoroTestHome.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Support/TempDir.hpp"
#include "TinyLuxFamily.hpp"

namespace luxtest {

using kokorotest::blocking;

// The description of the LuxTtsError the call throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const brooksound::LuxTtsError& e) {
        return e.errorDescription();
    }
    return "(no error)";
}

// The tiny repository served by a fake hub the registry points at, an empty cache and a 3 s prompt clip.
struct ServedRepository {
    explicit ServedRepository(const FamilyOptions& options = {}) {
        writeRepository(source / "repo", options);
        hub.addFolder("Brookworks/luxtts-coreml", "main", source / "repo");
        writeWav(prompt, promptSamples(3.0), 24000);
    }
    quill::testing::TempDir source{"/tmp/wt-lux-src-"};
    quill::testing::TempDir cache{"/tmp/wt-lux-cache-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    std::filesystem::path prompt = source / "prompt.wav";
};

} // namespace luxtest
