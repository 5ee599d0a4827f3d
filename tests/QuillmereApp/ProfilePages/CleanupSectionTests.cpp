// The cleanup card: the model select and its help, the slider, presets, and the sample-text test panel.
#include <gtest/gtest.h>

#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "../StoreActions/StoreActionsSupport.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Pages/Profile/CleanupSectionModel.hpp"

namespace quillmere {
namespace {

using namespace profile_page;

struct CleanupSection : ::testing::Test {
    void SetUp() override {
        auto config = testing::twoProfileConfig();
        config.remoteLLMModels = {service, keyless};
        t.load(config);
    }
    quill::UUID id() { return t.store->config().profiles.at(0).id; }
    const Profile* profile() { return findProfile(t.store->config(), id()); }
    const CleanupSettings& cleanup() { return profile()->pipeline.cleanup; }
    void offerLocalModels(std::vector<ModelDescriptor> available, std::vector<ModelDescriptor> installed) {
        t.library().applyCatalogSnapshot(std::move(available), std::move(installed));
    }
    void select(std::optional<LLMModelSelection> selection) {
        t.store->setProfileCleanupModelSelection(id(), std::move(selection));
    }
    std::string help() { return modelHelpText(cleanupContext(*t.store), profile()); }
    std::string title() { return modelPickerTitle(cleanupContext(*t.store), currentModelPickerSelection(profile())); }
    std::string status() { return cleanupTestStatusText(cleanupContext(*t.store), profile()); }

    ModelDescriptor cleanupModel(std::string id) {
        return modellibtest::model(std::move(id), "", ModelUseCase::cleanupPostProcessing);
    }

    RemoteLLMModel service{quill::UUID(), "Rewriter", "http://127.0.0.1:9", "gpt-x", std::nullopt};
    RemoteLLMModel keyless{quill::UUID(), "Keyless", "http://127.0.0.1:9", "gpt-y", std::nullopt};
    std::vector<std::string> remoteSamples;
    std::optional<std::string> answer = "  Cleaned text.\n";
    std::string failure = "OpenAI-compatible endpoint returned an error";
    testing::ActionsHarness t{nullptr, [this](AppServices& s) {
        s.openAIRewriteTester = [this](std::string text, OpenAIConfig) -> asio::awaitable<std::string> {
            remoteSamples.push_back(text);
            if (!answer) throw AppError::transcriptionFailed(failure);
            co_return *answer;
        };
        s.localCleanupRewriteTester = [this](std::string text, std::string, std::string, double,
                                             std::int64_t) -> asio::awaitable<std::string> {
            remoteSamples.push_back(text);
            if (!answer) throw AppError::transcriptionFailed(failure);
            co_return *answer;
        };
    }};
};

TEST_F(CleanupSection, PickerTitleAndHelpForEveryKindOfSelection) {
    const std::string noneHelp =
        "Choose a cleanup model for this profile. Add local models or remote services in Settings > LLM Models.";
    const std::string moreHelp = "Use Settings > LLM Models to install more local models or add remote services.";
    EXPECT_EQ(title(), "None");
    EXPECT_EQ(help(), noneHelp);

    select(LLMModelSelection{LLMModelKind::local, "gone"});
    EXPECT_EQ(title(), "None");
    EXPECT_EQ(help(), "Refresh models in System to load local cleanup options.");
    offerLocalModels({cleanupModel("qwen-small"), cleanupModel("qwen-large")}, {cleanupModel("qwen-small")});
    EXPECT_EQ(help(), moreHelp) << "found in neither list, with other cleanup models offered";

    select(LLMModelSelection{LLMModelKind::local, "qwen-large"});
    EXPECT_EQ(title(), shortDisplayName(cleanupModel("qwen-large")));
    EXPECT_EQ(help(), "Install this local cleanup model in System before using it.");
    select(LLMModelSelection{LLMModelKind::local, "qwen-small"});
    EXPECT_EQ(help(), moreHelp);

    select(LLMModelSelection{LLMModelKind::remote, service.id.uuidString()});
    EXPECT_EQ(title(), "Rewriter");
    EXPECT_EQ(help(), "http://127.0.0.1:9 \u2022 gpt-x");
    select(LLMModelSelection{LLMModelKind::remote, quill::UUID().uuidString()});
    EXPECT_EQ(title(), "None");
    EXPECT_EQ(help(), "The selected remote service is missing. Re-select it from the list or update Settings > LLM Models.");
    select(LLMModelSelection{LLMModelKind::remote, "not-a-uuid"});
    EXPECT_EQ(title(), "None");
    EXPECT_EQ(help(), noneHelp);
}

TEST_F(CleanupSection, PickerSectionsListLocalThenRemote) {
    EXPECT_EQ(modelPickerSections(cleanupContext(*t.store)).size(), 2u) << "None, then the remote services";
    offerLocalModels({cleanupModel("qwen-small"), modellibtest::model("speech")}, {});
    auto sections = modelPickerSections(cleanupContext(*t.store));
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].options, (std::vector<PickerOption>{{"None", LLMModelPickerSelection::none()}}));
    EXPECT_EQ(sections[1].title, "On This Computer");
    ASSERT_EQ(sections[1].options.size(), 1u) << "speech models are not offered";
    EXPECT_EQ(sections[2].title, "Remote Services");
    EXPECT_EQ(sections[2].options[1], (PickerOption{"Keyless", LLMModelPickerSelection::remote(keyless.id)}));
}

