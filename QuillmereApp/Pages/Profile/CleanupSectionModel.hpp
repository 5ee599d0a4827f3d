#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"

namespace quillmere {

class AppStore;
class ModelLibraryStore;

namespace profile_page {

// The cleanup-model select's value: none, a local model id, or a remote service.
struct LLMModelPickerSelection {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    std::variant<None, std::string, quill::UUID> value;

    static LLMModelPickerSelection none() { return {None{}}; }
    static LLMModelPickerSelection local(std::string id) { return {std::move(id)}; }
    static LLMModelPickerSelection remote(quill::UUID id) { return {id}; }
    const std::string* localID() const { return std::get_if<std::string>(&value); }
    const quill::UUID* remoteID() const { return std::get_if<quill::UUID>(&value); }
    bool isNone() const { return std::holds_alternative<None>(value); }
    friend bool operator==(const LLMModelPickerSelection&, const LLMModelPickerSelection&) = default;
};

// What the section reads besides the profile: the services, the offered and installed models, and the key cache.
struct CleanupContext {
    const AppConfig& config;
    std::vector<ModelDescriptor> offeredLocalModels; // the library's cleanup models of the available list
    std::function<std::optional<ModelDescriptor>(const std::string&)> findModel;
    std::function<bool(const ModelDescriptor&)> isInstalled;
    std::function<bool(const quill::UUID&)> hasAPIKey;
};
CleanupContext cleanupContext(const AppStore& store);

LLMModelPickerSelection currentModelPickerSelection(const Profile* profile);

struct PickerOption {
    std::string title;
    LLMModelPickerSelection value;
    friend bool operator==(const PickerOption&, const PickerOption&) = default;
};
struct PickerSection {
    std::string title; // empty for the leading "None"
    std::vector<PickerOption> options;
    friend bool operator==(const PickerSection&, const PickerSection&) = default;
};
std::vector<PickerSection> modelPickerSections(const CleanupContext& context);
std::string modelPickerTitle(const CleanupContext& context, const LLMModelPickerSelection& selection);
std::string modelHelpText(const CleanupContext& context, const Profile* profile);
// The store's mutation for a chosen value.
void chooseCleanupModel(AppStore& store, const quill::UUID& profileID, const LLMModelPickerSelection& selection);
// "%.1f" of the stored value, in range or not.
std::string temperatureLabel(double temperature);

// Instruction presets.
struct PipelinePromptPreset {
    std::string id, title, summary, prompt;
    friend bool operator==(const PipelinePromptPreset&, const PipelinePromptPreset&) = default;
};
const std::vector<PipelinePromptPreset>& pipelinePromptPresets();
inline constexpr std::string_view kCustomPresetID = "__custom__";
inline constexpr std::string_view kCustomPresetCaption =
    "Custom instructions. Choose a preset to replace the current text, then edit it if needed.";
// The first preset whose prompt equals the instructions exactly.
const PipelinePromptPreset* matchingPreset(const std::string& instructions);
std::string presetSelection(const std::string& instructions);
std::string presetTitle(const std::string& instructions);
std::string presetCaption(const std::string& instructions);
// Stores the preset's prompt; an unknown id (such as "__custom__") changes nothing.
void choosePreset(AppStore& store, const quill::UUID& profileID, std::string_view presetID);

// The sample-text test.
std::optional<RemoteLLMModel> selectedRemoteModel(const CleanupContext& context, const Profile* profile);
std::optional<ModelDescriptor> selectedLocalModelDescriptor(const CleanupContext& context, const Profile* profile);
std::string cleanupTestStatusText(const CleanupContext& context, const Profile* profile);

inline constexpr std::string_view kDefaultSampleTranscript =
    "hi team sorry im running late can we move the deploy to 3 25 pm tomorrow, also i pushed a quick hotfix for the "
    "login timeout but didnt finish tests yet so please review and tell me if we should rollback thanks";

// The panel's own state; one run at a time, its outcome written back on the main thread.
class CleanupTestPanel : public std::enable_shared_from_this<CleanupTestPanel> {
public:
    std::string sample{kDefaultSampleTranscript};
    std::optional<std::string> result;
    std::optional<std::string> error;
    bool isRunning = false;
    // Called after every change of the run state.
    std::function<void()> changed;

    bool canRun(const CleanupContext& context, const Profile* profile) const;
    std::string buttonTitle() const { return isRunning ? "Testing..." : "Test Selected Model"; }
    // Starts the test task on the main thread; it runs to its end even when the panel's view goes away.
    quill::Task<void> run(std::shared_ptr<AppStore> store, quill::UUID profileID);

private:
    static asio::awaitable<void> runCleanupTest(std::shared_ptr<CleanupTestPanel> self, std::shared_ptr<AppStore> store,
                                                quill::UUID profileID, std::string input);
};

} // namespace profile_page
} // namespace quillmere
