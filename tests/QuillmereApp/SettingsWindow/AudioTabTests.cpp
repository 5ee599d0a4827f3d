// The audio tab over a real store: the source picker, the level test and its stop rules, the
// Background Audio state, speaker volume and the speech-detection presets.
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Settings/SystemSettingsView.hpp"
#include "SettingsWindowFixture.hpp"

namespace quillmere::ui {
namespace {
using namespace quill::uitest;

struct AudioTab : SettingsWindowTest {
    void SetUp() override {
        view = open();
        view->model().applyNavigationTarget(SettingsNavigationTarget::system(SystemSettingsTab::audio));
        settleAll();
        section = view->findChild<SystemSettingsSectionView*>();
        ASSERT_TRUE(section);
        ASSERT_EQ(section->tab(), SystemSettingsTab::audio);
    }
    template <typename T = QWidget>
    T* control(const char* name) {
        auto* w = find<T>(view.get(), name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    QAbstractButton* testButton() { return control<QAbstractButton>("inputLevelTestButton"); }
    void pressTest() {
        QTest::mouseClick(testButton(), Qt::LeftButton);
        settleAll();
    }
    void choose(const char* select, const QString& value) {
        Q_EMIT control<QMSelect>(select)->selected(QVariant(value));
        settleAll();
    }
    static QStringList optionTitles(QMSelect* select) {
        QStringList titles;
        for (auto* action : select->menu()->actions()) titles << action->text();
        return titles;
    }
    static QString valueLabel(QMSliderAccessory* slider) {
        return static_cast<QLabel*>(slider->valueLabelWidget())->text();
    }
    const std::string& status() { return harness.store->state().statusMessage; }
    testing::FakeLevelTester& tester() { return *harness.levelTester; }

    std::unique_ptr<SettingsRootView> view;
    SystemSettingsSectionView* section = nullptr;
};

TEST_F(AudioTab, PickerOffersTheDevicesAndTheTestFollowsTheChosenOne) {
    auto* source = control<QMSelect>("inputSource");
    EXPECT_EQ(source->width(), 220);
    EXPECT_EQ(source->shownText(), "System Default Input");
    EXPECT_EQ(optionTitles(source),
              (QStringList{"System Default Input", "USB Microphone", "Virtual Microphone", "Background Audio"}));
    auto* meter = control<QMLevelMeter>("inputLevelMeter");
    EXPECT_EQ(meter->model().segments, 16);
    EXPECT_EQ(testButton()->width(), 56);

    pressTest();
    EXPECT_TRUE(tester().isRunning);
    EXPECT_EQ(tester().lastSource, std::nullopt) << "the default input";
    EXPECT_TRUE(section->isTestingInputLevel());
    EXPECT_EQ(testButton()->text(), "Stop");
    EXPECT_EQ(status(), "Input level test started");

    // A device change during a test stops it, switches, and starts it again on the new device.
    choose("inputSource", "virt_mic");
    EXPECT_EQ(harness.store->config().sound.preferredInputDeviceUID, "virt_mic");
    EXPECT_EQ(control<QMSelect>("inputSource")->shownText(), "Virtual Microphone");
    EXPECT_TRUE(tester().isRunning);
    EXPECT_EQ(tester().lastSource, "virt_mic");
    EXPECT_TRUE(section->isTestingInputLevel());
    EXPECT_EQ(testButton()->text(), "Stop");

    pressTest();
    EXPECT_FALSE(tester().isRunning);
    EXPECT_EQ(testButton()->text(), "Test");
    EXPECT_EQ(status(), "Input level test stopped");

    // A device that vanished shows the default input's title.
    choose("inputSource", "alsa_input.usb-mic");
    devices.clear();
    harness.store->setPauseMediaPlaybackOnRecording(!harness.store->config().sound.pauseMediaPlaybackOnRecording);
    settleAll();
    EXPECT_EQ(control<QMSelect>("inputSource")->shownText(), "System Default Input");
}

TEST_F(AudioTab, LeavingTheTabOrStartingARecordingStopsTheTestQuietly) {
    pressTest();
    ASSERT_TRUE(tester().isRunning);
    view->model().setSystemTab(SystemSettingsTab::general);
    settleAll();
    EXPECT_FALSE(tester().isRunning);
    EXPECT_EQ(status(), "Input level test started");

    view->model().setSystemTab(SystemSettingsTab::audio);
    settleAll();
    section = view->findChild<SystemSettingsSectionView*>();
    ASSERT_TRUE(section);
    pressTest();
    ASSERT_TRUE(tester().isRunning);
    harness.store->requestRecordingStart(RecordingStartTrigger::menuBar, false);
    settleAll();
    ASSERT_EQ(harness.store->state().displayedFlowState(), AppFlowState::recording);
    EXPECT_FALSE(tester().isRunning);
    EXPECT_FALSE(section->isTestingInputLevel());
    EXPECT_FALSE(testButton()->isEnabled());
    EXPECT_EQ(testButton()->text(), "Test");

    // Once the recording ends the test can run again; closing the window lets the microphone go as well.
    const auto session = *harness.store->state().activeRecordingSessionID;
    harness.play(session, {SessionEvent::StageChanged{session, TranscriptionStage::transcribing}});
    settleAll();
    ASSERT_NE(harness.store->state().displayedFlowState(), AppFlowState::recording);
    EXPECT_TRUE(testButton()->isEnabled());
    pressTest();
    ASSERT_TRUE(tester().isRunning);
    view->hide();
    EXPECT_FALSE(tester().isRunning);
    EXPECT_EQ(status(), "Input level test started");
}

TEST_F(AudioTab, BackgroundAudioBlocksTheTestAndTheRecordingGroup) {
    EXPECT_FALSE(control("backgroundAudioBanner")->isVisible());
    pressTest();
    choose("inputSource", "__quillmere_system_audio_input__");
    EXPECT_EQ(harness.store->config().sound.inputSource, SoundInputSource::systemAudio);
    EXPECT_FALSE(tester().isRunning); // not restarted for system audio
    EXPECT_EQ(control<QMSelect>("inputSource")->shownText(), "Background Audio");
    EXPECT_TRUE(control("backgroundAudioBanner")->isVisible());
    EXPECT_FALSE(testButton()->isEnabled());
    EXPECT_FALSE(control("whileRecordingGroup")->isEnabled());
    section->startInputLevelTest();
    EXPECT_FALSE(tester().isRunning);
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme(appearance);
        grab(view.get(), "audio-background-audio");
    }

    choose("inputSource", "__quillmere_system_default_input_device__");
    EXPECT_EQ(harness.store->config().sound.inputSource, SoundInputSource::microphone);
    EXPECT_FALSE(harness.store->config().sound.preferredInputDeviceUID);
    EXPECT_FALSE(control("backgroundAudioBanner")->isVisible());
    EXPECT_TRUE(control("whileRecordingGroup")->isEnabled());
}

TEST_F(AudioTab, PresetsSlidersAndTheirLabels) {
    auto* preset = control<QMSelect>("speechDetectionPreset");
    EXPECT_EQ(preset->shownText(), "Balanced (Recommended)");
    EXPECT_EQ(optionTitles(preset).size(), 5);

    // Moving the pause slider off the preset shows Custom and offers it.
    auto* pause = control<QMSliderAccessory>("requiredSilenceSlider");
    pause->setValue(430);
    settleAll();
    EXPECT_EQ(harness.store->config().realtimeChunking.requiredSilenceMilliseconds, 430);
    EXPECT_EQ(valueLabel(pause), "430 ms");
    EXPECT_EQ(preset->shownText(), "Custom");
    EXPECT_EQ(optionTitles(preset).back(), "Custom");
    auto* row = qobject_cast<QMFormRow*>(preset->parentWidget());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailLabel()->text(),
              "Custom: you changed the values below. Pick a preset to start again from a tested combination.");
    choose("speechDetectionPreset", "__custom__"); // names no preset: nothing happens
    EXPECT_EQ(harness.store->config().realtimeChunking.requiredSilenceMilliseconds, 430);

