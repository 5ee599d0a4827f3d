#pragma once
// Fakes of the desktop for the delivery service's logic: an accessibility tree of plain fields, a
// workspace, a clipboard with a change count and a key poster whose paste lands in the focused field.
// Every call is written to one log with the virtual time in milliseconds.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Delivery/InsertionText.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"

namespace quillmere::testing {

struct CallLog {
    explicit CallLog(quill::VirtualClock& clock) : clock(clock), start(clock.now()) {}
    void add(const std::string& entry) {
        std::lock_guard lock(mutex);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
        entries.push_back(std::to_string(ms) + " " + entry);
    }
    // Hands back the entries so far; later entries count their time from now.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        start = clock.now();
        return std::exchange(entries, {});
    }
    std::vector<std::string> matching(const std::string& prefix) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& e : entries)
            if (e.find(prefix) != std::string::npos) out.push_back(e);
        return out;
    }
    quill::VirtualClock& clock;
    quill::Clock::Instant start;
    std::mutex mutex;
    std::vector<std::string> entries;
};

struct FakeElement final : AccessibilityElement {
    explicit FakeElement(std::string id) : id(std::move(id)) {}
    bool isSameElement(const AccessibilityElement& other) const override {
        auto* o = dynamic_cast<const FakeElement*>(&other);
        return o && o->id == id;
    }
    std::string id;
};

enum class SelectedTextWrite { apply, ignore, refuse, applyAfterReads };

struct FakeField {
    int32_t pid = 0;
    std::optional<std::string> role = "AXTextField", subrole, identifier, title, description;
    std::optional<std::string> value;
    std::optional<TextRange> selection;
    SelectedTextWrite selectedTextWrite = SelectedTextWrite::apply;
    int readsBeforeApply = 0; // applyAfterReads: value reads that still show the old value
    bool acceptsValue = true;
    std::optional<std::string> pendingValue;
};

class FakeAccessibility final : public AccessibilityPort {
public:
    explicit FakeAccessibility(CallLog& log) : log_(log) {}

    std::map<std::string, FakeField> fields;
    std::optional<std::string> systemFocus;
    std::optional<std::pair<int32_t, std::optional<std::string>>> focusedApplication;
    std::map<int32_t, std::string> applicationFocus;

    static ElementRef ref(const std::string& id) { return std::make_shared<FakeElement>(id); }

    FakeField& field(const std::string& id) { return fields.at(id); }

    asio::awaitable<ElementRef> systemFocusedElement() override {
        co_return systemFocus ? ref(*systemFocus) : nullptr;
    }
    asio::awaitable<std::optional<FocusedApplication>> systemFocusedApplication() override {
        if (!focusedApplication) co_return std::nullopt;
        co_return FocusedApplication{focusedApplication->first,
                                     focusedApplication->second ? ref(*focusedApplication->second) : nullptr};
    }
    asio::awaitable<ElementRef> focusedElementOfApplication(int32_t pid) override {
        auto found = applicationFocus.find(pid);
        co_return found == applicationFocus.end() ? nullptr : ref(found->second);
    }
    asio::awaitable<int32_t> processIdentifier(ElementRef element) override { co_return of(element).pid; }
    asio::awaitable<std::optional<std::string>> stringAttribute(ElementRef element, std::string name) override {
        auto& f = of(element);
        if (name == "AXValue") {
            log_.add("read " + id(element));
            if (f.pendingValue && f.readsBeforeApply-- <= 0) f.value = std::exchange(f.pendingValue, std::nullopt);
            co_return f.value;
        }
        if (name == "AXRole") co_return f.role;
        if (name == "AXSubrole") co_return f.subrole;
        if (name == "AXIdentifier") co_return f.identifier;
        if (name == "AXTitle") co_return f.title;
        if (name == "AXDescription") co_return f.description;
        co_return std::nullopt;
    }
    asio::awaitable<std::optional<TextRange>> selectedTextRange(ElementRef element) override {
        co_return of(element).selection;
    }
    asio::awaitable<bool> setSelectedText(ElementRef element, std::string text) override {
        log_.add("setSelectedText " + id(element) + " \"" + text + "\"");
        auto& f = of(element);
        switch (f.selectedTextWrite) {
        case SelectedTextWrite::refuse: co_return false;
        case SelectedTextWrite::ignore: co_return true;
        case SelectedTextWrite::apply: typeInto(f, text); co_return true;
        case SelectedTextWrite::applyAfterReads: {
            auto current = f.value;
            typeInto(f, text);
            f.pendingValue = std::exchange(f.value, current);
            co_return true;
        }
        }
        co_return false;
    }
    asio::awaitable<bool> setValue(ElementRef element, std::string value) override {
        log_.add("setValue " + id(element) + " \"" + value + "\"");
        auto& f = of(element);
        if (!f.acceptsValue) co_return false;
        f.value = value;
        co_return true;
    }
    asio::awaitable<bool> setSelectedTextRange(ElementRef element, TextRange range) override {
        log_.add("setCaret " + id(element) + " " + std::to_string(range.location));
        of(element).selection = range;
        co_return true;
    }

