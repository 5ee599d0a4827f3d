#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere {

// Description of a stored session recording, carried by session results and history rows.
struct SessionAudioFile {
    std::string path;
    // Frames divided by the sample rate; absent when the rate is not positive.
    std::optional<double> durationSeconds;
    std::optional<double> sampleRate;
    std::optional<int> channels;
    std::optional<std::string> format;
    // File size in bytes; absent when it could not be read.
    std::optional<int64_t> byteCount;

    friend bool operator==(const SessionAudioFile&, const SessionAudioFile&) = default;
};

// JSON keys "path" (required), "durationSeconds", "sampleRate", "channels", "format", "byteCount".
// Optional fields are written only when they hold a value; absent or null keys decode as absent.
void to_json(nlohmann::json& json, const SessionAudioFile& file);
void from_json(const nlohmann::json& json, SessionAudioFile& file);

} // namespace quillmere

template <>
struct std::hash<quillmere::SessionAudioFile> {
    size_t operator()(const quillmere::SessionAudioFile& file) const noexcept;
};
