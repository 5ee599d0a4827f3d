#include <gtest/gtest.h>

#include "QuillmereApp/Services/Audio/WakeWordAutoStop.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere {
namespace {

using testing::StoreHarness;

RemoteLLMModel service(std::string name) {
    RemoteLLMModel model;
    model.name = std::move(name);
    model.baseURL = "http://127.0.0.1:9/v1";
    model.modelID = "cleanup-small";
    return model;
}

std::vector<std::pair<std::string, std::optional<std::string>>> namesAndKeys(const PipelineProfile& pipeline) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& model : pipeline.cleanup.remoteLLMModels) out.emplace_back(model.name, model.apiKey);
    return out;
}

struct Pipeline : StoreHarness {
    Pipeline() {
        store->applyBootstrapSnapshot(testing::twoProfileConfig(), std::nullopt);
        store->setHasLoadedInitialData(true);
    }
    template <typename F>
    auto onMain(F body) {
        auto task = quill::spawn(quill::mainExecutor(), std::move(body));
        EXPECT_TRUE(main->runUntil([&] { return task.isDone(); }));
        settle();
        return task.get();
    }
    void setKey(std::string key, quill::UUID id) {
        auto s = store;
        onMain([s, key, id]() -> asio::awaitable<void> { co_await s->setRemoteLLMAPIKey(key, id); });
    }
};

TEST(SessionPipelineProfileTest, TheConfigurationListReplacesTheProfileCopy) {
    Pipeline h;
    auto removed = service("Removed");
    Profile profile = h.store->activeProfile();
    FindReplaceRule rule;
    rule.find = "teh";
    rule.replaceWith = "the";
    profile.pipeline.findReplaceRules = {rule};
    profile.pipeline.cleanup.enabled = true;
    profile.pipeline.cleanup.systemPrompt = "Tidy it.";
    profile.pipeline.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::remote, removed.id.uuidString()};
    profile.pipeline.cleanup.remoteLLMModels = {removed};

    struct Row {
        const char* name;
        std::vector<std::string> configured;
    };
    for (const Row& row : {Row{"none configured", {}}, Row{"two, in order", {"Beta", "Alpha"}}}) {
        SCOPED_TRACE(row.name);
        h.store->mutateConfig([&](AppConfig& c) {
            c.remoteLLMModels.clear();
            for (const auto& name : row.configured) c.remoteLLMModels.push_back(service(name));
        });
        auto pipeline = h.store->makeSessionPipelineProfile(profile);
        std::vector<std::string> names;
        for (const auto& model : pipeline.cleanup.remoteLLMModels) {
            names.push_back(model.name);
            EXPECT_FALSE(model.apiKey);
        }
        EXPECT_EQ(names, row.configured);
        // Everything else is the profile's, the selection of a removed service included.
        pipeline.cleanup.remoteLLMModels = profile.pipeline.cleanup.remoteLLMModels;
        EXPECT_EQ(pipeline, profile.pipeline);
    }
}

