#pragma once
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"

namespace livetest {

// A 16 kHz mono float buffer holding the samples.
inline quill::audio::AudioBuffer monoBuffer(const std::vector<float>& samples, double rate = 16000) {
    auto buffer = quill::audio::AudioBuffer::make(quill::audio::AudioFormat::monoFloat(rate),
                                                  uint32_t(std::max<size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer->planeAs<float>(0));
    buffer->setFrameLength(uint32_t(samples.size()));
    return *buffer;
}

// Polls until the condition holds or a generous deadline passes (the suite runs on loaded machines).
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace livetest
