#include "QuillmereApp/Pipeline/PipelineProfile.hpp"

#include <algorithm>

#include "QuillmereApp/Storage/JSONCoding.hpp"

namespace quillmere {
namespace {
double clampedTemperature(double t) { return std::max(std::min(t, 1.3), 0.1); }
} // namespace

DictionaryRule DictionaryRule::decode(const Json& json) { return decodeRecord<DictionaryRule>(json); }

Json DictionaryRule::encode() const { return encodeRecord(*this); }

FindReplaceRule FindReplaceRule::decode(const Json& json) { return decodeRecord<FindReplaceRule>(json); }

Json FindReplaceRule::encode() const { return encodeRecord(*this); }

const std::string& CleanupSettings::defaultSystemPrompt() {
    static const std::string prompt =
        "You clean up raw transcription text while preserving meaning and speaker intent.\n"
        "- Keep the original language.\n"
        "- Fix punctuation, capitalization, spacing, and sentence boundaries.\n"
        "- Correct obvious typos and homophone mistakes from context.\n"
        "- Keep names, numbers, URLs, commands, and technical terms accurate.\n"
        "- Remove filler words only when they do not change meaning.\n"
        "- Do not add new facts or commentary.\n"
        "- Respond with only the final answer. No introductions, no explanations, no \"Here is\", \"Sure\", "
        "\"Okay\", or any other filler text. Start directly with the result.\n"
        "- Return only the cleaned transcript.\n"
        "- Return in the raw input language.\n"
        "\n"
        "Examples:\n"
        "Input: hey john can you send the deck by friday thanks\n"
        "Output: Hey John, can you send the deck by Friday? Thanks.\n"
        "\n"
        "Input: we definately need too deploy at 3 pm dont forget\n"
        "Output: We definitely need to deploy at 3 PM. Don't forget.\n"
        "\n"
        "Input: open terminal and run pnpm test dash dash watch\n"
        "Output: Open Terminal and run pnpm test --watch.";
    return prompt;
}

const CleanupSettings& CleanupSettings::defaultSettings() {
    static const CleanupSettings value{};
    return value;
}

std::optional<std::string> CleanupSettings::selectedLocalModelID() const {
    if (llmModelSelection && llmModelSelection->kind == LLMModelKind::local) return llmModelSelection->identifier;
    return std::nullopt;
}

std::optional<quill::UUID> CleanupSettings::selectedRemoteModelID() const {
    if (!llmModelSelection || llmModelSelection->kind != LLMModelKind::remote) return std::nullopt;
    return quill::UUID::fromString(llmModelSelection->identifier);
}

std::optional<RemoteLLMModel> CleanupSettings::selectedRemoteModel() const {
    auto id = selectedRemoteModelID();
    if (!id) return std::nullopt;
    for (const auto& model : remoteLLMModels)
        if (model.id == *id) return model;
    return std::nullopt;
}

std::optional<LLMModel> CleanupSettings::selectedModel() const {
    if (!llmModelSelection) return std::nullopt;
    if (llmModelSelection->kind == LLMModelKind::local) return LLMModel{LocalLLMModel{llmModelSelection->identifier}};
    if (auto remote = selectedRemoteModel()) return LLMModel{*remote};
    return std::nullopt;
}

CleanupSettings CleanupSettings::decode(const Json& json) {
    requireObject(json);
    CleanupSettings settings;
    settings.enabled = decodeIfPresent(json, "enabled", decodeBool).value_or(false);
    settings.softFail = decodeIfPresent(json, "softFail", decodeBool).value_or(true);
    settings.llmModelSelection = decodeOrNone(json, "llmModelSelection", LLMModelSelection::decode);
    settings.systemPrompt = decodeIfPresent(json, "systemPrompt", decodeString).value_or(defaultSystemPrompt());
    settings.temperature = clampedTemperature(decodeIfPresent(json, "temperature", decodeDouble).value_or(0.1));
    settings.maxTokens = decodeIfPresent(json, "maxTokens", decodeInt).value_or(2048);
    settings.timeoutSeconds = decodeIfPresent(json, "timeoutSeconds", decodeDouble).value_or(20.0);
    return settings;
}

Json CleanupSettings::encode() const {
    Json json = encodeRecord(*this);
    json["temperature"] = clampedTemperature(temperature);
    return json;
}

const PipelineProfile& PipelineProfile::defaultProfile() {
    static const PipelineProfile value{};
    return value;
}

PipelineProfile PipelineProfile::decode(const Json& json) {
    requireObject(json);
    PipelineProfile profile;
    auto decodeDictionary = [](const Json& v) { return decodeArray(v, DictionaryRule::decode); };
    auto decodeFindReplace = [](const Json& v) { return decodeArray(v, FindReplaceRule::decode); };
    profile.dictionaryRules = decodeIfPresent(json, "dictionaryRules", decodeDictionary).value_or(std::vector<DictionaryRule>{});
    profile.findReplaceRules = decodeIfPresent(json, "findReplaceRules", decodeFindReplace).value_or(std::vector<FindReplaceRule>{});
    if (auto cleanup = decodeIfPresent(json, "cleanup", CleanupSettings::decode)) profile.cleanup = std::move(*cleanup);
    return profile;
}

Json PipelineProfile::encode() const { return encodeRecord(*this); }

void to_json(Json& json, const DictionaryRule& value) { json = value.encode(); }
void from_json(const Json& json, DictionaryRule& value) { value = DictionaryRule::decode(json); }
void to_json(Json& json, const FindReplaceRule& value) { json = value.encode(); }
void from_json(const Json& json, FindReplaceRule& value) { value = FindReplaceRule::decode(json); }
void to_json(Json& json, const CleanupSettings& value) { json = value.encode(); }
void from_json(const Json& json, CleanupSettings& value) { value = CleanupSettings::decode(json); }
void to_json(Json& json, const PipelineProfile& value) { json = value.encode(); }
void from_json(const Json& json, PipelineProfile& value) { value = PipelineProfile::decode(json); }

} // namespace quillmere

QUILL_RECORD_HASH(quillmere::DictionaryRule)
QUILL_RECORD_HASH(quillmere::FindReplaceRule)
QUILL_RECORD_HASH(quillmere::CleanupSettings)
QUILL_RECORD_HASH(quillmere::PipelineProfile)