TEST(SessionPipelineProfileTest, KeysWrittenThroughTheStoreReachTheNextSession) {
    Pipeline h;
    auto alpha = service("Alpha");
    auto beta = service("Beta");
    h.store->mutateConfig([&](AppConfig& c) { c.remoteLLMModels = {alpha, beta}; });
    const Profile profile = h.store->activeProfile();
    using Keys = std::vector<std::pair<std::string, std::optional<std::string>>>;

    h.setKey("sk-alpha", alpha.id);
    EXPECT_EQ(namesAndKeys(h.store->makeSessionPipelineProfile(profile)),
              (Keys{{"Alpha", "sk-alpha"}, {"Beta", std::nullopt}}));
    EXPECT_TRUE(h.store->hasRemoteLLMAPIKey(alpha.id));
    EXPECT_FALSE(h.store->hasRemoteLLMAPIKey(beta.id));
    EXPECT_EQ(h.credentials->keys.at(alpha.id.uuidString()), "sk-alpha");

    auto s = h.store;
    EXPECT_TRUE(h.onMain([s, alpha, beta]() -> asio::awaitable<bool> { co_return co_await s->copyRemoteLLMAPIKey(alpha.id, beta.id); }));
    h.onMain([s, alpha]() -> asio::awaitable<void> { co_await s->deleteRemoteLLMAPIKey(alpha.id); });
    EXPECT_EQ(namesAndKeys(h.store->makeSessionPipelineProfile(profile)),
              (Keys{{"Alpha", std::nullopt}, {"Beta", "sk-alpha"}}));
    EXPECT_FALSE(h.credentials->keys.contains(alpha.id.uuidString()));
    // The document never receives a key.
    for (const auto& model : h.store->config().remoteLLMModels) EXPECT_FALSE(model.apiKey);

    // A store started later reads the keys back from the credential store.
    Pipeline later;
    later.credentials->keys = h.credentials->keys;
    later.store->mutateConfig([&](AppConfig& c) { c.remoteLLMModels = {alpha, beta}; });
    auto l = later.store;
    later.onMain([l]() -> asio::awaitable<void> { co_await l->loadRemoteLLMAPIKeys(); });
    EXPECT_EQ(namesAndKeys(later.store->makeSessionPipelineProfile(later.store->activeProfile())),
              (Keys{{"Alpha", std::nullopt}, {"Beta", "sk-alpha"}}));
}

TEST(SessionPipelineProfileTest, SessionsBeforeAndAfterAddingAServiceCarryDifferentLists) {
    Pipeline h;
    auto start = [&] {
        h.store->requestRecordingStart(RecordingStartTrigger::generalHotkey, false);
        h.settle();
        auto request = h.coordinator->startRequests().back();
        h.store->stopRecording();
        h.settle();
        return request;
    };
    const Profile stored = h.store->activeProfile();
    auto first = start();
    auto added = service("Added");
    h.store->mutateConfig([&](AppConfig& c) { c.remoteLLMModels = {added}; });
    h.setKey("sk-added", added.id);
    auto second = start();
    EXPECT_TRUE(first.pipelineProfile.cleanup.remoteLLMModels.empty());
    EXPECT_EQ(namesAndKeys(second.pipelineProfile),
              (std::vector<std::pair<std::string, std::optional<std::string>>>{{"Added", "sk-added"}}));
    EXPECT_EQ(h.store->activeProfile(), stored);
}

TEST(SessionPipelineProfileTest, WakePhraseIsStrippedOnlyFromWakeWordStartsThatStopOnRepeat) {
    struct Row {
        RecordingStartTrigger trigger;
        bool stopsOnRepeat;
        bool stripped;
    };
    for (const Row& row : {Row{RecordingStartTrigger::wakeWord, true, true},
                           Row{RecordingStartTrigger::wakeWord, false, false},
                           Row{RecordingStartTrigger::generalHotkey, true, false}}) {
        SCOPED_TRACE(std::string(toString(row.trigger)) + (row.stopsOnRepeat ? " stop-on-repeat" : ""));
        Pipeline h;
        h.store->mutateConfig([&](AppConfig& c) { c.wakeWord.stopsOnRepeatedWakeWord = row.stopsOnRepeat; });
        const auto own = h.store->activeProfile().pipeline.findReplaceRules;
        h.store->requestRecordingStart(row.trigger, row.trigger == RecordingStartTrigger::wakeWord);
        h.settle();
        ASSERT_EQ(h.coordinator->startRequests().size(), 1u);
        const auto rules = h.coordinator->startRequests()[0].pipelineProfile.findReplaceRules;
        ASSERT_EQ(rules.size(), own.size() + (row.stripped ? 1 : 0));
        if (row.stripped) EXPECT_EQ(rules.back(), wakePhraseStripRule());
    }
}

} // namespace
} // namespace quillmere
