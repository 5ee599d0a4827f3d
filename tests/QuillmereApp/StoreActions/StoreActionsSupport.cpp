#include "StoreActionsSupport.hpp"

namespace quillmere::testing {

namespace {
std::unique_ptr<StoreHarness> makeHarness(ActionsHarness& self, const StoreHarness::CoordinatorFactory& coordinator,
                                          const std::function<void(AppServices&)>& extend) {
    return std::make_unique<StoreHarness>(coordinator, [&self, extend](AppServices& services) {
        services.pasteboard = self.pasteboard;
        services.launchAtLoginService = self.launchAtLogin;
        services.modelLibraryOperations = std::make_shared<modellibtest::ScriptedOperations>();
        self.audio = std::make_shared<SessionAudioStore>(self.recordingsRoot / "Recordings");
        services.sessionAudioStore = self.audio;
        services.audioInputDevices = [&self] { return self.devices; };
        if (extend) extend(services);
    });
}
} // namespace

ActionsHarness::ActionsHarness(const StoreHarness::CoordinatorFactory& coordinator,
                               const std::function<void(AppServices&)>& extend)
    : owned(makeHarness(*this, coordinator, extend)), h(*owned), store(owned->store) {}

void ActionsHarness::load(AppConfig config) {
    store->applyBootstrapSnapshot(std::move(config), std::nullopt);
    store->setHasLoadedInitialData(true);
    h.settle();
}

} // namespace quillmere::testing
