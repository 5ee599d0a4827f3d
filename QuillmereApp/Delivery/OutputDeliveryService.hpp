#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Delivery/DeliveryPorts.hpp"

namespace quillmere {

inline constexpr const char* kDeliveryStatusSentToOriginal = "Sent to original input";
inline constexpr const char* kDeliveryStatusSentToActive = "Sent to active input";
inline constexpr const char* kDeliveryStatusCopied = "Typing failed. Copied to clipboard so you can paste it.";
// When even the clipboard refused the text, the history is where it is.
inline constexpr const char* kDeliveryStatusInHistory = "Typing failed. The text is in the history.";

// What identifies a focused element apart from the reference itself.
struct FocusSignature {
    int32_t pid = 0; // 0 when the element reports none
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> identifier;
    friend bool operator==(const FocusSignature&, const FocusSignature&) = default;
};

// One field that can receive text, as seen at one moment. Without an element it is process-only.
struct FocusTarget {
    ElementRef element;
    std::optional<FocusSignature> signature; // present exactly when element is
    int32_t pid = 0;
    std::optional<std::string> currentValue;
    std::optional<TextRange> selectedRange; // UTF-16 units
    bool prefersTerminalPaste = false;
};

struct RememberedFocusTarget {
    ElementRef element;
    std::optional<FocusSignature> signature;
    int32_t pid = 0;
    bool prefersTerminalPaste = false;
};

struct LastInsertion {
    FocusSignature signature;
    ElementRef element;
    quill::Clock::Instant insertedAt;
};

struct InsertionResult {
    bool inserted = false;
    std::string usedText;
};

using DeliveryStatusHandler = std::function<asio::awaitable<void>(quill::UUID, std::string)>;

class FocusTargetTracking {
public:
    virtual ~FocusTargetTracking() = default;
    virtual asio::awaitable<void> rememberFocusTarget(quill::UUID sessionID) = 0;
    virtual asio::awaitable<void> forgetFocusTarget(quill::UUID sessionID) = 0;
    virtual asio::awaitable<std::optional<bool>> focusMatchesRememberedTarget(quill::UUID sessionID) = 0;
};

class DeliveryStatusReporting {
public:
    virtual ~DeliveryStatusReporting() = default;
    virtual asio::awaitable<void> setDeliveryStatusHandler(DeliveryStatusHandler handler) = 0;
};

struct OutputDeliveryPorts {
    std::shared_ptr<PermissionsSnapshotSource> permissionsManager;
    std::shared_ptr<AccessibilityPort> accessibility;
    std::shared_ptr<WorkspacePort> workspace;
    std::shared_ptr<PasteboardPort> pasteboard;
    std::shared_ptr<KeyPosterPort> keyPoster;
    std::shared_ptr<quill::Clock> clock = quill::Clock::system();
};

// Puts the finished text of a dictation into the focused field of another application: through the
// accessibility tree with verification, else by a clipboard paste whose previous clipboard is put back.
// Deliveries run one after another. Made once, held by a shared pointer (queued work holds it weakly).
class OutputDeliveryService final : public quill::Actor,
                                    public FocusTargetTracking,
                                    public DeliveryStatusReporting,
                                    public std::enable_shared_from_this<OutputDeliveryService> {
public:
    explicit OutputDeliveryService(OutputDeliveryPorts ports);

    const double continuationTimeout = 120.0;
    const std::chrono::nanoseconds clipboardRestoreDelay{150'000'000};
    const std::chrono::nanoseconds terminalClipboardRestoreDelay{650'000'000};
    const std::chrono::nanoseconds pasteAttemptDelay{90'000'000};
    const std::chrono::nanoseconds terminalPasteAttemptDelay{180'000'000};
    const std::chrono::nanoseconds terminalActivationDelay{80'000'000};
    const std::string axIdentifierAttribute = "AXIdentifier";

    // Focus targets.
    asio::awaitable<FocusTarget> captureFocusTarget(ElementRef element, int32_t fallbackPid);
    asio::awaitable<std::optional<FocusTarget>> currentFocusTarget();
    asio::awaitable<void> rememberFocusTarget(quill::UUID sessionID) override;
    asio::awaitable<void> forgetFocusTarget(quill::UUID sessionID) override;
    asio::awaitable<std::optional<bool>> focusMatchesRememberedTarget(quill::UUID sessionID) override;

    // Insertion and paste.
    asio::awaitable<InsertionResult> insert(std::optional<FocusTarget> target, std::string text,
                                            std::optional<std::string> languageCode, bool smartPunctuation);
    asio::awaitable<bool> isRepeatedInsertion(FocusSignature signature, ElementRef element);
    asio::awaitable<bool> pasteViaClipboard(std::string text, int32_t pid, std::optional<std::string> previousValue,
                                            ElementRef element, bool prefersTerminalPaste);
    asio::awaitable<std::optional<LastInsertion>> lastInsertion();

    // Session delivery.
    asio::awaitable<void> setDeliveryStatusHandler(DeliveryStatusHandler handler) override;
    asio::awaitable<void> deliver(quill::UUID sessionID, std::string text, InsertTargetPreference preference,
                                  std::optional<std::string> languageCode, bool smartPunctuation);
    asio::awaitable<void> copyToClipboard(std::string text, quill::UUID sessionID);

    // The delivery queue: each queued operation starts after the previous one has finished. The
    // returned task may be awaited (copy) or left to run (deliver); cancelled before its turn, it does nothing.
    asio::awaitable<quill::Task<void>> queueDeliver(quill::UUID sessionID, std::string text,
                                                    InsertTargetPreference preference,
                                                    std::optional<std::string> languageCode, bool smartPunctuation);
    asio::awaitable<quill::Task<void>> queueCopyToClipboard(std::string text, quill::UUID sessionID);

private:
    using Operation = std::function<asio::awaitable<void>(OutputDeliveryService&)>;
    asio::awaitable<quill::Task<void>> enqueue(Operation operation);

    // The bodies below run on the actor.
    asio::awaitable<FocusTarget> captureOnActor(ElementRef element, int32_t fallbackPid);
    asio::awaitable<std::optional<FocusTarget>> currentFocusOnActor();
    asio::awaitable<FocusTarget> processOnlyTarget(int32_t pid);
    asio::awaitable<InsertionResult> insertOnActor(std::optional<FocusTarget> target, std::string text,
                                                   std::optional<std::string> languageCode, bool smartPunctuation);
    asio::awaitable<bool> pasteOnActor(std::string text, int32_t pid, std::optional<std::string> previousValue,
                                       ElementRef element, bool prefersTerminalPaste);
    asio::awaitable<bool> valueChanged(const ElementRef& element, const std::string& previousValue);
    asio::awaitable<void> restorePasteboard(std::vector<PasteboardItem> saved, int64_t expectedChangeCount);
    asio::awaitable<void> pause(std::chrono::nanoseconds duration);
    asio::awaitable<void> deliverOnActor(quill::UUID sessionID, std::string text, InsertTargetPreference preference,
                                         std::optional<std::string> languageCode, bool smartPunctuation);
    asio::awaitable<void> report(quill::UUID sessionID, std::string status);
    bool repeatedInsertion(const FocusSignature& signature, const ElementRef& element) const;
    void recordInsertion(const FocusTarget& target);

    OutputDeliveryPorts ports_;
    std::optional<LastInsertion> lastInsertion_;
    DeliveryStatusHandler deliveryStatusHandler_;
    std::unordered_map<quill::UUID, RememberedFocusTarget> rememberedFocusTargets_;
    quill::Task<void> deliveryTailTask_;
};

} // namespace quillmere
