#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace quillmere {

// A failed read, write or removal of a remote model's key in the system's secret store.
class RemoteModelCredentialStoreError : public std::exception {
public:
    // operation: "load", "save" or "remove"; status: the store's error code; detail: its message.
    static RemoteModelCredentialStoreError keychainFailure(std::string operation, std::int32_t status,
                                                           std::string detail = {});

    const std::string& operation() const { return operation_; }
    std::int32_t status() const { return status_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const RemoteModelCredentialStoreError& a, const RemoteModelCredentialStoreError& b) {
        return a.operation_ == b.operation_ && a.status_ == b.status_;
    }

private:
    RemoteModelCredentialStoreError(std::string operation, std::int32_t status, std::string description)
        : operation_(std::move(operation)), status_(status), description_(std::move(description)) {}
    std::string operation_;
    std::int32_t status_;
    std::string description_;
};

} // namespace quillmere
