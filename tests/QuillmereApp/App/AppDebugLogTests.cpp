#include <gtest/gtest.h>

#include "QuillmereApp/App/AppDebugLog.hpp"

using quillmere::AppDebugLog;

namespace {
class Capture {
public:
    explicit Capture(quill::LogType minimum) : saved_(quill::UnifiedLog::minimumEnabledType()) {
        quill::UnifiedLog::setMinimumEnabledType(minimum);
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& r) { entries.push_back(r); });
    }
    ~Capture() {
        quill::UnifiedLog::setSinkForTesting({});
        quill::UnifiedLog::setMinimumEnabledType(saved_);
    }
    std::vector<quill::LogRecord> entries;

private:
    quill::LogType saved_;
};
} // namespace

TEST(AppDebugLog, DisabledDebugNeverBuildsTheMessage) {
    Capture capture(quill::LogType::info);
    bool built = false;
    AppDebugLog::session().debug([&] {
        built = true;
        return std::string("stop requested session=1");
    });
    EXPECT_FALSE(built);
    EXPECT_TRUE(capture.entries.empty());
}

TEST(AppDebugLog, EnabledDebugWritesOnePrivateLine) {
    Capture capture(quill::LogType::debug);
    AppDebugLog::brookPrewarm().debug([] { return std::string("prewarm skipped trigger=launch reason=no-installed-profile-models"); });
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].subsystem, "com.larkwell.quillmere");
    EXPECT_EQ(capture.entries[0].category, "brook-prewarm");
    EXPECT_EQ(capture.entries[0].type, quill::LogType::debug);
    EXPECT_TRUE(capture.entries[0].isPrivate);
}

TEST(AppDebugLog, ChannelsAndCategories) {
    EXPECT_NE(&AppDebugLog::historyStore(), &AppDebugLog::historyLoading()) << "separate channels";
    for (const auto* log : {&AppDebugLog::historyStore(), &AppDebugLog::historyLoading(), &AppDebugLog::historySearchIndex()}) {
        EXPECT_EQ(log->log().category(), "history");
    }
    EXPECT_EQ(AppDebugLog::config().log().category(), "config");
    EXPECT_EQ(AppDebugLog::realtime().log().category(), "realtime");
    EXPECT_EQ(AppDebugLog::realtimeCapture().log().category(), "realtime-capture");
    EXPECT_EQ(&AppDebugLog::config(), &AppDebugLog::config()) << "one process-wide channel per owner";
}
