#include "QuillmereApp/UI/QtMainDispatcher.hpp"

#include <memory>

#include <QCoreApplication>
#include <QMetaObject>

namespace quillmere {

void QtMainDispatcher::post(quill::UniqueFunction<void()> work) {
    // Qt copies the functor it queues; the work itself is move-only.
    auto shared = std::make_shared<quill::UniqueFunction<void()>>(std::move(work));
    QMetaObject::invokeMethod(QCoreApplication::instance(), [shared] { (*shared)(); }, Qt::QueuedConnection);
}

} // namespace quillmere
