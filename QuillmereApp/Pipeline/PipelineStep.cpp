#include "QuillmereApp/Pipeline/PipelineStep.hpp"

#include <array>
#include <utility>


namespace quillmere {
namespace {

constexpr std::array<std::pair<PipelineStepID, std::string_view>, 3> kStepIDs{{
    {PipelineStepID::dictionary, "dictionary"},
    {PipelineStepID::findReplace, "findReplace"},
    {PipelineStepID::openAIRewrite, "openAIRewrite"},
}};

constexpr std::array<std::pair<PipelineStepSkipReason, std::string_view>, 4> kSkipReasons{{
    {PipelineStepSkipReason::disabled, "disabled"},
    {PipelineStepSkipReason::noRules, "noRules"},
    {PipelineStepSkipReason::missingCredential, "missingCredential"},
    {PipelineStepSkipReason::notApplicable, "notApplicable"},
}};

template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
    for (const auto& [candidate, name] : table)
        if (candidate == value) return name;
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> caseOf(const std::array<std::pair<Enum, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [candidate, name] : table)
        if (name == text) return candidate;
    return std::nullopt;
}

template <typename Enum>
Enum readCase(const nlohmann::json& json, std::optional<Enum> (*parse)(std::string_view), const char* what) {
    const auto& text = json.get_ref<const std::string&>();
    if (auto value = parse(text)) return *value;
    throw nlohmann::json::other_error::create(501, std::string("unknown ") + what + " \"" + text + "\"", &json);
}

} // namespace

std::string_view toString(PipelineStepID id) { return nameOf(kStepIDs, id); }
std::string_view toString(PipelineStepSkipReason reason) { return nameOf(kSkipReasons, reason); }
std::optional<PipelineStepID> pipelineStepIDFromString(std::string_view text) { return caseOf(kStepIDs, text); }
std::optional<PipelineStepSkipReason> pipelineStepSkipReasonFromString(std::string_view text) {
    return caseOf(kSkipReasons, text);
}

void to_json(nlohmann::json& json, PipelineStepID value) { json = std::string(toString(value)); }
void from_json(const nlohmann::json& json, PipelineStepID& value) {
    value = readCase(json, &pipelineStepIDFromString, "pipeline step");
}
void to_json(nlohmann::json& json, PipelineStepSkipReason value) { json = std::string(toString(value)); }
void from_json(const nlohmann::json& json, PipelineStepSkipReason& value) {
    value = readCase(json, &pipelineStepSkipReasonFromString, "skip reason");
}

void to_json(nlohmann::json& json, const PipelineStepSkip& value) {
    json = nlohmann::json{{"stepID", value.stepID}, {"reason", value.reason}};
}
void from_json(const nlohmann::json& json, PipelineStepSkip& value) {
    value.stepID = json.at("stepID").get<PipelineStepID>();
    value.reason = json.at("reason").get<PipelineStepSkipReason>();
}

void to_json(nlohmann::json& json, const PipelineStepFailure& value) {
    json = nlohmann::json{{"stepID", value.stepID}, {"message", value.message}};
}
void from_json(const nlohmann::json& json, PipelineStepFailure& value) {
    value.stepID = json.at("stepID").get<PipelineStepID>();
    value.message = json.at("message").get<std::string>();
}

} // namespace quillmere
