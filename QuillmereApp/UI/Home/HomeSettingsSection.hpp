#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Foundation/Calendar.hpp"
#include "QuillmereApp/Pages/Home/HomePageModel.hpp"
#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"
#include "QuillmereApp/UI/Kit/QMAnimation.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

class QBoxLayout;
class QVBoxLayout;

namespace quillmere {
class AppStore;
}

namespace quillmere::ui {

class QMText;
class QMKeycapLabel;
class QMLevelMeter;

// What the home page needs besides the store and the settings window's state.
struct HomePageEnvironment {
    SettingsNotificationPoster post;
    // Brings the application forward (the settings window's top level by default).
    std::function<void()> activate;
    std::function<quill::Calendar()> calendar = [] { return quill::Calendar::current(); };
};

// The rounded card every hero form sits in: radius 14, surface fill, border and the kit's shadow. An
// optional trailing panel is filled in the muted surface colour, cut along the card's corners.
class HomeHeroCard final : public QWidget {
    Q_OBJECT
public:
    explicit HomeHeroCard(QWidget* parent = nullptr);
    void setPanel(QWidget* panel) { panel_ = panel; update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QWidget> panel_;
};

// "Hold <key> anywhere to dictate." on one row when it fits, else the last words on a second row.
class HomeShortcutLine final : public QWidget {
    Q_OBJECT
public:
    HomeShortcutLine(const QString& key, QWidget* parent = nullptr);
    bool isOneRow() const { return oneRow_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    bool fits(int width) const;
    QMText* hold_;
    QMKeycapLabel* key_;
    QMText* anywhere_;
    bool oneRow_ = true;
};

// One requirement of the setup form: title (with a check once done), detail and its button.
class HomeSetupStepCard final : public QWidget {
    Q_OBJECT
public:
    HomeSetupStepCard(const home::SetupStep& step, std::function<void()> action, QWidget* parent = nullptr);
    bool isDone() const { return done_; }
    QMText* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool done_;
    QMText* title_;
};

// The microphone or waveform in its tinted circle; pulses while recording when animations are on.
class HomeLiveIcon final : public QWidget {
    Q_OBJECT
public:
    explicit HomeLiveIcon(bool recording, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {56, 56}; }
    bool isPulsing() const { return pulse_ != nullptr; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool recording_;
    QObject* pulse_ = nullptr;
    double opacity_ = 1.0;
};

// One day of the activity chart: word count, bar and day label; one accessibility element.
class HomeActivityColumn final : public QWidget {
    Q_OBJECT
public:
    HomeActivityColumn(const DashboardMomentumStats::DayPoint& point, double barHeight, QWidget* parent = nullptr);
    double barHeight() const { return barHeight_; }
    bool isToday() const { return today_; }
    // Where the bar is drawn, in the column's coordinates.
    QRectF barRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString count_;
    QString day_;
    double barHeight_;
    bool today_;
};

// The two cards under the statistics: side by side when the width allows, else stacked.
class HomeCardRow final : public QWidget {
    Q_OBJECT
public:
    HomeCardRow(QWidget* recent, QWidget* activity, QWidget* parent = nullptr);
    bool isSideBySide() const { return sideBySide_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange(bool sideBySide);
    QBoxLayout* layout_;
    QWidget* recent_;
    QWidget* activity_;
    bool sideBySide_ = true;
};

// The settings window's Home page: status hero, momentum statistics, recent transcripts and activity.
class HomeSettingsSection final : public QWidget {
    Q_OBJECT
public:
    HomeSettingsSection(std::shared_ptr<AppStore> store, SettingsRootModel& root, HomePageEnvironment environment,
                        QWidget* parent = nullptr);
    ~HomeSettingsSection() override;

    home::HeroMode heroMode() const;
    DashboardMomentumStats momentumStats() const;
    void openHistory();
    // The refresh started when the page was shown, while it runs.
    const std::optional<quill::Task<void>>& refreshTask() const { return refreshTask_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    enum Part { hero = 1, momentum = 2, cards = 4 };
    void scheduleRebuild(int parts);
    void rebuild();
    // fadeMs > 0: the replaced part fades out over that time (when animations are on).
    void replace(QPointer<QWidget>& slot, QWidget* widget, int index, int fadeMs = 0);
    QWidget* makeHero();
    QWidget* makeReadyHero(HomeHeroCard* card);
    QWidget* makeLiveHero();
    QWidget* makeSetupHero();
    QWidget* makeMomentum(const DashboardMomentumStats& stats);
    QWidget* makeCards(const DashboardMomentumStats& stats);
    QWidget* makeRecent();
    QWidget* makeActivity(const DashboardMomentumStats& stats);
    void openSetupGuide();

    std::shared_ptr<AppStore> store_;
    SettingsRootModel& root_;
    HomePageEnvironment environment_;
    QVBoxLayout* layout_;
    QPointer<QWidget> hero_, momentum_, cards_;
    QPointer<QMLevelMeter> levelMeter_;
    int pending_ = 0;
    AppFlowState shownFlow_ = AppFlowState::idle;
    DashboardStatisticsRange shownRange_ = DashboardStatisticsRange::sevenDays;
    std::optional<quill::Task<void>> refreshTask_;
    std::vector<std::function<void()>> unsubscribe_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quillmere::ui
