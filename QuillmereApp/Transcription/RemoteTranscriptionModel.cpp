#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Support/Hashing.hpp"

namespace quillmere {

std::string_view toString(RemoteTranscriptionProvider provider) {
    switch (provider) {
    case RemoteTranscriptionProvider::openAI: return "openAI";
    case RemoteTranscriptionProvider::openRouter: return "openRouter";
    case RemoteTranscriptionProvider::gemini: return "gemini";
    }
    return "openAI";
}

std::optional<RemoteTranscriptionProvider> remoteTranscriptionProviderFromString(std::string_view text) {
    for (auto provider : kAllRemoteTranscriptionProviders)
        if (toString(provider) == text) return provider;
    return std::nullopt;
}

std::string_view toString(TranscriptionModelKind kind) { return kind == TranscriptionModelKind::local ? "local" : "remote"; }

std::optional<TranscriptionModelKind> transcriptionModelKindFromString(std::string_view text) {
    if (text == "local") return TranscriptionModelKind::local;
    if (text == "remote") return TranscriptionModelKind::remote;
    return std::nullopt;
}

namespace {
RemoteTranscriptionProvider decodeProvider(const Json& json) {
    return decodeEnumeration(json, remoteTranscriptionProviderFromString, "RemoteTranscriptionProvider");
}
TranscriptionModelKind decodeKind(const Json& json) {
    return decodeEnumeration(json, transcriptionModelKindFromString, "TranscriptionModelKind");
}
} // namespace

RemoteTranscriptionModel RemoteTranscriptionModel::decode(const Json& json) {
    requireObject(json);
    RemoteTranscriptionModel model;
    model.id = decodeRequired(json, "id", decodeUUID);
    model.name = decodeRequired(json, "name", decodeString);
    model.provider = decodeRequired(json, "provider", decodeProvider);
    model.baseURL = decodeRequired(json, "baseURL", decodeString);
    model.modelID = decodeRequired(json, "modelID", decodeString);
    model.credentialID = decodeRequired(json, "credentialID", decodeString);
    return model;
}

Json RemoteTranscriptionModel::encode() const {
    return Json{{"id", id.uuidString()}, {"name", name}, {"provider", toString(provider)},
                {"baseURL", baseURL}, {"modelID", modelID}, {"credentialID", credentialID}};
}

TranscriptionModelSelection TranscriptionModelSelection::decode(const Json& json) {
    requireObject(json);
    TranscriptionModelSelection selection;
    selection.kind = decodeRequired(json, "kind", decodeKind);
    selection.identifier = decodeRequired(json, "identifier", decodeString);
    return selection;
}

Json TranscriptionModelSelection::encode() const { return Json{{"kind", toString(kind)}, {"identifier", identifier}}; }

void to_json(Json& json, RemoteTranscriptionProvider provider) { json = toString(provider); }
void from_json(const Json& json, RemoteTranscriptionProvider& provider) { provider = decodeProvider(json); }
void to_json(Json& json, const RemoteTranscriptionModel& model) { json = model.encode(); }
void from_json(const Json& json, RemoteTranscriptionModel& model) { model = RemoteTranscriptionModel::decode(json); }
void to_json(Json& json, TranscriptionModelKind kind) { json = toString(kind); }
void from_json(const Json& json, TranscriptionModelKind& kind) { kind = decodeKind(json); }
void to_json(Json& json, const TranscriptionModelSelection& selection) { json = selection.encode(); }
void from_json(const Json& json, TranscriptionModelSelection& selection) { selection = TranscriptionModelSelection::decode(json); }

} // namespace quillmere

using quillmere::hashCombine;

std::size_t std::hash<quillmere::RemoteTranscriptionModel>::operator()(const quillmere::RemoteTranscriptionModel& m) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, m.id);
    hashCombine(seed, m.name);
    hashCombine(seed, m.provider);
    hashCombine(seed, m.baseURL);
    hashCombine(seed, m.modelID);
    hashCombine(seed, m.credentialID);
    return seed;
}

std::size_t std::hash<quillmere::TranscriptionModelSelection>::operator()(const quillmere::TranscriptionModelSelection& s) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, s.kind);
    hashCombine(seed, s.identifier);
    return seed;
}

std::size_t std::hash<quillmere::RemoteTranscriptionTarget>::operator()(const quillmere::RemoteTranscriptionTarget& t) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, t.configurationID);
    hashCombine(seed, t.provider);
    hashCombine(seed, t.baseURL);
    hashCombine(seed, t.modelID);
    hashCombine(seed, t.credentialID);
    return seed;
}

std::size_t std::hash<quillmere::ResolvedTranscriptionTarget>::operator()(const quillmere::ResolvedTranscriptionTarget& t) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, static_cast<int>(t.kind()));
    if (t.isLocal())
        hashCombine(seed, t.localModelID());
    else
        hashCombine(seed, *t.remoteTarget());
    return seed;
}
