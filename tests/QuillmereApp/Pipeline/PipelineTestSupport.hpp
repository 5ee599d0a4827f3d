#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Pipeline/CleanupRewritePipelineStep.hpp"
#include "QuillmereApp/Pipeline/PipelineProfile.hpp"
#include "QuillmereApp/Pipeline/PipelineStep.hpp"

namespace quillmere::testing {

// What a fake was called with, readable from the test thread while the fake runs elsewhere.
template <typename Call>
class CallLog {
public:
    void add(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<Call> all() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Stands in for the local cleanup-model service, which needs downloaded models.
class FakeLocalCleanupService final : public LocalLLMCleanupService {
public:
    struct Call {
        std::string text;
        std::string modelID;
        std::string systemPrompt;
        std::int64_t maxTokens = 0;
        double temperature = 0;
    };
    // The answer for a text; the text itself when unset.
    std::function<std::string(const std::string&)> answer;

    asio::awaitable<std::string> cleanup(std::string text, std::string modelID, std::string systemPrompt,
                                         std::int64_t maxTokens, double temperature) override {
        log_.add({text, modelID, systemPrompt, maxTokens, temperature});
        co_return answer ? answer(text) : text;
    }
    std::vector<Call> calls() const { return log_.all(); }

private:
    CallLog<Call> log_;
};

// Stands in for the remote client where a test looks at the configuration handed to it; answers with
// the text it was given.
class RecordingRemoteClient final : public RemoteLLMCompleting {
public:
    asio::awaitable<std::string> complete(std::string text, OpenAIConfig config) override {
        log_.add(std::move(config));
        co_return text;
    }
    std::vector<OpenAIConfig> configs() const { return log_.all(); }

private:
    CallLog<OpenAIConfig> log_;
};

// A chat-completion answer with one choice.
inline std::string chatAnswer(const nlohmann::json& content) {
    return nlohmann::json{{"choices", nlohmann::json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}}
        .dump();
}

inline RemoteLLMModel remoteModel(std::string baseURL, std::optional<std::string> key, std::string modelID = "gpt-test") {
    RemoteLLMModel model;
    model.name = "Test service";
    model.baseURL = std::move(baseURL);
    model.modelID = std::move(modelID);
    model.apiKey = std::move(key);
    return model;
}

// Cleanup enabled with the given model selected and configured.
inline PipelineProfile profileWithRemoteCleanup(const RemoteLLMModel& model, bool softFail = true) {
    PipelineProfile profile;
    profile.cleanup.enabled = true;
    profile.cleanup.softFail = softFail;
    profile.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::remote, model.id.uuidString()};
    profile.cleanup.remoteLLMModels = {model};
    return profile;
}

inline PipelineProfile profileWithLocalCleanup(std::string modelID, bool softFail = true) {
    PipelineProfile profile;
    profile.cleanup.enabled = true;
    profile.cleanup.softFail = softFail;
    profile.cleanup.llmModelSelection = LLMModelSelection{LLMModelKind::local, std::move(modelID)};
    return profile;
}

inline DictionaryRule dictionaryRule(std::string from, std::string to, bool caseSensitive = false) {
    return DictionaryRule{quill::UUID(), std::move(from), std::move(to), caseSensitive};
}

inline FindReplaceRule findReplaceRule(std::string find, std::string replaceWith, bool useRegex) {
    return FindReplaceRule{quill::UUID(), std::move(find), std::move(replaceWith), useRegex};
}

// Runs a coroutine from the test thread and hands back its value.
template <typename F>
auto await(F&& factory) {
    return quill::runBlocking(std::forward<F>(factory));
}

// The error a call threw, as its exception pointer; fails the test when it returned.
inline std::exception_ptr errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "expected an error";
    return nullptr;
}

inline std::string messageOf(const std::exception_ptr& error) {
    if (!error) return "(no error)";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(not a std::exception)";
    }
}

} // namespace quillmere::testing