TEST_F(CleanupSection, ChoosingStoresTheSelectionAndNoneKeepsTheSwitches) {
    t.store->setProfileCleanupEnabled(id(), true);
    t.store->setProfileCleanupSoftFail(id(), false);
    chooseCleanupModel(*t.store, id(), LLMModelPickerSelection::remote(service.id));
    ASSERT_TRUE(cleanup().llmModelSelection);
    EXPECT_EQ(cleanup().llmModelSelection->kind, LLMModelKind::remote);
    EXPECT_EQ(cleanup().llmModelSelection->identifier, service.id.uuidString());
    EXPECT_EQ(cleanup().llmModelSelection->identifier.find_first_of("abcdef"), std::string::npos);
    chooseCleanupModel(*t.store, id(), LLMModelPickerSelection::local(" \n"));
    EXPECT_FALSE(cleanup().llmModelSelection) << "a blank local id stores nothing";
    chooseCleanupModel(*t.store, id(), LLMModelPickerSelection::local("qwen-small"));
    chooseCleanupModel(*t.store, id(), LLMModelPickerSelection::none());
    EXPECT_FALSE(cleanup().llmModelSelection);
    EXPECT_TRUE(cleanup().enabled);
    EXPECT_FALSE(cleanup().softFail);
}

TEST_F(CleanupSection, SliderEndsAndInstructionsAreStoredAsGiven) {
    t.store->setProfileCleanupTemperature(id(), 0.0);
    EXPECT_EQ(cleanup().temperature, 0.1);
    t.store->setProfileCleanupTemperature(id(), 9.0);
    EXPECT_EQ(cleanup().temperature, 1.3);
    EXPECT_EQ(temperatureLabel(cleanup().temperature), "1.3");
    EXPECT_EQ(temperatureLabel(2.0), "2.0") << "an out-of-range stored value shows as stored";
    t.store->setProfileCleanupSystemPrompt(id(), "  keep spaces \n");
    EXPECT_EQ(cleanup().systemPrompt, "  keep spaces \n");
    t.store->setProfileCleanupSystemPrompt(id(), "");
    EXPECT_EQ(cleanup().systemPrompt, "");
}

