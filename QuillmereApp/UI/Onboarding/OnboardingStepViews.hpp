#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "QuillmereApp/App/LanguagePicker.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Models/ModelRecommendationService.hpp"
#include "QuillmereApp/Pages/Onboarding/OnboardingModel.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere {
class HotkeyRecorderButton;
}

namespace quillmere::ui {

class QMText;

// Six segments with their titles; one accessible element.
class OnboardingProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingProgressBar(OnboardingStep current, QWidget* parent = nullptr);
    void setCurrent(OnboardingStep current);
    // Where segment `index` is drawn.
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override { return {700, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OnboardingStep current_;
};

// The footer's voice-engine status; nothing (and no space) when not started.
class OnboardingEnginePill final : public QWidget {
    Q_OBJECT
public:
    OnboardingEnginePill(OnboardingVoiceEngineState state, std::function<void()> retry, QWidget* parent = nullptr);
    OnboardingVoiceEngineState state() const { return state_; }

private:
    OnboardingVoiceEngineState state_;
};

// The card look of the first-run pages: surface, hairline border and a soft shadow.
class OnboardingCard final : public QWidget {
    Q_OBJECT
public:
    OnboardingCard(double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
};

QWidget* makeOnboardingSymbolLabel(const QString& symbol, const QString& text, double size, kit::FontWeight weight,
                                   QMColor color);
QWidget* makeOnboardingHeading(const QString& title, const QString& subtitle);
QWidget* makeOnboardingGrantedLabel(const QString& text);
QWidget* makeOnboardingStepIcon(const QString& systemImage);

// "BrandMark" from the resources, else the application icon, else an empty square.
class OnboardingBrandImage final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingBrandImage(int size, QWidget* parent = nullptr);
    bool hasImage() const { return !image_.isNull(); }
    const QPixmap& pixmap() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap image_;
};

class OnboardingLanguageTile final : public QAbstractButton {
    Q_OBJECT
public:
    OnboardingLanguageTile(const OnboardingLanguageChoice& choice, bool selected, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    QRectF badgeRect() const;
    QSize sizeHint() const override { return {200, 56}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OnboardingLanguageChoice choice_;
    bool selected_;
};

class OnboardingEngineCard final : public QAbstractButton {
    Q_OBJECT
public:
    OnboardingEngineCard(const ModelRecommendation& recommendation, bool recommended, bool chosen, bool installed,
                         QWidget* parent = nullptr);
    bool isChosen() const { return chosen_; }
    bool showsRecommended() const { return recommended_; }
    QSize sizeHint() const override { return {700, 62}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ModelRecommendation recommendation_;
    bool recommended_;
    bool chosen_;
    bool installed_;
};

// One key of the talk-key strip.
class OnboardingKeyCapButton final : public QAbstractButton {
    Q_OBJECT
public:
    OnboardingKeyCapButton(const OnboardingKeyCap& cap, bool selected, QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    bool showsDot() const { return cap_.choice && !selected_; }
    double faceOpacity() const { return cap_.choice || selected_ ? 1.0 : 0.7; }
    const OnboardingKeyCap& cap() const { return cap_; }
    QSize sizeHint() const override { return {cap_.width, selected_ ? 48 : 45}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    OnboardingKeyCap cap_;
    bool selected_;
};

// The practice box: the result or a hint, the listening pill or "It works!".
class OnboardingResultBox final : public QWidget {
    Q_OBJECT
public:
    OnboardingResultBox(const std::optional<std::string>& result, OnboardingVoiceEngineState engineState,
                        bool recording, double duration, QWidget* parent = nullptr);
    bool isRecording() const { return recording_; }
    bool hasResult() const { return hasResult_; }
    double borderWidth() const { return recording_ ? 2 : 1; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    bool recording_;
    bool hasResult_;
};

// The step pages, built from their inputs; choices go out through the actions.
QWidget* makeWelcomeStep();
QWidget* makeLanguageStep(const std::string& selectedCode, const std::vector<LanguagePickerSection>& sections,
                          std::function<void(std::string)> select);
QWidget* makeVoiceEngineStep(const std::vector<ModelRecommendation>& choices,
                             const std::optional<std::string>& chosenModelID, OnboardingVoiceEngineState engineState,
                             std::function<bool(const std::string&)> isInstalled,
                             std::function<void(std::string)> select);
QWidget* makeMicrophoneStep(bool granted);
QWidget* makeTypingStep(bool granted);

struct TalkKeyStepActions {
    std::function<void(const OnboardingTalkKey&)> choose;
    std::function<void(std::uint16_t, std::uint64_t)> capture;
    std::function<void(bool)> recordingChanged;
};
QWidget* makeTalkKeyStep(const HotkeyShortcut& hotkey, bool isRecordingHotkey, TalkKeyStepActions actions);
QWidget* makeTryItStep(const std::string& talkKey, OnboardingVoiceEngineState engineState, bool recording,
                       double duration, const std::optional<std::string>& result);
QWidget* makeDoneStep(const std::string& talkKey, bool launchAtLogin, std::function<void(bool)> setLaunchAtLogin);

} // namespace quillmere::ui
