#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"

#include <algorithm>
#include <array>

#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Delivery/InsertionText.hpp"
#include "QuillmereApp/Delivery/TerminalDetection.hpp"

namespace quillmere {

namespace {

const AppDebugLog& deliveryLog() {
    static const AppDebugLog log("delivery");
    return log;
}

// A write reported as done may reach the field's text a little later; how often and how far apart it is
// read again before it is taken as ignored.
constexpr int kLateWriteRereads = 3;
constexpr std::chrono::milliseconds kRereadInterval{30};

// The terminal check with an application's identity: its identifier and name, and its window class
// against the same identifier table.
bool isTerminalApplication(const std::optional<RunningApplication>& app, const std::optional<std::string>& role,
                           const std::optional<std::string>& subrole, const std::optional<std::string>& identifier,
                           const std::optional<std::string>& title, const std::optional<std::string>& description) {
    std::optional<std::string> bundle, name;
    if (app) {
        bundle = app->bundleIdentifier;
        name = app->localizedName;
    }
    if (isTerminalTarget(bundle, name, role, subrole, identifier, title, description)) return true;
    return app && app->windowClass && app->windowClass != bundle &&
           isTerminalTarget(app->windowClass, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt);
}

} // namespace

bool sameElement(const ElementRef& a, const ElementRef& b) {
    if (!a || !b) return false;
    return a == b || a->isSameElement(*b);
}

const char* pasteDispatchModeName(PasteDispatchMode mode) {
    switch (mode) {
    case PasteDispatchMode::targetPID: return "targetPID";
    case PasteDispatchMode::annotatedTap: return "annotatedTap";
    case PasteDispatchMode::hidTap: return "hidTap";
    }
    return "?";
}

OutputDeliveryService::OutputDeliveryService(OutputDeliveryPorts ports) : ports_(std::move(ports)) {
    if (!ports_.clock) ports_.clock = quill::Clock::system();
}

// MARK: Focus targets

asio::awaitable<FocusTarget> OutputDeliveryService::captureFocusTarget(ElementRef element, int32_t fallbackPid) {
    auto body = [this, element, fallbackPid]() { return captureOnActor(element, fallbackPid); };
    co_return co_await isolated(body);
}

asio::awaitable<FocusTarget> OutputDeliveryService::captureOnActor(ElementRef element, int32_t fallbackPid) {
    auto& ax = *ports_.accessibility;
    const int32_t pid = co_await ax.processIdentifier(element);
    auto role = co_await ax.stringAttribute(element, "AXRole");
    auto subrole = co_await ax.stringAttribute(element, "AXSubrole");
    auto identifier = co_await ax.stringAttribute(element, axIdentifierAttribute);
    auto value = co_await ax.stringAttribute(element, "AXValue");
    auto range = co_await ax.selectedTextRange(element);
    auto title = co_await ax.stringAttribute(element, "AXTitle");
    auto description = co_await ax.stringAttribute(element, "AXDescription");

    const int32_t effectivePid = pid >= 1 ? pid : fallbackPid;
    std::optional<RunningApplication> app;
    if (effectivePid >= 1) app = ports_.workspace->runningApplication(effectivePid);
    FocusTarget target;
    target.element = element;
    target.signature = FocusSignature{pid, role, subrole, identifier};
    target.pid = effectivePid;
    target.currentValue = std::move(value);
    target.selectedRange = range;
    target.prefersTerminalPaste = isTerminalApplication(app, role, subrole, identifier, title, description);
    co_return target;
}

asio::awaitable<FocusTarget> OutputDeliveryService::processOnlyTarget(int32_t pid) {
    auto workspace = ports_.workspace;
    auto isTerminalProcess = [workspace, pid]() {
        if (pid <= 0) return false;
        auto app = workspace->runningApplication(pid);
        return app && isTerminalApplication(app, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    };
    FocusTarget target;
    target.pid = pid;
    target.prefersTerminalPaste = co_await quill::onMain(isTerminalProcess);
    co_return target;
}

asio::awaitable<std::optional<FocusTarget>> OutputDeliveryService::currentFocusTarget() {
    auto body = [this]() { return currentFocusOnActor(); };
    co_return co_await isolated(body);
}

asio::awaitable<std::optional<FocusTarget>> OutputDeliveryService::currentFocusOnActor() {
    auto& ax = *ports_.accessibility;
    // (Awaited values are named before they are tested: GCC 12 miscompiles some awaits inside conditions.)
    auto focused = co_await ax.systemFocusedElement();
    if (focused) co_return co_await captureOnActor(focused, 0);

    int32_t applicationPid = 0;
    auto app = co_await ax.systemFocusedApplication();
    if (app) {
        applicationPid = app->pid;
        if (app->focusedElement) co_return co_await captureOnActor(app->focusedElement, applicationPid);
    }

    auto workspace = ports_.workspace;
    auto readFrontmost = [workspace]() { return workspace->frontmostApplication(); };
    auto frontmost = co_await quill::onMain(readFrontmost);
    if (frontmost && frontmost->pid >= 1) {
        auto element = co_await ax.focusedElementOfApplication(frontmost->pid);
        if (element) co_return co_await captureOnActor(element, frontmost->pid);
        co_return co_await processOnlyTarget(frontmost->pid);
    }
    if (applicationPid >= 1) co_return co_await processOnlyTarget(applicationPid);
    co_return std::nullopt;
}

asio::awaitable<void> OutputDeliveryService::rememberFocusTarget(quill::UUID sessionID) {
    auto body = [this, sessionID]() -> asio::awaitable<void> {
        auto target = co_await currentFocusOnActor();
        if (!target) {
            rememberedFocusTargets_.erase(sessionID);
            co_return;
        }
        rememberedFocusTargets_[sessionID] =
            RememberedFocusTarget{target->element, target->signature, target->pid, target->prefersTerminalPaste};
    };
    co_await isolated(body);
}

asio::awaitable<void> OutputDeliveryService::forgetFocusTarget(quill::UUID sessionID) {
    co_await isolated([this, sessionID] { rememberedFocusTargets_.erase(sessionID); });
}

asio::awaitable<std::optional<bool>> OutputDeliveryService::focusMatchesRememberedTarget(quill::UUID sessionID) {
    auto body = [this, sessionID]() -> asio::awaitable<std::optional<bool>> {
        auto found = rememberedFocusTargets_.find(sessionID);
        if (found == rememberedFocusTargets_.end()) co_return std::nullopt;
        const RememberedFocusTarget remembered = found->second;
        auto current = co_await currentFocusOnActor();
        if (!current || !current->element) co_return std::nullopt;
        if (remembered.element && sameElement(remembered.element, current->element)) co_return true;
        if (!remembered.signature || !current->signature) co_return std::nullopt;
        co_return *remembered.signature == *current->signature;
    };
    co_return co_await isolated(body);
}

// MARK: Insertion

asio::awaitable<std::optional<LastInsertion>> OutputDeliveryService::lastInsertion() {
    co_return co_await isolated([this] { return lastInsertion_; });
}

asio::awaitable<bool> OutputDeliveryService::isRepeatedInsertion(FocusSignature signature, ElementRef element) {
    auto body = [this, signature, element]() { return repeatedInsertion(signature, element); };
    co_return co_await isolated(body);
}

bool OutputDeliveryService::repeatedInsertion(const FocusSignature& signature, const ElementRef& element) const {
    if (!lastInsertion_) return false;
    const double elapsed =
        std::chrono::duration<double>(ports_.clock->now() - lastInsertion_->insertedAt).count();
    if (!(elapsed <= continuationTimeout)) return false;
    if (sameElement(lastInsertion_->element, element)) return true;
    return lastInsertion_->signature == signature;
}

void OutputDeliveryService::recordInsertion(const FocusTarget& target) {
    lastInsertion_ = LastInsertion{*target.signature, target.element, ports_.clock->now()};
}

asio::awaitable<InsertionResult> OutputDeliveryService::insert(std::optional<FocusTarget> target, std::string text,
                                                               std::optional<std::string> languageCode,
                                                               bool smartPunctuation) {
    auto body = [this, target, text, languageCode, smartPunctuation]() {
        return insertOnActor(target, text, languageCode, smartPunctuation);
    };
    co_return co_await isolated(body);
}

asio::awaitable<InsertionResult> OutputDeliveryService::insertOnActor(std::optional<FocusTarget> target,
                                                                      std::string text,
                                                                      std::optional<std::string> languageCode,
                                                                      bool smartPunctuation) {
    const std::string plain = prepareInsertionText(text, languageCode, smartPunctuation);
    if (!target) co_return InsertionResult{false, plain};
    if (!target->element || !target->signature) {
        bool ok = co_await pasteOnActor(plain, target->pid, std::nullopt, nullptr, target->prefersTerminalPaste);
        co_return InsertionResult{ok, plain};
    }

    const auto& element = target->element;
    std::string prepared;
    if (smartPunctuation) {
        const bool repeated = repeatedInsertion(*target->signature, element);
        auto before = characterBeforeInsertionPoint(
            target->currentValue, target->selectedRange ? target->selectedRange->location : 0,
            !target->selectedRange);
        prepared = prepareInsertionTextInContext(text, repeated, before, languageCode);
    } else {
        prepared = appendTrailingSpaceIfNeeded(text);
    }
    const int32_t pastePid = target->signature->pid;

    if (target->prefersTerminalPaste) {
        const bool pasted = co_await pasteOnActor(prepared, pastePid, std::nullopt, nullptr, true);
        if (pasted) {
            recordInsertion(*target);
            co_return InsertionResult{true, prepared};
        }
    }

    auto& ax = *ports_.accessibility;
    const bool written = co_await ax.setSelectedText(element, prepared);
    deliveryLog().debug([&] {
        return "selected-text write ok=" + std::to_string(written) + " length=" + std::to_string(utf16Length(prepared));
    });

    if (!target->currentValue) {
        if (written) {
            recordInsertion(*target);
            co_return InsertionResult{true, prepared};
        }
        bool ok = co_await pasteOnActor(prepared, pastePid, std::nullopt, element, target->prefersTerminalPaste);
        if (ok) recordInsertion(*target);
        co_return InsertionResult{ok, prepared};
    }

    const std::string& previous = *target->currentValue;
    if (written) {
        bool changed = co_await valueChanged(element, previous);
        for (int i = 0; !changed && i < kLateWriteRereads; ++i) {
            co_await pause(kRereadInterval);
            changed = co_await valueChanged(element, previous);
        }
        if (changed) {
            recordInsertion(*target);
            co_return InsertionResult{true, prepared};
        }
    }

    const TextRange range = target->selectedRange.value_or(TextRange{utf16Length(previous), 0});
    auto spliced = spliceInsertionText(prepared, previous, range.location, range.length);
    const bool accepted = co_await ax.setValue(element, spliced.value);
    if (!accepted) {
        bool ok = co_await pasteOnActor(prepared, pastePid, previous, element, target->prefersTerminalPaste);
        if (ok) recordInsertion(*target);
        co_return InsertionResult{ok, prepared};
    }
    co_await ax.setSelectedTextRange(element, TextRange{spliced.caret, 0});
    recordInsertion(*target);
    co_return InsertionResult{true, prepared};
}

asio::awaitable<bool> OutputDeliveryService::valueChanged(const ElementRef& element, const std::string& previousValue) {
    auto now = co_await ports_.accessibility->stringAttribute(element, "AXValue");
    co_return now && *now != previousValue;
}

// MARK: Clipboard paste

asio::awaitable<void> OutputDeliveryService::pause(std::chrono::nanoseconds duration) {
    // Waits of a paste run to their end even in a cancelled task: the clipboard must be put back.
    try {
        co_await ports_.clock->sleep(duration);
    } catch (const quill::CancellationError&) {
    }
}

asio::awaitable<bool> OutputDeliveryService::pasteViaClipboard(std::string text, int32_t pid,
                                                               std::optional<std::string> previousValue,
                                                               ElementRef element, bool prefersTerminalPaste) {
    auto body = [this, text, pid, previousValue, element, prefersTerminalPaste]() {
        return pasteOnActor(text, pid, previousValue, element, prefersTerminalPaste);
    };
    co_return co_await isolated(body);
}

asio::awaitable<bool> OutputDeliveryService::pasteOnActor(std::string text, int32_t pid,
                                                          std::optional<std::string> previousValue,
                                                          ElementRef element, bool terminal) {
    auto& pasteboard = *ports_.pasteboard;
    auto saved = co_await pasteboard.snapshot();
    const bool written = co_await pasteboard.writeString(text);
    const int64_t expected = co_await pasteboard.changeCount();
    if (!written) {
        deliveryLog().debug([] { return std::string("paste clipboard write failed"); });
        co_await restorePasteboard(std::move(saved), expected);
        co_return false;
    }

    // Never paste into another application: when activation left a different process in front, no
    // shortcut is posted at all.
    bool refused = false;
    if (pid >= 1) {
        auto workspace = ports_.workspace;
        auto activate = [workspace, pid, terminal]() {
            if (workspace->runningApplication(pid)) workspace->activate(pid, terminal);
            auto front = workspace->frontmostApplication();
            return front && front->pid >= 1 && front->pid != pid;
        };
        refused = co_await quill::onMain(activate);
    }
    if (terminal) co_await pause(terminalActivationDelay);

    using enum PasteDispatchMode;
    std::vector<PasteDispatchMode> modes;
    if (terminal) {
        modes = {hidTap, annotatedTap, targetPID};
    } else if (pid >= 1) {
        modes = {targetPID, annotatedTap, hidTap};
    } else {
        modes = {annotatedTap, hidTap};
    }
    const auto attemptWait = terminal ? terminalPasteAttemptDelay : pasteAttemptDelay;
    const auto restoreWait = terminal ? terminalClipboardRestoreDelay : clipboardRestoreDelay;
    const bool canVerify = previousValue && element;

    if (refused) {
        deliveryLog().debug([pid] { return "paste refused: another application is in front target=" + std::to_string(pid); });
        modes.clear();
    }
    for (auto mode : modes) {
        if (mode == targetPID && pid < 1) continue;
        const bool posted = co_await ports_.keyPoster->postPasteShortcut(mode, pid, terminal);
        if (!posted) continue;
        deliveryLog().debug([mode] { return std::string("paste posted mode=") + pasteDispatchModeName(mode); });
        co_await pause(attemptWait);
        bool done = true;
        if (canVerify) done = co_await valueChanged(element, *previousValue);
        // Every path reaches the same window here, so a slow paste must not be repeated by the next one.
        for (auto waited = std::chrono::nanoseconds(0); !done && waited < restoreWait; waited += kRereadInterval) {
            co_await pause(std::min<std::chrono::nanoseconds>(kRereadInterval, restoreWait - waited));
            done = co_await valueChanged(element, *previousValue);
        }
        if (done) {
            co_await pause(restoreWait);
            co_await restorePasteboard(std::move(saved), expected);
            co_return true;
        }
    }
    co_await pause(restoreWait);
    co_await restorePasteboard(std::move(saved), expected);
    co_return false;
}

asio::awaitable<void> OutputDeliveryService::restorePasteboard(std::vector<PasteboardItem> saved,
                                                               int64_t expectedChangeCount) {
    const int64_t count = co_await ports_.pasteboard->changeCount();
    if (count != expectedChangeCount) co_return;
    co_await ports_.pasteboard->replaceContents(std::move(saved));
}

// MARK: Session delivery

asio::awaitable<void> OutputDeliveryService::setDeliveryStatusHandler(DeliveryStatusHandler handler) {
    auto body = [this, handler]() { deliveryStatusHandler_ = handler; };
    co_await isolated(body);
}

asio::awaitable<void> OutputDeliveryService::report(quill::UUID sessionID, std::string status) {
    if (!deliveryStatusHandler_) co_return;
    auto handler = deliveryStatusHandler_;
    co_await handler(sessionID, std::move(status));
}

asio::awaitable<void> OutputDeliveryService::deliver(quill::UUID sessionID, std::string text,
                                                     InsertTargetPreference preference,
                                                     std::optional<std::string> languageCode, bool smartPunctuation) {
    auto body = [this, sessionID, text, preference, languageCode, smartPunctuation]() {
        return deliverOnActor(sessionID, text, preference, languageCode, smartPunctuation);
    };
    co_await isolated(body);
}

asio::awaitable<void> OutputDeliveryService::deliverOnActor(quill::UUID sessionID, std::string text,
                                                            InsertTargetPreference preference,
                                                            std::optional<std::string> languageCode,
                                                            bool smartPunctuation) {
    const std::string prepared = prepareInsertionText(text, languageCode, smartPunctuation);
    auto permissions = ports_.permissionsManager;
    auto readTrust = [permissions]() { return permissions && permissions->currentSnapshot().accessibilityGranted; };
    const bool trusted = co_await quill::onMain(readTrust);

    std::string leftOnClipboard;
    if (!trusted) {
        rememberedFocusTargets_.erase(sessionID);
        leftOnClipboard = prepared;
    } else {
        auto remembered = rememberedFocusTargets_.find(sessionID);
        if (preference == InsertTargetPreference::originalField && remembered != rememberedFocusTargets_.end()) {
            const RememberedFocusTarget entry = remembered->second;
            FocusTarget target{entry.element, entry.signature, entry.pid, std::nullopt, std::nullopt,
                               entry.prefersTerminalPaste};
            if (entry.element) {
                target.currentValue = co_await ports_.accessibility->stringAttribute(entry.element, "AXValue");
                target.selectedRange = co_await ports_.accessibility->selectedTextRange(entry.element);
            }
            auto result = co_await insertOnActor(target, text, languageCode, smartPunctuation);
            if (result.inserted) {
                rememberedFocusTargets_.erase(sessionID);
                co_await report(sessionID, kDeliveryStatusSentToOriginal);
                co_return;
            }
        }
        auto current = co_await currentFocusOnActor();
        auto result = co_await insertOnActor(current, text, languageCode, smartPunctuation);
        rememberedFocusTargets_.erase(sessionID);
        if (result.inserted) {
            co_await report(sessionID, kDeliveryStatusSentToActive);
            co_return;
        }
        leftOnClipboard = result.usedText.empty() ? prepared : result.usedText;
    }
    const bool copied = co_await ports_.pasteboard->writeString(leftOnClipboard);
    co_await report(sessionID, copied ? kDeliveryStatusCopied : kDeliveryStatusInHistory);
}

asio::awaitable<void> OutputDeliveryService::copyToClipboard(std::string text, quill::UUID sessionID) {
    auto body = [this, text, sessionID]() -> asio::awaitable<void> {
        rememberedFocusTargets_.erase(sessionID);
        co_await ports_.pasteboard->writeString(text);
    };
    co_await isolated(body);
}

// MARK: Delivery queue

asio::awaitable<quill::Task<void>> OutputDeliveryService::enqueue(Operation operation) {
    auto body = [this, operation]() {
        std::weak_ptr<OutputDeliveryService> weak = weak_from_this();
        auto previous = deliveryTailTask_;
        auto run = [previous, weak, operation]() -> asio::awaitable<void> {
            if (previous.isValid()) co_await previous.completion();
            const bool cancelled = co_await quill::isCancelled();
            if (cancelled) co_return;
            auto self = weak.lock();
            if (!self) co_return;
            co_await operation(*self);
        };
        deliveryTailTask_ = quill::spawn(run);
        return deliveryTailTask_;
    };
    co_return co_await isolated(body);
}

asio::awaitable<quill::Task<void>> OutputDeliveryService::queueDeliver(quill::UUID sessionID, std::string text,
                                                                      InsertTargetPreference preference,
                                                                      std::optional<std::string> languageCode,
                                                                      bool smartPunctuation) {
    Operation operation = [sessionID, text, preference, languageCode,
                           smartPunctuation](OutputDeliveryService& service) {
        return service.deliver(sessionID, text, preference, languageCode, smartPunctuation);
    };
    co_return co_await enqueue(std::move(operation));
}

asio::awaitable<quill::Task<void>> OutputDeliveryService::queueCopyToClipboard(std::string text,
                                                                              quill::UUID sessionID) {
    Operation operation = [text, sessionID](OutputDeliveryService& service) {
        return service.copyToClipboard(text, sessionID);
    };
    co_return co_await enqueue(std::move(operation));
}

} // namespace quillmere
