#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency.hpp"
#include "Platform/Desktop/TextOffsets.hpp"

// The accessibility tree of other applications over AT-SPI 2. libatspi is not thread-safe and blocks
// on D-Bus, so every call runs on one dedicated thread with its own GLib main context, which also
// receives the focus events; coroutines await the results from there.
namespace quill::desktop {

// One accessible object of another application. Equal objects have the same bus name and path.
class AtspiNode {
public:
    ~AtspiNode();
    const std::string& busName() const { return busName_; }
    const std::string& path() const { return path_; }
    bool sameObject(const AtspiNode& other) const { return busName_ == other.busName_ && path_ == other.path_; }
    void* native() const { return accessible_; } // the AtspiAccessible, for the client's thread only

private:
    friend class AtspiClient;
    AtspiNode(void* accessible, std::string busName, std::string path);
    void* accessible_; // AtspiAccessible*, owned; released on the AT-SPI thread
    std::string busName_;
    std::string path_;
};
using AtspiHandle = std::shared_ptr<const AtspiNode>;

struct AtspiDescription {
    int32_t pid = 0; // 0 when unknown
    std::optional<std::string> roleName;
    std::optional<std::string> xmlRoles;
    std::optional<std::string> accessibleId;
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// A text range in UTF-16 units of the object's text.
struct AtspiTextRange {
    int64_t start = 0;
    int64_t end = 0;
};

// A rectangle in screen pixels, top-left origin.
struct AtspiBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

class AtspiClient {
public:
    // The process's client; its thread starts on first use and connects to the session's AT-SPI bus.
    static AtspiClient& shared();

    // The object with the keyboard focus: the last focus event's source while it still holds the
    // focused state, else the focused object under an active window. Null when none.
    asio::awaitable<AtspiHandle> focusedObject();
    // The application owning an active window (its pid) with its focused object, if any.
    struct ActiveApplication {
        int32_t pid = 0;
        AtspiHandle focused;
        std::optional<std::string> applicationName; // the toolkit's application name (Qt's, GTK's program name)
        std::optional<std::string> frameName;       // the active frame's title
    };
    asio::awaitable<std::optional<ActiveApplication>> activeApplication();
    // The focused object inside the application of a process.
    asio::awaitable<AtspiHandle> focusedObjectOfProcess(int32_t pid);

    asio::awaitable<AtspiDescription> describe(AtspiHandle object);
    asio::awaitable<int32_t> processId(AtspiHandle object);
    // The whole text of an object in the editable state; none otherwise.
    asio::awaitable<std::optional<std::string>> editableText(AtspiHandle object);
    // The first selection, else the caret as an empty range.
    asio::awaitable<std::optional<AtspiTextRange>> selection(AtspiHandle object);

    // Deletes the selection (if any) and inserts at its start; true only when both succeed.
    // The bounds of the first selection, else of the character at the caret (the caret placed after the
    // last character at the end of the text), in screen coordinates; none without text or an answer.
    asio::awaitable<std::optional<AtspiBounds>> caretBounds(AtspiHandle object);
    asio::awaitable<bool> replaceSelection(AtspiHandle object, std::string text);
    asio::awaitable<bool> setTextContents(AtspiHandle object, std::string text);
    asio::awaitable<bool> setCaret(AtspiHandle object, int64_t utf16Offset);

    // The bus's "IsEnabled" status: whether assistive technologies may use the desktop.
    asio::awaitable<bool> accessibilityEnabled();

    // Runs plain work on the AT-SPI thread (internal; public for the implementation's helpers).
    void post(UniqueFunction<void()> work);

    template <typename F>
    asio::awaitable<std::invoke_result_t<F&>> run(F fn) {
        using R = std::invoke_result_t<F&>;
        auto done = OneShot::make();
        auto result = std::make_shared<std::optional<R>>();
        post([fn = std::move(fn), result, done]() mutable {
            result->emplace(fn());
            done->wake();
        });
        co_await done->waitIgnoringCancellation();
        co_return std::move(**result);
    }

    AtspiClient(const AtspiClient&) = delete;
    AtspiClient& operator=(const AtspiClient&) = delete;

private:
    AtspiClient();
    ~AtspiClient();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quill::desktop
