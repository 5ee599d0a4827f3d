#pragma once
#include <functional>
#include <string>

#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Platform/Concurrency.hpp"

namespace luxtest {

template <typename F>
auto blocking(F f) {
    return quill::runBlocking([&]() -> decltype(f()) { co_return co_await f(); });
}

// The description of the LuxTtsError the call throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const brooksound::LuxTtsError& e) {
        return e.errorDescription();
    }
    return "(no error)";
}

} // namespace luxtest
