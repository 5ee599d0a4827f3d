#include "QuillmereApp/Pipeline/RemoteLLMKeyStore.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

// The session's copy carries the configuration's cleanup services, each with the key the cache holds; the
// profile's own copy of the list is never used.
PipelineProfile AppStore::makeSessionPipelineProfile(const Profile& profile) const {
    PipelineProfile pipeline = profile.pipeline;
    pipeline.cleanup.remoteLLMModels = config_.remoteLLMModels;
    for (auto& model : pipeline.cleanup.remoteLLMModels) model.apiKey = remoteLLMAPIKey(model.id);
    return pipeline;
}

std::optional<std::string> AppStore::remoteLLMAPIKey(const quill::UUID& modelID) const {
    auto it = remoteLLMAPIKeys_.find(modelID);
    if (it == remoteLLMAPIKeys_.end()) return std::nullopt;
    return it->second;
}

bool AppStore::hasRemoteLLMAPIKey(const quill::UUID& modelID) const {
    auto key = remoteLLMAPIKey(modelID);
    return key && !key->empty();
}

asio::awaitable<void> AppStore::loadRemoteLLMAPIKeys() {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto credentials = services_.remoteCredentials;
    auto models = config_.remoteLLMModels;
    if (!credentials) co_return;
    RemoteLLMKeyStore keys(*credentials);
    auto found = co_await keys.apiKeys(std::move(models));
    if (auto store = weak.lock()) store->remoteLLMAPIKeys_ = std::move(found);
}

asio::awaitable<void> AppStore::setRemoteLLMAPIKey(std::string apiKey, quill::UUID modelID) {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto credentials = services_.remoteCredentials;
    if (credentials) {
        RemoteLLMKeyStore keys(*credentials);
        co_await keys.setAPIKey(apiKey, modelID);
    }
    if (auto store = weak.lock()) store->remoteLLMAPIKeys_[modelID] = std::move(apiKey);
}

asio::awaitable<bool> AppStore::copyRemoteLLMAPIKey(quill::UUID fromModelID, quill::UUID toModelID) {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto credentials = services_.remoteCredentials;
    bool copied = remoteLLMAPIKeys_.contains(fromModelID);
    if (credentials) {
        RemoteLLMKeyStore keys(*credentials);
        copied = co_await keys.copyAPIKey(fromModelID, toModelID);
    }
    auto store = weak.lock();
    if (!store || !copied) co_return copied;
    if (auto key = store->remoteLLMAPIKey(fromModelID)) store->remoteLLMAPIKeys_[toModelID] = *key;
    co_return true;
}

asio::awaitable<void> AppStore::deleteRemoteLLMAPIKey(quill::UUID modelID) {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto credentials = services_.remoteCredentials;
    if (credentials) {
        RemoteLLMKeyStore keys(*credentials);
        co_await keys.deleteAPIKey(modelID);
    }
    if (auto store = weak.lock()) store->remoteLLMAPIKeys_.erase(modelID);
}

} // namespace quillmere
