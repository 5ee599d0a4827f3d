#include "QuillmereApp/Storage/SessionAudioFile.hpp"

#include <functional>

#include "QuillmereApp/Support/Hashing.hpp"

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

using quillmere::hashCombine;

size_t std::hash<quillmere::SessionAudioFile>::operator()(const quillmere::SessionAudioFile& file) const noexcept {
    size_t seed = 0;
    hashCombine(seed, file.path);
    hashCombine(seed, file.durationSeconds);
    hashCombine(seed, file.sampleRate);
    hashCombine(seed, file.channels);
    hashCombine(seed, file.format);
    hashCombine(seed, file.byteCount);
    return seed;
}