TEST(PromptPresets, TheTenPromptsShareTheirFrame) {
    const auto& presets = pipelinePromptPresets();
    ASSERT_EQ(presets.size(), 10u);
    auto lines = [](const std::string& prompt) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = prompt.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(prompt.substr(start, end - start));
        out.push_back(prompt.substr(start));
        return out;
    };
    const auto first = lines(presets[0].prompt);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto& p = presets[i];
        auto l = lines(p.prompt);
        ASSERT_EQ(l.size(), 9u) << p.id;
        EXPECT_NE(p.prompt.back(), '\n');
        EXPECT_EQ(l[1], first[1]);
        EXPECT_EQ(l[7], first[7]);
        EXPECT_EQ(l[8], "- Return only the cleaned text.");
        EXPECT_TRUE(std::all_of(p.prompt.begin(), p.prompt.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
        EXPECT_NE(p.prompt, CleanupSettings::defaultSystemPrompt());
        for (std::size_t j = i + 1; j < presets.size(); ++j) EXPECT_NE(p.prompt, presets[j].prompt);
    }
    EXPECT_EQ(first[7], "- Respond with only the final answer. No introductions, no explanations, no \"Here is\", "
                        "\"Sure\", \"Okay\", or any other filler text. Start directly with the result.");
}

TEST_F(CleanupSection, PresetsFollowTheInstructionsExactly) {
    EXPECT_EQ(presetSelection(cleanup().systemPrompt), "__custom__");
    EXPECT_EQ(presetTitle(cleanup().systemPrompt), "Custom");
    EXPECT_EQ(presetCaption(cleanup().systemPrompt), kCustomPresetCaption);

    choosePreset(*t.store, id(), "meeting-transcript");
    const auto meeting = cleanup().systemPrompt;
    EXPECT_EQ(meeting.substr(0, 40), "You clean up meeting transcription text ");
    EXPECT_EQ(presetTitle(meeting), "Meeting Transcript");
    EXPECT_EQ(presetCaption(meeting), "Optimized for spoken meeting notes with clear structure and accurate decisions.");

    choosePreset(*t.store, id(), "__custom__");
    EXPECT_EQ(cleanup().systemPrompt, meeting) << "Custom changes nothing";
    t.store->setProfileCleanupSystemPrompt(id(), meeting + " ");
    EXPECT_EQ(presetSelection(cleanup().systemPrompt), "__custom__");
    t.store->setProfileCleanupSystemPrompt(id(), meeting);
    EXPECT_EQ(presetSelection(cleanup().systemPrompt), "meeting-transcript");
}

TEST_F(CleanupSection, StatusTextAndTheRunRule) {
    auto panel = std::make_shared<CleanupTestPanel>();
    auto can = [&] { return panel->canRun(cleanupContext(*t.store), profile()); };
    struct Case {
        std::function<void()> setUp;
        std::string status;
        bool runs;
    };
    const std::vector<Case> cases{
        {[] {}, "Choose a cleanup model above before running a test.", false},
        {[&] { select(LLMModelSelection{LLMModelKind::remote, quill::UUID().uuidString()}); },
         "The selected remote service is missing. Re-select it from the list or update Settings > LLM Models.", false},
        {[&] { select(LLMModelSelection{LLMModelKind::remote, keyless.id.uuidString()}); },
         "This remote service is missing an API key. Update it in Settings > LLM Models.", false},
        {[&] { select(LLMModelSelection{LLMModelKind::remote, service.id.uuidString()}); },
         "Rewriter \u2022 http://127.0.0.1:9 \u2022 gpt-x", true},
        {[&] { select(LLMModelSelection{LLMModelKind::local, "gone"}); },
         "The selected local cleanup model is missing. Refresh models in System and choose it again.", false},
        {[&] { select(LLMModelSelection{LLMModelKind::local, "qwen-large"}); },
         "Install this local cleanup model in System before running a test.", false},
        {[&] { select(LLMModelSelection{LLMModelKind::local, "qwen-small"}); },
         shortDisplayName(cleanupModel("qwen-small")), true},
    };
    offerLocalModels({cleanupModel("qwen-small"), cleanupModel("qwen-large")}, {cleanupModel("qwen-small")});
    t.await<void>([this]() { return t.store->setRemoteLLMAPIKey(" sk-1 ", service.id); });
    for (const auto& c : cases) {
        c.setUp();
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(can(), c.runs) << c.status;
    }
    panel->sample = " \n ";
    EXPECT_FALSE(can()) << "a blank sample";
}

