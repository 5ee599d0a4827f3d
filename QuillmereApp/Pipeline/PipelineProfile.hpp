#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"

namespace quillmere {

// Replaces one text by another; all four keys are required.
struct DictionaryRule {
    quill::UUID id;
    std::string from;
    std::string to;
    bool caseSensitive = false;

    static constexpr auto fields() {
        return std::make_tuple(field("id", &DictionaryRule::id), field("from", &DictionaryRule::from),
                               field("to", &DictionaryRule::to), field("caseSensitive", &DictionaryRule::caseSensitive));
    }

    static DictionaryRule decode(const nlohmann::json& json);
    nlohmann::json encode() const;
    friend bool operator==(const DictionaryRule&, const DictionaryRule&) = default;
};

// Literal, or a pattern and replacement template when useRegex is set; all four keys are required.
struct FindReplaceRule {
    quill::UUID id;
    std::string find;
    std::string replaceWith;
    bool useRegex = false;

    static constexpr auto fields() {
        return std::make_tuple(field("id", &FindReplaceRule::id), field("find", &FindReplaceRule::find),
                               field("replaceWith", &FindReplaceRule::replaceWith),
                               field("useRegex", &FindReplaceRule::useRegex));
    }

    static FindReplaceRule decode(const nlohmann::json& json);
    nlohmann::json encode() const;
    friend bool operator==(const FindReplaceRule&, const FindReplaceRule&) = default;
};

// A profile's language-model cleanup settings.
struct CleanupSettings {
    bool enabled = false;
    // Keep the text and go on when cleanup cannot run or fails.
    bool softFail = true;
    std::optional<LLMModelSelection> llmModelSelection;
    // Filled from the configuration when a session's pipeline is built; never stored.
    std::vector<RemoteLLMModel> remoteLLMModels;
    std::string systemPrompt = defaultSystemPrompt();
    // 0.1...1.3 after decoding, and clamped again when written.
    double temperature = 0.1;
    std::int64_t maxTokens = 2048;
    double timeoutSeconds = 20.0;

    static constexpr auto fields() {
        return std::make_tuple(field("enabled", &CleanupSettings::enabled), field("softFail", &CleanupSettings::softFail),
                               field("llmModelSelection", &CleanupSettings::llmModelSelection),
                               transient(&CleanupSettings::remoteLLMModels),
                               field("systemPrompt", &CleanupSettings::systemPrompt),
                               field("temperature", &CleanupSettings::temperature),
                               field("maxTokens", &CleanupSettings::maxTokens),
                               field("timeoutSeconds", &CleanupSettings::timeoutSeconds));
    }

    static const std::string& defaultSystemPrompt();
    static const CleanupSettings& defaultSettings();

    std::optional<std::string> selectedLocalModelID() const;
    std::optional<quill::UUID> selectedRemoteModelID() const;
    std::optional<RemoteLLMModel> selectedRemoteModel() const;
    std::optional<LLMModel> selectedModel() const;

    // A broken selection reads as none; other wrong types fail.
    static CleanupSettings decode(const nlohmann::json& json);
    nlohmann::json encode() const;
    friend bool operator==(const CleanupSettings&, const CleanupSettings&) = default;
};

// The post-processing settings of a profile ("pipeline").
struct PipelineProfile {
    std::vector<DictionaryRule> dictionaryRules;
    std::vector<FindReplaceRule> findReplaceRules;
    CleanupSettings cleanup;

    static constexpr auto fields() {
        return std::make_tuple(field("dictionaryRules", &PipelineProfile::dictionaryRules),
                               field("findReplaceRules", &PipelineProfile::findReplaceRules),
                               field("cleanup", &PipelineProfile::cleanup));
    }

    static const PipelineProfile& defaultProfile();
    static PipelineProfile decode(const nlohmann::json& json);
    nlohmann::json encode() const;
    friend bool operator==(const PipelineProfile&, const PipelineProfile&) = default;
};

void to_json(nlohmann::json& json, const DictionaryRule& value);
void from_json(const nlohmann::json& json, DictionaryRule& value);
void to_json(nlohmann::json& json, const FindReplaceRule& value);
void from_json(const nlohmann::json& json, FindReplaceRule& value);
void to_json(nlohmann::json& json, const CleanupSettings& value);
void from_json(const nlohmann::json& json, CleanupSettings& value);
void to_json(nlohmann::json& json, const PipelineProfile& value);
void from_json(const nlohmann::json& json, PipelineProfile& value);

} // namespace quillmere

template <> struct std::hash<quillmere::DictionaryRule> { std::size_t operator()(const quillmere::DictionaryRule&) const noexcept; };
template <> struct std::hash<quillmere::FindReplaceRule> { std::size_t operator()(const quillmere::FindReplaceRule&) const noexcept; };
template <> struct std::hash<quillmere::CleanupSettings> { std::size_t operator()(const quillmere::CleanupSettings&) const noexcept; };
template <> struct std::hash<quillmere::PipelineProfile> { std::size_t operator()(const quillmere::PipelineProfile&) const noexcept; };
