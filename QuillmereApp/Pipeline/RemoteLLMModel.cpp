#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"

#include "QuillmereApp/Storage/JSONCoding.hpp"
#include "QuillmereApp/Support/Hashing.hpp"

namespace quillmere {

RemoteLLMModel RemoteLLMModel::decode(const Json& json) {
    requireObject(json);
    RemoteLLMModel model;
    model.id = decodeRequired(json, "id", decodeUUID);
    model.name = decodeRequired(json, "name", decodeString);
    model.baseURL = decodeRequired(json, "baseURL", decodeString);
    model.modelID = decodeRequired(json, "modelID", decodeString);
    model.apiKey = decodeIfPresent(json, "apiKey", decodeString);
    return model;
}

Json RemoteLLMModel::encode() const {
    return Json{{"id", id.uuidString()}, {"name", name}, {"baseURL", baseURL}, {"modelID", modelID}};
}

std::string_view toString(LLMModelKind kind) { return kind == LLMModelKind::local ? "local" : "remote"; }

LLMModelKind llmModelKindFromString(std::string_view text) {
    return text == "local" || text == "localModel" ? LLMModelKind::local : LLMModelKind::remote;
}

namespace {
LLMModelKind decodeKind(const Json& json) { return llmModelKindFromString(decodeString(json)); }
} // namespace

LLMModelSelection LLMModelSelection::decode(const Json& json) {
    requireObject(json);
    LLMModelSelection selection;
    selection.kind = decodeRequired(json, "kind", decodeKind);
    selection.identifier = decodeRequired(json, "identifier", decodeString);
    return selection;
}

Json LLMModelSelection::encode() const { return Json{{"kind", toString(kind)}, {"identifier", identifier}}; }

void to_json(Json& json, const RemoteLLMModel& value) { json = value.encode(); }
void from_json(const Json& json, RemoteLLMModel& value) { value = RemoteLLMModel::decode(json); }
void to_json(Json& json, const LLMModelSelection& value) { json = value.encode(); }
void from_json(const Json& json, LLMModelSelection& value) { value = LLMModelSelection::decode(json); }

} // namespace quillmere

std::size_t std::hash<quillmere::RemoteLLMModel>::operator()(const quillmere::RemoteLLMModel& v) const noexcept {
    using quillmere::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, v.id);
    hashCombine(seed, v.name);
    hashCombine(seed, v.baseURL);
    hashCombine(seed, v.modelID);
    hashCombine(seed, v.apiKey.has_value());
    if (v.apiKey) hashCombine(seed, *v.apiKey);
    return seed;
}

std::size_t std::hash<quillmere::LLMModelSelection>::operator()(const quillmere::LLMModelSelection& v) const noexcept {
    using quillmere::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, v.kind);
    hashCombine(seed, v.identifier);
    return seed;
}
