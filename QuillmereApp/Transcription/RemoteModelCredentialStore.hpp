#pragma once
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace quillmere {

// Where remote models' API keys live, by credential identifier. Never in the configuration document.
class RemoteModelCredentialStore {
public:
    virtual ~RemoteModelCredentialStore() = default;
    // The stored key, or none when there is none.
    virtual asio::awaitable<std::optional<std::string>> apiKey(std::string credentialID) = 0;
    // Stores or replaces the key.
    virtual asio::awaitable<void> setAPIKey(std::string apiKey, std::string credentialID) = 0;
    // Removes the key; removing a missing key is no error.
    virtual asio::awaitable<void> deleteAPIKey(std::string credentialID) = 0;
};

} // namespace quillmere
