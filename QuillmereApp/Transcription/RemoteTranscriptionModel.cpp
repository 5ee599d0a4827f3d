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

std::string_view displayName(RemoteTranscriptionProvider provider) {
    switch (provider) {
    case RemoteTranscriptionProvider::openAI: return "OpenAI";
    case RemoteTranscriptionProvider::openRouter: return "OpenRouter";
    case RemoteTranscriptionProvider::gemini: return "Gemini";
    }
    return "OpenAI";
}

std::string_view defaultBaseURL(RemoteTranscriptionProvider provider) {
    switch (provider) {
    case RemoteTranscriptionProvider::openAI: return "https://api.openai.com";
    case RemoteTranscriptionProvider::openRouter: return "https://openrouter.ai/api";
    case RemoteTranscriptionProvider::gemini: return "https://generativelanguage.googleapis.com";
    }
    return "https://api.openai.com";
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
    return decodeRecord<RemoteTranscriptionModel>(json);
}

Json RemoteTranscriptionModel::encode() const { return encodeRecord(*this); }

TranscriptionModelSelection TranscriptionModelSelection::decode(const Json& json) {
    return decodeRecord<TranscriptionModelSelection>(json);
}

Json TranscriptionModelSelection::encode() const { return encodeRecord(*this); }

void to_json(Json& json, RemoteTranscriptionProvider provider) { json = toString(provider); }
void from_json(const Json& json, RemoteTranscriptionProvider& provider) { provider = decodeProvider(json); }
void to_json(Json& json, const RemoteTranscriptionModel& model) { json = model.encode(); }
void from_json(const Json& json, RemoteTranscriptionModel& model) { model = RemoteTranscriptionModel::decode(json); }
void to_json(Json& json, TranscriptionModelKind kind) { json = toString(kind); }
void from_json(const Json& json, TranscriptionModelKind& kind) { kind = decodeKind(json); }
void to_json(Json& json, const TranscriptionModelSelection& selection) { json = selection.encode(); }
void from_json(const Json& json, TranscriptionModelSelection& selection) { selection = TranscriptionModelSelection::decode(json); }

} // namespace quillmere

QUILL_RECORD_HASH(quillmere::RemoteTranscriptionModel)
QUILL_RECORD_HASH(quillmere::TranscriptionModelSelection)
QUILL_RECORD_HASH(quillmere::RemoteTranscriptionTarget)

using quillmere::hashCombine;

std::size_t std::hash<quillmere::ResolvedTranscriptionTarget>::operator()(const quillmere::ResolvedTranscriptionTarget& t) const noexcept {
    std::size_t seed = 0;
    hashCombine(seed, static_cast<int>(t.kind()));
    if (t.isLocal())
        hashCombine(seed, t.localModelID());
    else
        hashCombine(seed, *t.remoteTarget());
    return seed;
}