    // What a paste or typing does to a field: replace the selection, move the caret behind.
    static void typeInto(FakeField& f, const std::string& text) {
        auto value = f.value.value_or("");
        auto range = f.selection.value_or(TextRange{utf16Length(value), 0});
        auto spliced = spliceInsertionText(text, value, range.location, range.length);
        f.value = spliced.value;
        f.selection = TextRange{spliced.caret, 0};
    }

private:
    static std::string id(const ElementRef& e) { return static_cast<const FakeElement&>(*e).id; }
    FakeField& of(const ElementRef& e) { return fields.at(id(e)); }
    CallLog& log_;
};

class FakeWorkspace final : public WorkspacePort {
public:
    explicit FakeWorkspace(CallLog& log) : log_(log) {}
    std::map<int32_t, RunningApplication> applications;
    std::optional<int32_t> frontmost;
    bool activationRefused = false;

    std::optional<RunningApplication> frontmostApplication() override {
        std::lock_guard lock(mutex_);
        if (!frontmost) return std::nullopt;
        auto found = applications.find(*frontmost);
        if (found == applications.end()) return RunningApplication{*frontmost};
        return found->second;
    }
    std::optional<RunningApplication> runningApplication(int32_t pid) override {
        std::lock_guard lock(mutex_);
        lookups.push_back(pid);
        auto found = applications.find(pid);
        if (found == applications.end()) return std::nullopt;
        return found->second;
    }
    bool activate(int32_t pid, bool ignoringOtherApps) override {
        log_.add("activate " + std::to_string(pid) + (ignoringOtherApps ? " ignoringOtherApps" : ""));
        std::lock_guard lock(mutex_);
        if (!activationRefused) frontmost = pid;
        return !activationRefused;
    }
    std::vector<int32_t> lookups;

private:
    std::mutex mutex_;
    CallLog& log_;
};

class FakePasteboard final : public PasteboardPort {
public:
    explicit FakePasteboard(CallLog& log) : log_(log) {}
    std::vector<PasteboardItem> items;
    int64_t count = 0;
    bool writesFail = false;

    std::string plainText() const {
        for (auto& item : items)
            for (auto& [type, data] : item)
                if (type == "text/plain") return data;
        return {};
    }
    // Another application takes the clipboard.
    void writeFromElsewhere(std::string text) {
        items = {{{"text/plain", std::move(text)}}};
        ++count;
    }

    asio::awaitable<std::vector<PasteboardItem>> snapshot() override { co_return items; }
    asio::awaitable<bool> writeString(std::string text) override {
        log_.add("clipboard write \"" + text + "\"");
        ++count;
        if (writesFail) co_return false;
        items = {{{"text/plain", text}}};
        co_return true;
    }
    asio::awaitable<int64_t> changeCount() override { co_return count; }
    asio::awaitable<void> replaceContents(std::vector<PasteboardItem> saved) override {
        log_.add("restore items=" + std::to_string(saved.size()));
        items = std::move(saved);
        ++count;
        co_return;
    }

private:
    CallLog& log_;
};

class FakeKeyPoster final : public KeyPosterPort {
public:
    FakeKeyPoster(CallLog& log, FakeAccessibility& ax, FakePasteboard& pasteboard)
        : log_(log), ax_(ax), pasteboard_(pasteboard) {}
    std::set<PasteDispatchMode> unavailable;
    std::optional<std::string> pasteLandsIn; // the field that a posted shortcut pastes into
    std::function<void()> onPost;

    asio::awaitable<bool> postPasteShortcut(PasteDispatchMode mode, int32_t pid, bool terminal) override {
        if (unavailable.count(mode)) co_return false;
        log_.add(std::string("post ") + pasteDispatchModeName(mode) + " pid=" + std::to_string(pid) +
                 (terminal ? " ctrl+shift+v" : " ctrl+v"));
        if (onPost) onPost();
        if (pasteLandsIn) FakeAccessibility::typeInto(ax_.field(*pasteLandsIn), pasteboard_.plainText());
        co_return true;
    }

private:
    CallLog& log_;
    FakeAccessibility& ax_;
    FakePasteboard& pasteboard_;
};

class FakePermissions final : public PermissionsSnapshotSource {
public:
    std::atomic<bool> accessibility{true};
    PermissionsSnapshot currentSnapshot() override {
        PermissionsSnapshot snapshot;
        snapshot.accessibilityGranted = accessibility;
        return snapshot;
    }
};

} // namespace quillmere::testing
