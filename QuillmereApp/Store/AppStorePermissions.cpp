#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

namespace {

struct PermissionTexts {
    const char* granted;
    const char* hint;
};

constexpr PermissionTexts kMicrophone{
    "Microphone permission granted",
    "Enable microphone access in your desktop's privacy settings and check that a microphone is connected."};
constexpr PermissionTexts kSystemAudio{
    "System audio permission granted",
    "System audio needs a monitor source of your sound output; check your sound settings."};
constexpr PermissionTexts kAccessibility{
    "Accessibility permission granted",
    "Turn on assistive technologies in your desktop's accessibility settings, then try again."};

} // namespace

// The answer is shown on the main thread; a grant also clears the last error.
static void reportPermission(AppStore& store, bool granted, const PermissionTexts& texts) {
    store.mutateState([&](AppRuntimeState& s) { s.statusMessage = granted ? texts.granted : texts.hint; });
    if (granted) store.mutateState([](AppRuntimeState& s) { s.lastError.reset(); });
}

asio::awaitable<bool> AppStore::requestMicrophonePermission() {
    auto self = shared_from_this();
    bool granted = co_await services_.permissions->requestMicrophoneAccess();
    reportPermission(*self, granted, kMicrophone);
    refreshWakeWordListening();
    co_return granted;
}

asio::awaitable<bool> AppStore::requestSystemAudioPermission() {
    // There is nothing to ask for: system audio is recordable when the output has a monitor source.
    bool granted = services_.permissions->systemAudioCapturePreflight();
    reportPermission(*this, granted, kSystemAudio);
    co_return granted;
}

asio::awaitable<bool> AppStore::requestAccessibilityPermission() {
    auto self = shared_from_this();
    bool granted = co_await services_.permissions->requestAccessibilityTrust();
    reportPermission(*self, granted, kAccessibility);
    co_return granted;
}

} // namespace quillmere
