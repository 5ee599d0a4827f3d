// The audio source select lists the sound server's microphones, and follows one loaded while it is open.
#include <gtest/gtest.h>

#include <algorithm>

#include <QMenu>

#include "../Store/StoreTestSupport.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/MenuBar/MenuBarWindow.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "UISupport/Screens.hpp"

using namespace quillmere;
using namespace quillmere::ui;

namespace {

[[maybe_unused]] auto* const pulse = ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment);

QStringList entries(QMSelect* select) {
    QStringList titles;
    for (QAction* action : select->menu()->actions()) titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return titles;
}

bool offered(const std::string& uid) {
    for (const auto& device : availableInputDevices())
        if (device.uid == uid) return true;
    return false;
}

} // namespace

TEST(MenuAudioSourceTest, ListsMicrophonesByDescriptionAndPicksUpANewOneWhileOpen) {
    auto* server = quill::testing::PulseAudioEnvironment::instance();
    ASSERT_TRUE(quill::uitest::waitUntil([] { return offered("virt_mic"); }, 10000)) << "the client never saw virt_mic";

    quillmere::testing::StoreHarness t;
    t.store->applyBootstrapSnapshot(quillmere::testing::twoProfileConfig(), std::nullopt);
    MenuBarEnvironment environment;
    environment.readPermissions = [] { return PermissionsSnapshot{true, true, true}; };
    MenuBarWindow window(t.store, environment);
    window.present({300, 300});
    ASSERT_TRUE(quill::uitest::waitUntil([&] { return window.isVisible(); }));

    std::string description;
    for (const auto& device : availableInputDevices())
        if (device.uid == "virt_mic") description = device.name;
    ASSERT_FALSE(description.empty());
    EXPECT_NE(description, "virt_mic") << "shown by its description";
    // No monitor of virt_out is offered.
    EXPECT_EQ(entries(window.audioSelect()),
              (QStringList{"System Default", QString::fromStdString(description), "—", "Background Audio"}));

    std::string module;
    ASSERT_EQ(server->pactl({"load-module", "module-remap-source", "source_name=studio_mic", "master=virt_out.monitor", "channels=1",
                             "source_properties=device.description=Studio-Mic"},
                            &module),
              0)
        << module;
    ASSERT_TRUE(quill::uitest::waitUntil([] { return offered("studio_mic"); }, 10000));
    QMSelect* select = window.audioSelect();
    select->openMenu();
    ASSERT_TRUE(quill::uitest::waitUntil([&] { return select->menu()->isVisible(); }));
    QStringList microphones{QString::fromStdString(description), QStringLiteral("Studio-Mic")};
    std::sort(microphones.begin(), microphones.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(entries(select), (QStringList{"System Default"} + microphones + QStringList{"—", "Background Audio"}))
        << "sorted by name, without reopening the window";
    select->menu()->close();
    server->pactl({"unload-module", QString::fromStdString(module).trimmed().toStdString()});
}
