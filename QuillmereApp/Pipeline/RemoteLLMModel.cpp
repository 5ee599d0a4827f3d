#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"

#include "QuillmereApp/Storage/JSONCoding.hpp"

namespace quillmere {

RemoteLLMModel RemoteLLMModel::decode(const Json& json) {
    RemoteLLMModel model = decodeRecord<RemoteLLMModel>(json);
    // Older documents held the key inline; it is read so it can be moved to the credential store.
    model.apiKey = decodeIfPresent(json, "apiKey", decodeString);
    return model;
}

Json RemoteLLMModel::encode() const { return encodeRecord(*this); }

std::string_view toString(LLMModelKind kind) { return kind == LLMModelKind::local ? "local" : "remote"; }

LLMModelKind llmModelKindFromString(std::string_view text) {
    return text == "local" || text == "localModel" ? LLMModelKind::local : LLMModelKind::remote;
}

void to_json(Json& json, LLMModelKind kind) { json = toString(kind); }
void from_json(const Json& json, LLMModelKind& kind) { kind = llmModelKindFromString(decodeString(json)); }

LLMModelSelection LLMModelSelection::decode(const Json& json) { return decodeRecord<LLMModelSelection>(json); }

Json LLMModelSelection::encode() const { return encodeRecord(*this); }

void to_json(Json& json, const RemoteLLMModel& value) { json = value.encode(); }
void from_json(const Json& json, RemoteLLMModel& value) { value = RemoteLLMModel::decode(json); }
void to_json(Json& json, const LLMModelSelection& value) { json = value.encode(); }
void from_json(const Json& json, LLMModelSelection& value) { value = LLMModelSelection::decode(json); }

} // namespace quillmere

QUILL_RECORD_HASH(quillmere::RemoteLLMModel)
QUILL_RECORD_HASH(quillmere::LLMModelSelection)
