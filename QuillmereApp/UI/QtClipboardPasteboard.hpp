#pragma once
#include <atomic>

#include "QuillmereApp/Delivery/DeliveryPorts.hpp"

class QObject;

namespace quillmere {

// The system clipboard through QClipboard, used on the GUI thread only (every call hops there).
// The change count rises with every change Qt reports (our writes and other owners'), so a restore
// never overwrites what someone else put there meanwhile. On X11 the clipboard lives in its owner:
// after a restore this process serves the saved contents.
class QtClipboardPasteboard final : public PasteboardPort {
public:
    // Call on the GUI thread after the QGuiApplication exists.
    QtClipboardPasteboard();
    ~QtClipboardPasteboard() override;

    asio::awaitable<std::vector<PasteboardItem>> snapshot() override;
    asio::awaitable<bool> writeString(std::string text) override;
    asio::awaitable<int64_t> changeCount() override;
    asio::awaitable<void> replaceContents(std::vector<PasteboardItem> items) override;

private:
    std::shared_ptr<std::atomic<int64_t>> changes_ = std::make_shared<std::atomic<int64_t>>(0);
    QObject* watcher_; // receives the clipboard's signals; lives on the GUI thread
};

} // namespace quillmere
