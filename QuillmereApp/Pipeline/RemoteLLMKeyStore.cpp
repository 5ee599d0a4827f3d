#include "QuillmereApp/Pipeline/RemoteLLMKeyStore.hpp"

namespace quillmere {

asio::awaitable<std::unordered_map<quill::UUID, std::string>> RemoteLLMKeyStore::apiKeys(std::vector<RemoteLLMModel> models) {
    std::unordered_map<quill::UUID, std::string> keys;
    for (const auto& model : models) {
        auto key = co_await store_.apiKey(credentialID(model.id));
        if (key) keys.emplace(model.id, std::move(*key));
    }
    co_return keys;
}

asio::awaitable<std::vector<RemoteLLMModel>> RemoteLLMKeyStore::withAPIKeys(std::vector<RemoteLLMModel> models) {
    for (auto& model : models) model.apiKey = co_await store_.apiKey(credentialID(model.id));
    co_return models;
}

asio::awaitable<void> RemoteLLMKeyStore::setAPIKey(std::string apiKey, quill::UUID modelID) {
    co_await store_.setAPIKey(std::move(apiKey), credentialID(modelID));
}

asio::awaitable<bool> RemoteLLMKeyStore::copyAPIKey(quill::UUID fromModelID, quill::UUID toModelID) {
    auto key = co_await store_.apiKey(credentialID(fromModelID));
    if (!key) co_return false;
    co_await store_.setAPIKey(std::move(*key), credentialID(toModelID));
    co_return true;
}

asio::awaitable<void> RemoteLLMKeyStore::deleteAPIKey(quill::UUID modelID) {
    co_await store_.deleteAPIKey(credentialID(modelID));
}

} // namespace quillmere
