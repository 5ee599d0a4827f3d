#pragma once
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "QuillmereApp/Pages/Diagnostics/DiagnosticsPageModel.hpp"
#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"

class QVBoxLayout;

namespace quillmere {
class AppStore;
}

namespace quillmere::ui {

// The drawing area of the level graph: thresholds, speech bands and the level line.
class AudioProcessingLevelPlot final : public QWidget {
    Q_OBJECT
public:
    AudioProcessingLevelPlot(AudioProcessingDiagnosticsSnapshot snapshot,
                             std::vector<AudioProcessingDiagnosticsSnapshot> history, QWidget* parent = nullptr);
    diagnostics::GraphGeometry geometry() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AudioProcessingDiagnosticsSnapshot snapshot_;
    std::vector<AudioProcessingDiagnosticsSnapshot> history_;
};

// The "Audio Processing" card's content: the 112-high level graph and the ten labelled values.
class AudioProcessingDiagnosticsView final : public QWidget {
    Q_OBJECT
public:
    AudioProcessingDiagnosticsView(const AudioProcessingDiagnosticsSnapshot& snapshot,
                                   const std::vector<AudioProcessingDiagnosticsSnapshot>& history,
                                   QWidget* parent = nullptr);
    AudioProcessingLevelPlot* plot() const { return plot_; }

private:
    AudioProcessingLevelPlot* plot_;
};

// The advanced diagnostics page: setup snapshot, runtime state with maintenance buttons, audio internals.
class AdvancedDiagnosticsSection final : public QWidget {
    Q_OBJECT
public:
    AdvancedDiagnosticsSection(std::shared_ptr<AppStore> store, SettingsNotificationPoster post,
                               std::function<void()> activate = {}, QWidget* parent = nullptr);
    ~AdvancedDiagnosticsSection() override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* rowsCard(const QString& title, const QString& description, const std::vector<diagnostics::Row>& rows);
    QWidget* accessory(const diagnostics::Row& row);

    std::shared_ptr<AppStore> store_;
    SettingsNotificationPoster post_;
    std::function<void()> activate_;
    QVBoxLayout* layout_;
    bool pending_ = false;
    std::vector<std::function<void()>> unsubscribe_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillmere::ui