    choose("speechDetectionPreset", "noisyRoom");
    const auto& chunking = harness.store->config().realtimeChunking;
    EXPECT_EQ(chunking.requiredSilenceMilliseconds, 500);
    EXPECT_EQ(chunking.minimumChunkDurationMilliseconds, 800);
    EXPECT_DOUBLE_EQ(chunking.silenceThreshold, 0.12);
    EXPECT_DOUBLE_EQ(chunking.speechConfidenceThreshold, 0.85);
    EXPECT_EQ(status(), "Speech detection: Noisy room");
    EXPECT_EQ(preset->shownText(), "Noisy room");
    EXPECT_EQ(optionTitles(preset).size(), 5);
    // Values set by the preset move the sliders that were not touched.
    EXPECT_EQ(valueLabel(control<QMSliderAccessory>("speechConfidenceSlider")), "0.85");
    EXPECT_EQ(valueLabel(control<QMSliderAccessory>("silenceThresholdSlider")), "0.12");
    EXPECT_EQ(valueLabel(pause), "500 ms");
    EXPECT_EQ(valueLabel(control<QMSliderAccessory>("minimumChunkSlider")), "800 ms");

    auto* volume = control<QMSliderAccessory>("speakerVolumeSlider");
    volume->setValue(0);
    settleAll();
    EXPECT_EQ(harness.store->config().sound.systemAudioReductionPercent, 0);
    EXPECT_EQ(valueLabel(volume), "0%");
    EXPECT_EQ(status(), "Recording sound muted");

    auto* pauseMedia = control<QAbstractButton>("Pause media playback");
    const bool before = harness.store->config().sound.pauseMediaPlaybackOnRecording;
    QTest::mouseClick(pauseMedia, Qt::LeftButton);
    EXPECT_EQ(harness.store->config().sound.pauseMediaPlaybackOnRecording, !before);

    auto* speech = control<QMSection>("speechDetectionSection");
    EXPECT_TRUE(speech->footerLabel()->text().startsWith("Changes apply to your next recording."));
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        theme(appearance);
        grab(view.get(), "audio-custom-values");
    }
}

} // namespace
} // namespace quillmere::ui