TEST_F(CleanupSection, ARunHidesTheLastOutcomeAndShowsExactlyOne) {
    auto panel = std::make_shared<CleanupTestPanel>();
    int changes = 0;
    panel->changed = [&] { ++changes; };
    auto run = [&] {
        auto task = panel->run(t.store, id());
        EXPECT_TRUE(panel->isRunning);
        EXPECT_EQ(panel->buttonTitle(), "Testing...");
        EXPECT_FALSE(panel->result || panel->error);
        EXPECT_TRUE(t.h.main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(10)));
        EXPECT_FALSE(panel->isRunning);
        EXPECT_NE(panel->result.has_value(), panel->error.has_value());
    };

    run();
    EXPECT_EQ(panel->error, "Transcription failed: Choose a cleanup model before testing");

    t.await<void>([this]() { return t.store->setRemoteLLMAPIKey("sk-1", service.id); });
    select(LLMModelSelection{LLMModelKind::remote, service.id.uuidString()});
    panel->sample = "\n  rough words  \n";
    run();
    EXPECT_EQ(panel->result, "  Cleaned text.\n") << "shown as returned";
    EXPECT_EQ(remoteSamples.back(), "rough words");

    answer.reset();
    run();
    EXPECT_EQ(panel->error, "Transcription failed: OpenAI-compatible endpoint returned an error");
    EXPECT_EQ(t.store->state().statusMessage, *panel->error);
    EXPECT_EQ(changes, 6);
}

TEST_F(CleanupSection, EveryStoreFailureReachesTheFailedBox) {
    const std::string prefix = "Transcription failed: ";
    auto panel = std::make_shared<CleanupTestPanel>();
    auto outcome = [&] {
        auto task = panel->run(t.store, id());
        EXPECT_TRUE(t.h.main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(10)));
        return panel->error.value_or("result: " + panel->result.value_or(""));
    };
    RemoteLLMModel noURL{quill::UUID(), "No URL", " ", "m", std::nullopt};
    RemoteLLMModel noModel{quill::UUID(), "No model", "http://127.0.0.1:9", " ", std::nullopt};
    t.store->upsertRemoteLLMModel(noURL);
    t.store->upsertRemoteLLMModel(noModel);
    struct Case {
        std::function<void()> setUp;
        std::string text;
    };
    const std::vector<Case> cases{
        {[&] { select(LLMModelSelection{LLMModelKind::remote, quill::UUID().uuidString()}); },
         "Select a remote LLM before testing"},
        {[&] { select(LLMModelSelection{LLMModelKind::remote, noURL.id.uuidString()}); },
         "Enter an endpoint URL before testing"},
        {[&] { select(LLMModelSelection{LLMModelKind::remote, noModel.id.uuidString()}); },
         "Enter a model ID before testing"},
        {[&] { select(LLMModelSelection{LLMModelKind::remote, keyless.id.uuidString()}); },
         "Save an API key or enter one above before testing"},
        {[&] { select(LLMModelSelection{LLMModelKind::local, "  "}); }, "Select a local cleanup model before testing"},
        {[&] {
             select(LLMModelSelection{LLMModelKind::remote, service.id.uuidString()});
             failure = "OpenAI-compatible endpoint returned empty text";
             answer.reset();
         },
         "OpenAI-compatible endpoint returned empty text"},
        {[&] {
             select(LLMModelSelection{LLMModelKind::local, "qwen-small"});
             failure = "Local cleanup model produced empty output";
         },
         "Local cleanup model produced empty output"},
    };
    t.await<void>([this]() { return t.store->setRemoteLLMAPIKey("sk-1", service.id); });
    for (const auto& c : cases) {
        c.setUp();
        EXPECT_EQ(outcome(), prefix + c.text);
    }
    const auto before = *profile();
    panel->sample = "text";
    outcome();
    EXPECT_EQ(*profile(), before) << "a test never changes the profile";
}

} // namespace
} // namespace quillmere
