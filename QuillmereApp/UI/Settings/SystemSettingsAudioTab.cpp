// The audio tab of the shared settings page and the page's input level test.
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenu>
#include <QSignalBlocker>
#include <QSlider>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Pages/Settings/SystemSettingsModel.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"
#include "QuillmereApp/UI/Settings/SystemSettingsView.hpp"

namespace quillmere::ui {
namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }

QList<QMOption> optionsOf(const std::vector<audio_tab::Option>& options) {
    QList<QMOption> out;
    for (const auto& o : options) out.append({QVariant(qs(o.id)), qs(o.title)});
    return out;
}

// A 180-wide slider whose label follows it and whose value goes to the store as it moves.
QMSliderAccessory* audioSlider(const QString& name, double value, double lower, double upper, double step,
                               std::string (*label)(double), std::function<void(double)> set) {
    auto* s = new QMSliderAccessory(value, lower, upper, step, qs(label(value)), 180);
    s->setObjectName(name);
    QObject::connect(s, &QMSliderAccessory::valueChanged, s, [s, label, set = std::move(set)](double v) {
        s->setValueLabel(qs(label(v)));
        set(v);
    });
    return s;
}

void syncSlider(QMSliderAccessory* slider, double value, std::string (*label)(double)) {
    // A slider under the pointer is the source of the value; moving it would fight the drag.
    if (!slider || slider->slider()->isSliderDown()) return;
    QSignalBlocker block(slider);
    slider->setValue(value);
    slider->setValueLabel(qs(label(value)));
}

bool usesSystemAudio(const AppConfig& config) { return config.sound.inputSource == SoundInputSource::systemAudio; }
} // namespace

// MARK: level test

void SystemSettingsSectionView::stopInputLevelTest(bool silent) {
    store_->stopInputLevelTest(silent);
    isTestingInputLevel_ = false;
    inputTestLevel_ = 0;
    syncAudioControls();
}

void SystemSettingsSectionView::startInputLevelTest() {
    if (isTestingInputLevel_ || usesSystemAudio(store_->config())) return;
    std::weak_ptr<bool> alive = alive_;
    bool started = store_->startInputLevelTest([this, alive](double level) {
        // Levels arrive on the main thread; a page that went away ignores the last ones.
        if (alive.expired() || !isTestingInputLevel_) return;
        inputTestLevel_ = level;
        if (audio_.meter) audio_.meter->setLevel(level);
    });
    if (started) isTestingInputLevel_ = true;
    syncAudioControls();
}

void SystemSettingsSectionView::selectInputSource(const std::string& id) {
    const bool wasTesting = isTestingInputLevel_;
    stopInputLevelTest(true);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<AppStore> weakStore = store_;
    if (id == audio_tab::systemAudioInputID) {
        quill::spawn(quill::mainExecutor(), [weakStore]() -> asio::awaitable<void> {
            if (auto store = weakStore.lock()) co_await store->setInputSource(SoundInputSource::systemAudio);
        });
        return;
    }
    std::optional<std::string> uid;
    if (id != audio_tab::systemDefaultInputID) uid = id;
    quill::spawn(quill::mainExecutor(), [this, alive, weakStore, uid, wasTesting]() -> asio::awaitable<void> {
        auto store = weakStore.lock();
        if (!store) co_return;
        if (!co_await store->setInputSource(SoundInputSource::microphone)) co_return;
        store->setPreferredInputDevice(uid);
        if (wasTesting && !alive.expired()) startInputLevelTest();
    });
}

void SystemSettingsSectionView::flowStateChanged() {
    const bool recording = store_->state().displayedFlowState() == AppFlowState::recording;
    if (recording == wasRecording_) return;
    wasRecording_ = recording;
    if (recording) stopInputLevelTest(true);
    else syncAudioControls();
}

void SystemSettingsSectionView::hideEvent(QHideEvent* event) {
    // The window closed: the microphone is let go.
    if (!event->spontaneous()) stopInputLevelTest(true);
    QWidget::hideEvent(event);
}

// MARK: audio tab

