#pragma once
// The settings window over a real store and the controller's fakes, for the widget tests.
#include <gtest/gtest.h>

#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/UI/Settings/SettingsRootView.hpp"
#include "StoreTestSupport.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {

class NoCatalog final : public ModelLibraryManaging {
public:
    asio::awaitable<ModelCatalogSnapshot> refreshCatalog() override {
        ++refreshes;
        co_return ModelCatalogSnapshot{};
    }
    asio::awaitable<ModelCatalogSnapshot> install(ModelDescriptor, ProgressHandler) override { co_return ModelCatalogSnapshot{}; }
    asio::awaitable<ModelCatalogSnapshot> uninstall(ModelDescriptor) override { co_return ModelCatalogSnapshot{}; }
    int refreshes = 0;
};

struct SettingsWindowTest : ::testing::Test {
    std::shared_ptr<NoCatalog> catalog = std::make_shared<NoCatalog>();
    std::shared_ptr<LaunchAtLoginService> launchAtLogin =
        std::make_shared<LaunchAtLoginService>(std::filesystem::path("/usr/bin/quillmere"));
    std::vector<AudioInputDevice> devices{{"alsa_input.usb-mic", "USB Microphone"}, {"virt_mic", "Virtual Microphone"}};
    testing::StoreHarness harness{{}, [this](AppServices& s) {
                                      s.modelLibraryOperations = catalog;
                                      s.launchAtLoginService = launchAtLogin;
                                      s.audioInputDevices = [this] { return devices; };
                                  }};
    BundleInfo bundle{{{"CFBundleShortVersionString", "2.3"}}};
    std::vector<std::string> posts;
    PermissionsSnapshot system{false, false, false};

    std::unique_ptr<SettingsRootView> open(int width = 1240, int height = 800) {
        SettingsWindowEnvironment env;
        env.post = [this](std::string_view name) { posts.emplace_back(name); };
        env.readPermissions = [this] { return system; };
        env.clock = harness.clock;
        env.bundle = &bundle;
        env.inputDevices = [this] { return devices; };
        auto view = std::make_unique<SettingsRootView>(harness.store, env);
        view->resize(width, height);
        view->show();
        settleAll();
        return view;
    }
    std::unique_ptr<SettingsRootView> openSharedSettings() {
        auto view = open();
        view->model().setSelection(SettingsSelection::general(GeneralSettingsSelection::sharedSettings));
        settleAll();
        return view;
    }
    template <typename T>
    static T* find(QWidget* root, const QString& name) {
        return root->findChild<T*>(name);
    }
    void settleAll() {
        harness.settle();
        quill::uitest::settle();
        // Rebuilt rows replace the old ones only once their deferred deletion ran.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace quillmere::ui
