#include "Platform/Secrets/SecretService.hpp"

#include <cstdlib>
#include <string>

#if __has_include(<libsecret/secret.h>)
#include <libsecret/secret.h>
#define QUILL_HAVE_LIBSECRET 1
#endif

namespace quill::secret_service {

#if QUILL_HAVE_LIBSECRET
namespace {

const SecretSchema* passwordSchema() {
    static const SecretSchema schema = {
        "com.larkwell.quillmere.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

[[noreturn]] void throwError(GError* error) {
    int code = error ? error->code : -1;
    std::string message = error && error->message ? error->message : "unknown secret service error";
    if (error) g_error_free(error);
    throw SecretServiceError(code, std::move(message));
}

// Without a session bus libsecret would try to launch one through X11; report the absence instead.
void requireSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return;
    }
    throw SecretServiceError(-1, "No session bus is available for the secret service.");
}

} // namespace

std::optional<std::string> lookupPassword(std::string_view service, std::string_view account) {
    requireSessionBus();
    const std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(passwordSchema(), nullptr, &error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    if (error) throwError(error);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string result(bytes, length);
    secret_value_unref(value);
    return result;
}

void storePassword(std::string_view service, std::string_view account, std::string_view password,
                   std::string_view label) {
    requireSessionBus();
    const std::string s(service), a(account), l(label);
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(passwordSchema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value,
                                                    nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                                    nullptr);
    secret_value_unref(value);
    if (!ok || error) throwError(error);
}

void clearPassword(std::string_view service, std::string_view account) {
    requireSessionBus();
    const std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(passwordSchema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    if (error) throwError(error);
}

bool isReachable() {
    try {
        requireSessionBus();
    } catch (const SecretServiceError&) {
        return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_object_unref(bus);
    return owned;
}

#else

namespace {
[[noreturn]] void unavailable() { throw SecretServiceError(-1, "Secret service support is not built in."); }
} // namespace

std::optional<std::string> lookupPassword(std::string_view, std::string_view) { unavailable(); }
void storePassword(std::string_view, std::string_view, std::string_view, std::string_view) { unavailable(); }
void clearPassword(std::string_view, std::string_view) { unavailable(); }
bool isReachable() { return false; }

#endif

} // namespace quill::secret_service
