#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Sound/SoundServer.hpp"

namespace quill::sound {

// A short sound held in memory: interleaved 32-bit float samples.
struct SoundClip {
    uint32_t sampleRate = 48000;
    int channelCount = 1;
    std::vector<float> samples;

    uint32_t frameCount() const { return channelCount > 0 ? uint32_t(samples.size() / size_t(channelCount)) : 0; }
};

// Plays the clip once on a sink of its own stream (the default sink when none is named) and resumes
// once the server has played all of it: true then, false when there is no connection, the server
// refused the stream or the connection was lost meanwhile. Cancelling the waiter lets the clip finish.
asio::awaitable<bool> playClip(std::shared_ptr<SoundServer> server, std::shared_ptr<const SoundClip> clip,
                               std::optional<std::string> sink = std::nullopt);

} // namespace quill::sound
