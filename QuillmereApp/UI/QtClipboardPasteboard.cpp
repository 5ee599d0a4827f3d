#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "Platform/Concurrency.hpp"

namespace quillmere {

namespace {

// X11 selection bookkeeping targets that Qt lists among the formats; they are no content.
bool isMetaTarget(const QString& format) {
    return format == "TARGETS" || format == "MULTIPLE" || format == "TIMESTAMP" || format == "SAVE_TARGETS";
}

} // namespace

QtClipboardPasteboard::QtClipboardPasteboard() : watcher_(new QObject()) {
    auto changes = changes_;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, watcher_, [changes] { ++*changes; });
}

QtClipboardPasteboard::~QtClipboardPasteboard() { watcher_->deleteLater(); }

asio::awaitable<std::vector<PasteboardItem>> QtClipboardPasteboard::snapshot() {
    co_return co_await quill::onMain([] {
        std::vector<PasteboardItem> items;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data) return items;
        PasteboardItem item;
        for (const QString& format : data->formats()) {
            if (isMetaTarget(format)) continue;
            QByteArray bytes = data->data(format);
            if (bytes.isNull()) continue;
            item.emplace_back(format.toStdString(), std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        }
        if (!item.empty()) items.push_back(std::move(item));
        return items;
    });
}

asio::awaitable<bool> QtClipboardPasteboard::writeString(std::string text) {
    auto write = [text]() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
        return clipboard->ownsClipboard();
    };
    co_return co_await quill::onMain(write);
}

asio::awaitable<int64_t> QtClipboardPasteboard::changeCount() {
    // Read on the GUI thread, after the clipboard signals delivered so far.
    auto changes = changes_;
    auto read = [changes]() { return changes->load(); };
    co_return co_await quill::onMain(read);
}

asio::awaitable<void> QtClipboardPasteboard::replaceContents(std::vector<PasteboardItem> items) {
    auto restore = [items]() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (items.empty()) {
            clipboard->clear(QClipboard::Clipboard);
            return;
        }
        auto* data = new QMimeData();
        for (const auto& [format, bytes] : items.front())
            data->setData(QString::fromStdString(format), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        clipboard->setMimeData(data, QClipboard::Clipboard);
    };
    co_await quill::onMain(restore);
}

} // namespace quillmere
