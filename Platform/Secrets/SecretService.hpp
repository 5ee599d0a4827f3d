#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quill {

// A failed call to the desktop's secret service. The code and message are the service's own
// (a GLib error code and its text); code -1 means the store is not built in or not reachable.
class SecretServiceError : public std::runtime_error {
public:
    SecretServiceError(int code, std::string message)
        : std::runtime_error(message), code_(code), message_(std::move(message)) {}
    int code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    int code_;
    std::string message_;
};

// Generic passwords in the freedesktop Secret Service, one item per (service, account) pair, kept in
// the user's default collection. The calls block until the service answers.
namespace secret_service {

// The stored bytes, or none when no item matches. Throws SecretServiceError.
std::optional<std::string> lookupPassword(std::string_view service, std::string_view account);
// Stores the bytes unchanged, replacing the item of the same service and account. Throws SecretServiceError.
void storePassword(std::string_view service, std::string_view account, std::string_view password,
                   std::string_view label);
// Removes the item; a missing item is no error. Throws SecretServiceError.
void clearPassword(std::string_view service, std::string_view account);

// Whether a secret service answers on the session bus (without starting one).
bool isReachable();

} // namespace secret_service
} // namespace quill