QWidget* SystemSettingsSectionView::audioTab() {
    const auto& config = store_->config();
    auto store = store_;

    auto* source = new QMSelect("Sound input source", {}, QVariant(), QString(), kit::QMButtonSize::regular);
    source->setObjectName("inputSource");
    source->setFixedWidth(220);
    connect(source, &QMSelect::selected, this, [this](const QVariant& v) { selectInputSource(v.toString().toStdString()); });
    // The device list is read afresh whenever the menu opens.
    connect(source->menu(), &QMenu::aboutToShow, this, [this] { syncAudioControls(); });
    audio_.source = source;

    auto* meter = new QMLevelMeter(0, 16, false);
    meter->setObjectName("inputLevelMeter");
    audio_.meter = meter;
    auto* test = new QMButton("Test", kit::QMButtonVariant::secondary, kit::QMButtonSize::small);
    test->setObjectName("inputLevelTestButton");
    test->setFixedWidth(56);
    connect(test, &QAbstractButton::clicked, this, [this] {
        if (isTestingInputLevel_) stopInputLevelTest(false);
        else startInputLevelTest();
    });
    audio_.testButton = test;
    auto* check = new QWidget;
    auto* checkRow = new QHBoxLayout(check);
    checkRow->setContentsMargins(0, 0, 0, 0);
    checkRow->setSpacing(12);
    checkRow->addWidget(meter, 0, Qt::AlignVCenter);
    checkRow->addWidget(test, 0, Qt::AlignVCenter);

    auto* banner = new QMBanner("Background Audio is on",
                                QString("No voice input is used. Switch back to a microphone source before dictating."),
                                QMTone::warning);
    banner->setObjectName("backgroundAudioBanner");
    audio_.backgroundBanner = banner;
    auto* input = new QMSection(
        "Input", std::nullopt,
        settingsColumn({settingsGroup({new QMFormRow("Record from",
                                                     QString("Your microphone, the system default input, or system audio."),
                                                     std::nullopt, source),
                                       new QMFormRow("Check microphone",
                                                     QString("Speak and watch the meter to confirm your input picks up sound."),
                                                     std::nullopt, check)}),
                        banner},
                       12));

    auto* pauseMedia = settingsSwitchFor("Pause media playback", config.sound.pauseMediaPlaybackOnRecording,
                                         [store](bool v) { store->setPauseMediaPlaybackOnRecording(v); });
    audio_.pauseMedia = pauseMedia;
    audio_.volume = audioSlider("speakerVolumeSlider", double(config.sound.systemAudioReductionPercent), 0, 100, 1,
                                audio_tab::percentLabel, [store](double v) {
                                    store->setSystemAudioReductionPercent(general_tab::roundedSliderValue(v));
                                });
    auto* whileRecording = settingsGroup(
        {new QMFormRow("Pause music and video", QString("Pause playback when recording starts and resume it afterwards."),
                       std::nullopt, pauseMedia),
         new QMFormRow("Lower speaker volume",
                       QString("Reduce speaker volume while recording, then restore it. 35% turns 60% volume into 21%."),
                       std::nullopt, audio_.volume)});
    whileRecording->setObjectName("whileRecordingGroup");
    audio_.whileRecording = whileRecording;

    auto* preset = new QMSelect("Speech detection preset", {}, QVariant(), QString(), kit::QMButtonSize::regular);
    preset->setObjectName("speechDetectionPreset");
    preset->setFixedWidth(220);
    connect(preset, &QMSelect::selected, this, [store](const QVariant& v) {
        if (auto chosen = audio_tab::presetForOption(v.toString().toStdString())) store->applySpeechDetectionPreset(*chosen);
    });
    audio_.preset = preset;
    auto* presetRow = new QMFormRow("Preset", QString(" "), std::nullopt, preset);
    audio_.presetRow = presetRow;
    const auto& chunking = config.realtimeChunking;
    audio_.confidence = audioSlider("speechConfidenceSlider", chunking.speechConfidenceThreshold, 0.5, 0.9, 0.01,
                                    audio_tab::thresholdLabel,
                                    [store](double v) { store->setSpeechConfidenceThreshold(v); });
    audio_.silence = audioSlider("silenceThresholdSlider", chunking.silenceThreshold, 0.02, 0.25, 0.01,
                                 audio_tab::thresholdLabel, [store](double v) { store->setRealtimeSilenceThreshold(v); });
    audio_.pause = audioSlider("requiredSilenceSlider", double(chunking.requiredSilenceMilliseconds), 120, 1000, 10,
                               audio_tab::millisecondsLabel, [store](double v) {
                                   store->setRealtimeRequiredSilenceMilliseconds(general_tab::roundedSliderValue(v));
                               });
    audio_.shortest = audioSlider("minimumChunkSlider", double(chunking.minimumChunkDurationMilliseconds), 250, 2000, 10,
                                  audio_tab::millisecondsLabel, [store](double v) {
                                      store->setRealtimeMinimumChunkDurationMilliseconds(general_tab::roundedSliderValue(v));
                                  });
    auto* speech = new QMSection(
        "Speech detection", qs(audio_tab::speechDetectionFooter(std::nullopt)),
        settingsGroup({presetRow,
                       new QMFormRow("Speech confidence",
                                     QString("How sure Quillmere must be that it hears a voice. Lower picks up softer "
                                             "speech; higher ignores more background sound."),
                                     std::nullopt, audio_.confidence),
                       new QMFormRow("Silence sensitivity",
                                     QString("Input quieter than this counts as a pause. Raise it in noisy rooms; lower "
                                             "it for a soft voice."),
                                     std::nullopt, audio_.silence),
                       new QMFormRow("Pause before a part ends",
                                     QString("How long you pause before Quillmere closes the current part of your speech "
                                             "and transcribes it."),
                                     std::nullopt, audio_.pause),
                       new QMFormRow("Shortest live preview part",
                                     QString("Ignore tiny fragments so the preview updates less often and feels steadier."),
                                     std::nullopt, audio_.shortest)}));
    speech->setObjectName("speechDetectionSection");
    audio_.speechSection = speech;

    auto* tab = settingsColumn({input, new QMSection("While recording", std::nullopt, whileRecording), speech});
    syncAudioControls();
    return tab;
}

