#include "QuillmereApp/Storage/SessionAudioFile.hpp"

#include <functional>

namespace quillmere {
namespace {

template <typename T>
void putIfPresent(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

template <typename T>
void getIfPresent(const nlohmann::json& json, const char* key, std::optional<T>& value) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        value.reset();
        return;
    }
    value = it->template get<T>();
}

} // namespace

void to_json(nlohmann::json& json, const SessionAudioFile& file) {
    json = nlohmann::json::object();
    json["path"] = file.path;
    putIfPresent(json, "durationSeconds", file.durationSeconds);
    putIfPresent(json, "sampleRate", file.sampleRate);
    putIfPresent(json, "channels", file.channels);
    putIfPresent(json, "format", file.format);
    putIfPresent(json, "byteCount", file.byteCount);
}

void from_json(const nlohmann::json& json, SessionAudioFile& file) {
    // .at throws for a missing "path"; get<std::string> throws for a wrong type.
    file.path = json.at("path").get<std::string>();
    getIfPresent(json, "durationSeconds", file.durationSeconds);
    getIfPresent(json, "sampleRate", file.sampleRate);
    getIfPresent(json, "channels", file.channels);
    getIfPresent(json, "format", file.format);
    getIfPresent(json, "byteCount", file.byteCount);
}

} // namespace quillmere

namespace {
template <typename T>
void combine(size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
} // namespace

size_t std::hash<quillmere::SessionAudioFile>::operator()(const quillmere::SessionAudioFile& file) const noexcept {
    size_t seed = 0;
    combine(seed, file.path);
    combine(seed, file.durationSeconds);
    combine(seed, file.sampleRate);
    combine(seed, file.channels);
    combine(seed, file.format);
    combine(seed, file.byteCount);
    return seed;
}
