#pragma once
#include "Platform/Concurrency/Executors.hpp"

namespace quillmere {

// The application's main dispatcher: work posted from any thread runs on the Qt GUI thread's event
// loop. Create it after the QGuiApplication and install it with quill::setMainDispatcher.
class QtMainDispatcher final : public quill::MainDispatcher {
public:
    void post(quill::UniqueFunction<void()> work) override;
};

} // namespace quillmere
