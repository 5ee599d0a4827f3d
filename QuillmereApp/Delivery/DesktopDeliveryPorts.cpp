#include "QuillmereApp/Delivery/DesktopDeliveryPorts.hpp"

#include <mutex>

#include "Platform/Desktop/AtspiClient.hpp"

namespace quillmere {

namespace {

using quill::desktop::AtspiClient;
using quill::desktop::AtspiHandle;

// An AT-SPI object with its description, read once: role, name and ids do not change while a focus
// target is used, its text does and is read each time.
class AtspiElement final : public AccessibilityElement {
public:
    explicit AtspiElement(AtspiHandle handle) : handle(std::move(handle)) {}
    bool isSameElement(const AccessibilityElement& other) const override {
        auto* o = dynamic_cast<const AtspiElement*>(&other);
        return o && handle->sameObject(*o->handle);
    }
    AtspiHandle handle;
    mutable std::mutex mutex;
    mutable std::optional<quill::desktop::AtspiDescription> description;
};

ElementRef wrap(AtspiHandle handle) { return handle ? std::make_shared<AtspiElement>(std::move(handle)) : nullptr; }

const AtspiElement& atspi(const ElementRef& element) { return static_cast<const AtspiElement&>(*element); }

asio::awaitable<quill::desktop::AtspiDescription> describe(const AtspiElement& element) {
    {
        std::lock_guard lock(element.mutex);
        if (element.description) co_return *element.description;
    }
    auto description = co_await AtspiClient::shared().describe(element.handle);
    std::lock_guard lock(element.mutex);
    element.description = description;
    co_return description;
}

std::optional<RunningApplication> running(const std::optional<quill::desktop::X11Application>& app) {
    if (!app) return std::nullopt;
    return RunningApplication{app->pid, app->identifier, app->name, app->windowClass};
}

} // namespace

asio::awaitable<ElementRef> AtspiAccessibilityPort::systemFocusedElement() {
    auto focused = co_await AtspiClient::shared().focusedObject();
    co_return wrap(std::move(focused));
}

asio::awaitable<std::optional<AccessibilityPort::FocusedApplication>> AtspiAccessibilityPort::systemFocusedApplication() {
    auto active = co_await AtspiClient::shared().activeApplication();
    if (!active) co_return std::nullopt;
    co_return FocusedApplication{active->pid, wrap(active->focused)};
}

asio::awaitable<ElementRef> AtspiAccessibilityPort::focusedElementOfApplication(int32_t pid) {
    auto focused = co_await AtspiClient::shared().focusedObjectOfProcess(pid);
    co_return wrap(std::move(focused));
}

asio::awaitable<int32_t> AtspiAccessibilityPort::processIdentifier(ElementRef element) {
    auto description = co_await describe(atspi(element));
    co_return description.pid;
}

asio::awaitable<std::optional<std::string>> AtspiAccessibilityPort::stringAttribute(ElementRef element,
                                                                                     std::string name) {
    const auto& e = atspi(element);
    if (name == "AXValue") co_return co_await AtspiClient::shared().editableText(e.handle);
    auto d = co_await describe(e);
    if (name == "AXRole") co_return d.roleName;
    if (name == "AXSubrole") co_return d.xmlRoles;
    if (name == "AXIdentifier") co_return d.accessibleId;
    if (name == "AXTitle") co_return d.name;
    if (name == "AXDescription") co_return d.description;
    co_return std::nullopt;
}

asio::awaitable<std::optional<TextRange>> AtspiAccessibilityPort::selectedTextRange(ElementRef element) {
    auto range = co_await AtspiClient::shared().selection(atspi(element).handle);
    if (!range) co_return std::nullopt;
    co_return TextRange{range->start, range->end - range->start};
}

asio::awaitable<bool> AtspiAccessibilityPort::setSelectedText(ElementRef element, std::string text) {
    co_return co_await AtspiClient::shared().replaceSelection(atspi(element).handle, std::move(text));
}

asio::awaitable<bool> AtspiAccessibilityPort::setValue(ElementRef element, std::string value) {
    co_return co_await AtspiClient::shared().setTextContents(atspi(element).handle, std::move(value));
}

asio::awaitable<bool> AtspiAccessibilityPort::setSelectedTextRange(ElementRef element, TextRange range) {
    co_return co_await AtspiClient::shared().setCaret(atspi(element).handle, range.location);
}

std::optional<RunningApplication> X11WorkspacePort::frontmostApplication() {
    return session_ ? running(session_->activeApplication()) : std::nullopt;
}

std::optional<RunningApplication> X11WorkspacePort::runningApplication(int32_t pid) {
    return session_ ? running(session_->application(pid)) : std::nullopt;
}

bool X11WorkspacePort::activate(int32_t pid, bool ignoringOtherApps) {
    return session_ && session_->activate(pid, ignoringOtherApps);
}

asio::awaitable<bool> DesktopKeyPoster::postPasteShortcut(PasteDispatchMode mode, int32_t pid, bool terminal) {
    if (!session_ || !session_->hasXTest()) co_return false;
    switch (mode) {
    case PasteDispatchMode::targetPID: {
        auto front = session_->activeApplication();
        if (!front || front->pid != pid) co_return false;
        co_return session_->postPasteShortcut(terminal);
    }
    case PasteDispatchMode::annotatedTap: co_return session_->postPasteShortcut(terminal);
    case PasteDispatchMode::hidTap: co_return false;
    }
    co_return false;
}

asio::awaitable<void> AccessibilityBusStatus::refresh() {
    enabled_ = co_await AtspiClient::shared().accessibilityEnabled();
}

PermissionsSnapshot AccessibilityBusStatus::currentSnapshot() {
    PermissionsSnapshot snapshot;
    snapshot.accessibilityGranted = enabled_;
    return snapshot;
}

} // namespace quillmere
