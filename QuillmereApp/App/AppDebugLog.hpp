#pragma once
#include <string>
#include <utility>

#include "Platform/Log/UnifiedLog.hpp"

namespace quillmere {

inline constexpr const char* kAppLogSubsystem = "com.larkwell.quillmere";

// One debug channel of the application. Lines are private key=value debug entries; the message is
// built only when the category's debug level is enabled.
class AppDebugLog {
public:
    explicit AppDebugLog(std::string category) : log_(kAppLogSubsystem, std::move(category)) {}

    const quill::UnifiedLog& log() const { return log_; }

    template <typename MessageFn>
    void debug(MessageFn&& message) const {
        if (!log_.isEnabled(quill::LogType::debug)) return;
        log_.write(quill::LogType::debug, std::forward<MessageFn>(message)(), /*isPrivate=*/true);
    }

    // The process-wide channels, made on first use.
    static const AppDebugLog& config();
    static const AppDebugLog& realtime();
    static const AppDebugLog& realtimeCapture();
    static const AppDebugLog& session();
    // The post-processing pipeline and its chat-completion client: steps and statuses, never texts or keys.
    static const AppDebugLog& pipeline();
    static const AppDebugLog& brookPrewarm();
    static const AppDebugLog& hotkeys();
    // Three owners write to "history": the controller's loading, the search index and the history store.
    static const AppDebugLog& historyLoading();
    static const AppDebugLog& historySearchIndex();
    static const AppDebugLog& historyStore();

private:
    quill::UnifiedLog log_;
};

} // namespace quillmere
