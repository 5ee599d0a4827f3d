#include <algorithm>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Store/SessionOutcome.hpp"

namespace quillmere {

namespace {

[[noreturn]] void failCheck(const char* message) { throw AppError::transcriptionFailed(message); }

const Profile& requireProfile(const AppConfig& config, const quill::UUID& id) {
    auto it = std::find_if(config.profiles.begin(), config.profiles.end(), [&](const Profile& p) { return p.id == id; });
    if (it == config.profiles.end()) failCheck("Profile not found");
    return *it;
}

std::string requireSampleText(const std::string& sampleText) {
    auto trimmed = quill::trimmingWhitespaceAndNewlines(sampleText);
    if (trimmed.empty()) failCheck("Enter sample transcription text to test");
    return trimmed;
}

bool isBlank(const std::string& text) { return quill::trimmingWhitespaceAndNewlines(text).empty(); }

// A test's progress clears the last error.
void showTestStatus(AppStore& store, const char* status) {
    store.setLastError(std::nullopt);
    store.setStatusMessage(status);
}

// One tester call: the running status, then the success status, or the failure shown and passed on.
asio::awaitable<std::string> runRewriteTest(std::shared_ptr<AppStore> store, const char* running, const char* succeeded,
                                            asio::awaitable<std::string> call) {
    showTestStatus(*store, running);
    std::string cleaned;
    try {
        cleaned = co_await std::move(call);
    } catch (...) {
        auto error = std::current_exception();
        auto description = AppStore::userDescription(error);
        store->setLastError(description);
        store->setStatusMessage(description);
        std::rethrow_exception(error);
    }
    showTestStatus(*store, succeeded);
    co_return cleaned;
}

} // namespace

asio::awaitable<std::string> AppStore::testRemoteTranscriptionModel(RemoteTranscriptionModel model) {
    auto audio = services_.transcriptionTestAudioURL ? services_.transcriptionTestAudioURL()
                                                     : applicationResourceURL("warmup", "wav");
    if (!audio) throw AppError::transcriptionFailed("The bundled transcription test audio is unavailable.");
    SessionFileRequest request;
    request.sessionID = quill::UUID();
    request.audioURL = *audio;
    request.target = ResolvedTranscriptionTarget::remote(RemoteTranscriptionTarget::from(model));
    request.languageCode = "en";
    request.pipelineProfile = PipelineProfile::defaultProfile();
    request.output = SessionFileRequest::Review{};
    SessionCommand command{SessionCommand::TranscribeFile{std::move(request)}};
    auto result = co_await awaitSessionOutcome(std::move(command), services_.sessionCoordinator);
    co_return quill::trimmingWhitespaceAndNewlines(result.rawTranscript);
}

asio::awaitable<std::string> AppStore::testRemoteLLM(quill::UUID profileID, std::string sampleText,
                                                     std::optional<quill::UUID> modelID,
                                                     std::optional<std::string> typedKey) {
    auto self = shared_from_this();
    const auto cleanup = requireProfile(config_, profileID).pipeline.cleanup;
    auto sample = requireSampleText(sampleText);
    if (!modelID) modelID = cleanup.selectedRemoteModelID();
    if (!modelID) failCheck("Select a remote LLM before testing");
    const auto& models = config_.remoteLLMModels;
    auto it = std::find_if(models.begin(), models.end(), [&](const RemoteLLMModel& m) { return m.id == *modelID; });
    if (it == models.end()) failCheck("Select a remote LLM before testing");
    const RemoteLLMModel service = *it;
    if (isBlank(service.baseURL)) failCheck("Enter an endpoint URL before testing");
    if (isBlank(service.modelID)) failCheck("Enter a model ID before testing");
    auto key = quill::trimmingWhitespaceAndNewlines(typedKey.value_or(""));
    if (key.empty()) key = remoteLLMAPIKey(service.id).value_or(service.apiKey.value_or(""));
    if (isBlank(key)) failCheck("Save an API key or enter one above before testing");

    OpenAIConfig request;
    request.enabled = cleanup.enabled;
    request.baseURL = service.baseURL;
    request.model = service.modelID;
    request.apiKey = key;
    request.systemPrompt = cleanup.systemPrompt;
    request.temperature = cleanup.temperature;
    request.maxTokens = cleanup.maxTokens;
    request.timeoutSeconds = cleanup.timeoutSeconds;
    request.softFail = cleanup.softFail;
    auto call = services_.openAIRewriteTester(std::move(sample), std::move(request));
    co_return co_await runRewriteTest(self, "Testing remote LLM...", "Remote LLM test succeeded", std::move(call));
}

asio::awaitable<std::string> AppStore::testLocalCleanupModel(quill::UUID profileID, std::string sampleText,
                                                             std::optional<std::string> modelID) {
    auto self = shared_from_this();
    const auto cleanup = requireProfile(config_, profileID).pipeline.cleanup;
    auto sample = requireSampleText(sampleText);
    if (!modelID) modelID = cleanup.selectedLocalModelID();
    if (!modelID || isBlank(*modelID)) failCheck("Select a local cleanup model before testing");

    auto call = services_.localCleanupRewriteTester(std::move(sample), *modelID, cleanup.systemPrompt,
                                                    cleanup.temperature, cleanup.maxTokens);
    co_return co_await runRewriteTest(self, "Testing local cleanup model...", "Local cleanup model test succeeded",
                                      std::move(call));
}

} // namespace quillmere
