#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Support/RecordFields.hpp"

namespace quillmere {

// The kind of remote speech service, stored as its case name.
enum class RemoteTranscriptionProvider { openAI, openRouter, gemini };

std::string_view toString(RemoteTranscriptionProvider provider);
// Exact, case-sensitive match of the stored names; none otherwise.
std::optional<RemoteTranscriptionProvider> remoteTranscriptionProviderFromString(std::string_view text);
inline constexpr std::array<RemoteTranscriptionProvider, 3> kAllRemoteTranscriptionProviders{
    RemoteTranscriptionProvider::openAI, RemoteTranscriptionProvider::openRouter, RemoteTranscriptionProvider::gemini};
// The provider's name in selects and lists ("OpenAI", "OpenRouter", "Gemini").
std::string_view displayName(RemoteTranscriptionProvider provider);
// The provider's public service address; the clients append their request paths.
std::string_view defaultBaseURL(RemoteTranscriptionProvider provider);

// A remote speech model as the user configured it. Its API key lives in the credential store under
// credentialID, never in this record.
struct RemoteTranscriptionModel {
    quill::UUID id;
    std::string name;
    RemoteTranscriptionProvider provider = RemoteTranscriptionProvider::openAI;
    // As entered; trimmed and normalised only when a request is built.
    std::string baseURL;
    std::string modelID;
    std::string credentialID;

    static constexpr auto fields() {
        return std::make_tuple(field("id", &RemoteTranscriptionModel::id), field("name", &RemoteTranscriptionModel::name),
                               field("provider", &RemoteTranscriptionModel::provider),
                               field("baseURL", &RemoteTranscriptionModel::baseURL),
                               field("modelID", &RemoteTranscriptionModel::modelID),
                               field("credentialID", &RemoteTranscriptionModel::credentialID));
    }

    // Every key is required; a missing or mistyped key fails.
    static RemoteTranscriptionModel decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    friend bool operator==(const RemoteTranscriptionModel&, const RemoteTranscriptionModel&) = default;
};

enum class TranscriptionModelKind { local, remote };

std::string_view toString(TranscriptionModelKind kind);
std::optional<TranscriptionModelKind> transcriptionModelKindFromString(std::string_view text);

// A profile's choice of transcription model: a local model identifier, or the UUID text of a
// configured remote model.
struct TranscriptionModelSelection {
    TranscriptionModelKind kind = TranscriptionModelKind::local;
    std::string identifier;

    static constexpr auto fields() {
        return std::make_tuple(field("kind", &TranscriptionModelSelection::kind),
                               field("identifier", &TranscriptionModelSelection::identifier));
    }

    static TranscriptionModelSelection decode(const nlohmann::json& json);
    nlohmann::json encode() const;

    friend bool operator==(const TranscriptionModelSelection&, const TranscriptionModelSelection&) = default;
};

// The remote end point of one transcription, copied from a configured model. Never stored.
struct RemoteTranscriptionTarget {
    quill::UUID configurationID;
    RemoteTranscriptionProvider provider = RemoteTranscriptionProvider::openAI;
    std::string baseURL;
    std::string modelID;
    std::string credentialID;

    static constexpr auto fields() {
        return std::make_tuple(transient(&RemoteTranscriptionTarget::configurationID),
                               transient(&RemoteTranscriptionTarget::provider),
                               transient(&RemoteTranscriptionTarget::baseURL),
                               transient(&RemoteTranscriptionTarget::modelID),
                               transient(&RemoteTranscriptionTarget::credentialID));
    }

    static RemoteTranscriptionTarget from(const RemoteTranscriptionModel& model) {
        return {model.id, model.provider, model.baseURL, model.modelID, model.credentialID};
    }

    friend bool operator==(const RemoteTranscriptionTarget&, const RemoteTranscriptionTarget&) = default;
};

// Where one transcription goes: a local model, or a remote service. Never stored.
class ResolvedTranscriptionTarget {
public:
    enum class Kind { local = 0, remote = 1 };

    static ResolvedTranscriptionTarget local(std::string modelID) { return ResolvedTranscriptionTarget(std::move(modelID)); }
    static ResolvedTranscriptionTarget remote(RemoteTranscriptionTarget target) { return ResolvedTranscriptionTarget(std::move(target)); }

    Kind kind() const { return remote_ ? Kind::remote : Kind::local; }
    bool isLocal() const { return !remote_; }
    // The local model identifier; empty for a remote target.
    const std::string& localModelID() const { return localModelID_; }
    const std::optional<RemoteTranscriptionTarget>& remoteTarget() const { return remote_; }
    // The model identifier of a local target; "remote:" and the configuration's UUID for a remote one.
    std::string modelKey() const {
        return remote_ ? "remote:" + remote_->configurationID.uuidString() : localModelID_;
    }

    friend bool operator==(const ResolvedTranscriptionTarget&, const ResolvedTranscriptionTarget&) = default;

private:
    explicit ResolvedTranscriptionTarget(std::string modelID) : localModelID_(std::move(modelID)) {}
    explicit ResolvedTranscriptionTarget(RemoteTranscriptionTarget target) : remote_(std::move(target)) {}
    std::string localModelID_;
    std::optional<RemoteTranscriptionTarget> remote_;
};

void to_json(nlohmann::json& json, RemoteTranscriptionProvider provider);
void from_json(const nlohmann::json& json, RemoteTranscriptionProvider& provider);
void to_json(nlohmann::json& json, const RemoteTranscriptionModel& model);
void from_json(const nlohmann::json& json, RemoteTranscriptionModel& model);
void to_json(nlohmann::json& json, TranscriptionModelKind kind);
void from_json(const nlohmann::json& json, TranscriptionModelKind& kind);
void to_json(nlohmann::json& json, const TranscriptionModelSelection& selection);
void from_json(const nlohmann::json& json, TranscriptionModelSelection& selection);

} // namespace quillmere

template <>
struct std::hash<quillmere::RemoteTranscriptionModel> {
    std::size_t operator()(const quillmere::RemoteTranscriptionModel& model) const noexcept;
};
template <>
struct std::hash<quillmere::TranscriptionModelSelection> {
    std::size_t operator()(const quillmere::TranscriptionModelSelection& selection) const noexcept;
};
template <>
struct std::hash<quillmere::RemoteTranscriptionTarget> {
    std::size_t operator()(const quillmere::RemoteTranscriptionTarget& target) const noexcept;
};
template <>
struct std::hash<quillmere::ResolvedTranscriptionTarget> {
    std::size_t operator()(const quillmere::ResolvedTranscriptionTarget& target) const noexcept;
};
