#include "KokoroTestHome.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "../Text/TinyG2PModels.hpp"
#include "Support/TempDir.hpp"

namespace kokorotest {

namespace {

class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<quill::testing::TempDir>("/tmp/wt-tts-home-");
        setenv("HOME", home_->path().c_str(), 1);
        unsetenv("XDG_CACHE_HOME");
        ttstest::writeTinyG2P(home_->path() / ".cache/brooksound/Models/kokoro");
    }
    void TearDown() override { home_.reset(); }
    std::unique_ptr<quill::testing::TempDir> home_;
};

HomeEnvironment* environment = static_cast<HomeEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new HomeEnvironment));

} // namespace

const std::filesystem::path& testHome() { return environment->home_->path(); }
std::filesystem::path modelsRoot() { return testHome() / ".cache/brooksound/Models"; }

} // namespace kokorotest
