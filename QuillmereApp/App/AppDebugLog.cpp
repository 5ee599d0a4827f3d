#include "QuillmereApp/App/AppDebugLog.hpp"

namespace quillmere {

// Function-local statics give the one-time, thread-safe initialisation each channel needs.
const AppDebugLog& AppDebugLog::config() { static const AppDebugLog log("config"); return log; }
const AppDebugLog& AppDebugLog::realtime() { static const AppDebugLog log("realtime"); return log; }
const AppDebugLog& AppDebugLog::realtimeCapture() { static const AppDebugLog log("realtime-capture"); return log; }
const AppDebugLog& AppDebugLog::session() { static const AppDebugLog log("session"); return log; }
const AppDebugLog& AppDebugLog::pipeline() { static const AppDebugLog log("pipeline"); return log; }
const AppDebugLog& AppDebugLog::brookPrewarm() { static const AppDebugLog log("brook-prewarm"); return log; }
const AppDebugLog& AppDebugLog::hotkeys() { static const AppDebugLog log("hotkeys"); return log; }
const AppDebugLog& AppDebugLog::historyLoading() { static const AppDebugLog log("history"); return log; }
const AppDebugLog& AppDebugLog::historySearchIndex() { static const AppDebugLog log("history"); return log; }
const AppDebugLog& AppDebugLog::historyStore() { static const AppDebugLog log("history"); return log; }

} // namespace quillmere