// Everything the audio tab shows, read from the store and the page's level test.
void SystemSettingsSectionView::syncAudioControls() {
    if (!audio_.source) return;
    const auto& config = store_->config();
    const bool systemAudio = usesSystemAudio(config);
    const bool recording = store_->state().displayedFlowState() == AppFlowState::recording;

    const auto devices = environment_.inputDevices();
    const auto selection = audio_tab::inputSourceSelection(config.sound);
    audio_.source->setOptions(optionsOf(audio_tab::inputSourceOptions(devices)));
    audio_.source->setSelection(qs(selection));
    audio_.source->setCurrent(qs(audio_tab::inputSourceLabel(selection, devices)));

    audio_.meter->setActive(isTestingInputLevel_);
    audio_.meter->setLevel(inputTestLevel_);
    audio_.testButton->setText(isTestingInputLevel_ ? "Stop" : "Test");
    audio_.testButton->setEnabled(!systemAudio && !recording);
    audio_.backgroundBanner->setVisible(systemAudio);
    audio_.whileRecording->setEnabled(!systemAudio);

    if (audio_.pauseMedia->isChecked() != config.sound.pauseMediaPlaybackOnRecording) {
        QSignalBlocker block(audio_.pauseMedia);
        audio_.pauseMedia->setChecked(config.sound.pauseMediaPlaybackOnRecording);
    }
    syncSlider(audio_.volume, double(config.sound.systemAudioReductionPercent), audio_tab::percentLabel);

    const auto& chunking = config.realtimeChunking;
    auto choice = audio_tab::presetChoice(chunking);
    audio_.preset->setOptions(optionsOf(choice.options));
    audio_.preset->setSelection(qs(choice.selection));
    audio_.preset->setCurrent(qs(choice.title));
    audio_.presetRow->detailLabel()->setText(qs(choice.detail));
    audio_.speechSection->footerLabel()->setText(qs(audio_tab::speechDetectionFooter(audio_tab::speechDetectionNote(*store_))));
    syncSlider(audio_.confidence, chunking.speechConfidenceThreshold, audio_tab::thresholdLabel);
    syncSlider(audio_.silence, chunking.silenceThreshold, audio_tab::thresholdLabel);
    syncSlider(audio_.pause, double(chunking.requiredSilenceMilliseconds), audio_tab::millisecondsLabel);
    syncSlider(audio_.shortest, double(chunking.minimumChunkDurationMilliseconds), audio_tab::millisecondsLabel);
}

} // namespace quillmere::ui
