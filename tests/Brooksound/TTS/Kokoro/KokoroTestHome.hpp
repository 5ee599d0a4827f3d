#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Platform/Concurrency.hpp"

// Every Kokoro test program runs with HOME in a private temporary folder whose synthesis cache holds the tiny
// English G2P pair (the shared G2P model loads once per process).
namespace kokorotest {

const std::filesystem::path& testHome();
// <home>/.cache/brooksound/Models
std::filesystem::path modelsRoot();

// Runs an asynchronous call to its end from the test's thread.
template <typename F>
auto blocking(F f) {
    return quill::runBlocking([&]() -> decltype(f()) { co_return co_await f(); });
}

// The description of the KokoroAneError the call throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const brooksound::KokoroAneError& e) {
        return e.errorDescription();
    }
    return "(no error)";
}

} // namespace kokorotest
