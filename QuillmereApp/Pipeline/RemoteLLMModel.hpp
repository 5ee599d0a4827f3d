#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Support/RecordFields.hpp"

namespace quillmere {

// A configured OpenAI-compatible chat-completion service for cleanup.
struct RemoteLLMModel {
    quill::UUID id;
    std::string name;
    // The client appends the request path.
    std::string baseURL;
    std::string modelID;
    // The service key. Documents written before keys moved to the credential store may hold it inline;
    // it is read from there but never written by encode().
    std::optional<std::string> apiKey;

    static constexpr auto fields() {
        return std::make_tuple(field("id", &RemoteLLMModel::id), field("name", &RemoteLLMModel::name),
                               field("baseURL", &RemoteLLMModel::baseURL), field("modelID", &RemoteLLMModel::modelID),
                               transient(&RemoteLLMModel::apiKey));
    }

    // "id", "name", "baseURL" and "modelID" are required; "apiKey" is optional.
    static RemoteLLMModel decode(const nlohmann::json& json);
    // Writes the four settings keys, never the key.
    nlohmann::json encode() const;

    friend bool operator==(const RemoteLLMModel&, const RemoteLLMModel&) = default;
};

enum class LLMModelKind { local, remote };

std::string_view toString(LLMModelKind kind);
// "local" and the older "localModel" give local; every other text (the older "cloudModel" too) gives remote.
LLMModelKind llmModelKindFromString(std::string_view text);
void to_json(nlohmann::json& json, LLMModelKind kind);
// Never fails on a string: see llmModelKindFromString.
void from_json(const nlohmann::json& json, LLMModelKind& kind);

// A profile's cleanup model: a local model identifier, or the UUID text of a configured remote model.
struct LLMModelSelection {
    LLMModelKind kind = LLMModelKind::local;
    std::string identifier;

    static constexpr auto fields() {
        return std::make_tuple(field("kind", &LLMModelSelection::kind),
                               field("identifier", &LLMModelSelection::identifier));
    }

    static LLMModelSelection decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    friend bool operator==(const LLMModelSelection&, const LLMModelSelection&) = default;
};

struct LocalLLMModel {
    std::string modelID;
    friend bool operator==(const LocalLLMModel&, const LocalLLMModel&) = default;
};

// A resolved cleanup model; never stored.
using LLMModel = std::variant<LocalLLMModel, RemoteLLMModel>;

// One request to the remote chat-completion client; built per call, never stored.
struct OpenAIConfig {
    bool enabled = false;
    std::string baseURL;
    std::string model;
    std::string apiKey;
    std::string systemPrompt;
    double temperature = 0.1;
    std::int64_t maxTokens = 2048;
    double timeoutSeconds = 20.0;
    bool softFail = true;
};

void to_json(nlohmann::json& json, const RemoteLLMModel& value);
void from_json(const nlohmann::json& json, RemoteLLMModel& value);
void to_json(nlohmann::json& json, const LLMModelSelection& value);
void from_json(const nlohmann::json& json, LLMModelSelection& value);

} // namespace quillmere

template <> struct std::hash<quillmere::RemoteLLMModel> { std::size_t operator()(const quillmere::RemoteLLMModel&) const noexcept; };
template <> struct std::hash<quillmere::LLMModelSelection> { std::size_t operator()(const quillmere::LLMModelSelection&) const noexcept; };
template <> struct std::hash<quillmere::LocalLLMModel> {
    std::size_t operator()(const quillmere::LocalLLMModel& m) const noexcept { return std::hash<std::string>{}(m.modelID); }
};
