#include <gtest/gtest.h>

#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "FakeHub.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using quill::testing::ScopedEnv;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        ModelRegistry::setBaseURL(std::nullopt);
        ModelRegistry::setRepoIdOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
};

} // namespace

TEST_F(RegistryTest, BaseURLPrecedence) {
    ScopedEnv a("REGISTRY_URL", nullptr);
    ScopedEnv b("MODEL_REGISTRY_URL", nullptr);
    EXPECT_EQ(ModelRegistry::baseURL(), ModelRegistry::kDefaultBaseURL);
    {
        ScopedEnv model("MODEL_REGISTRY_URL", std::string("http://mirror.test"));
        EXPECT_EQ(ModelRegistry::baseURL(), "http://mirror.test");
        ScopedEnv registry("REGISTRY_URL", std::string("http://first.test/"));
        EXPECT_EQ(ModelRegistry::baseURL(), "http://first.test/");
        // Used verbatim: a trailing "/" stays and doubles in the URLs.
        EXPECT_EQ(ModelRegistry::resolveURL("Brookworks/x", "f.bin", "main"), "http://first.test//Brookworks/x/resolve/main/f.bin");
        ModelRegistry::setBaseURL("http://assigned.test");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://assigned.test");
    }
}

TEST_F(RegistryTest, UrlBuilders) {
    ModelRegistry::setBaseURL("http://hub.test");
    EXPECT_EQ(ModelRegistry::resolveURL("Brookworks/parakeet-tdt-0.6b-v3-coreml", "parakeet_vocab.json", "main"),
              "http://hub.test/Brookworks/parakeet-tdt-0.6b-v3-coreml/resolve/main/parakeet_vocab.json");
    EXPECT_EQ(ModelRegistry::modelsAPIURL("Brookworks/r", "tree/main/sub"), "http://hub.test/api/models/Brookworks/r/tree/main/sub");
    EXPECT_EQ(ModelRegistry::datasetsAPIURL("Brookworks/d", "tree/main"), "http://hub.test/api/datasets/Brookworks/d/tree/main");
    EXPECT_EQ(ModelRegistry::datasetResolveURL("Brookworks/d", "a/b.txt", "v1"),
              "http://hub.test/datasets/Brookworks/d/resolve/v1/a/b.txt");
    EXPECT_EQ(ModelRegistry::datasetResolveBase("Brookworks/d", "v1"), "http://hub.test/datasets/Brookworks/d/resolve/v1");
    ModelRegistry::setBaseURL("not a url");
    try {
        ModelRegistry::resolveURL("Brookworks/r", "f", "main");
        FAIL() << "expected invalid URL";
    } catch (const ModelRegistry::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid URL construction: not a url/Brookworks/r/resolve/main/f");
    }
}

TEST_F(RegistryTest, OverridesMatchWholeSegmentsLongestFirst) {
    ModelRegistry::setRepoIdOverrides({{"Brookworks/parakeet-realtime-eou-120m-coreml", "Mirror/eou"},
                                       {"Brookworks/parakeet-realtime-eou-120m-coreml/160ms", "Mirror/eou-160"},
                                       {"Brookworks/parakeet", "Wrong/prefix"}});
    EXPECT_EQ(ModelRegistry::resolveRepoId(repoRawValue(Repo::parakeetEou320)), "Mirror/eou/320ms");
    EXPECT_EQ(ModelRegistry::resolveRepoId(repoRawValue(Repo::parakeetEou160)), "Mirror/eou-160");
    EXPECT_EQ(ModelRegistry::resolveRepoId("Brookworks/parakeet-tdt-0.6b-v3-coreml"), "Brookworks/parakeet-tdt-0.6b-v3-coreml");
    EXPECT_EQ(ModelRegistry::resolveRepoId("Brookworks/parakeet"), "Wrong/prefix");

    ModelRegistry::setRevisionOverrides({{"Brookworks/ls-eend-coreml", "v2"}});
    EXPECT_EQ(ModelRegistry::resolveRevision(repoRawValue(Repo::lseendAmi), "main"), "v2");
    EXPECT_EQ(ModelRegistry::resolveRevision("Brookworks/ls-eend-coremlx", "main"), "main");
    EXPECT_EQ(ModelRegistry::resolveRevision(repoRepositoryId(Repo::diarizer), repoDefaultRevision(Repo::diarizer)),
              kDiarizerPinnedRevision);
}

TEST_F(RegistryTest, ProxiesFromLowerCaseVariablesOnly) {
    quill::testing::LogCapture logs;
    {
        ScopedEnv h("https_proxy", nullptr);
        ScopedEnv p("http_proxy", nullptr);
        ScopedEnv upper("HTTPS_PROXY", std::string("http://upper.test:3128"));
        EXPECT_EQ(proxyDictionaryFromEnvironment(), std::nullopt);
    }
    {
        ScopedEnv h("https_proxy", std::string("http://proxy.test:3128"));
        ScopedEnv p("http_proxy", std::string("http://only-host.test"));
        auto d = proxyDictionaryFromEnvironment();
        ASSERT_TRUE(d);
        ASSERT_TRUE(d->https);
        EXPECT_EQ(d->https->host, "proxy.test");
        EXPECT_EQ(d->https->port, 3128);
        EXPECT_FALSE(d->http);
        EXPECT_TRUE(logs.contains("Configured HTTPS proxy: proxy.test:3128"));
        EXPECT_TRUE(logs.contains("Invalid HTTP proxy URL: http://only-host.test"));
        auto config = hubSessionConfiguration(d);
        EXPECT_EQ(config.httpsProxy, "proxy.test:3128");
        EXPECT_EQ(config.httpProxy, std::nullopt);
    }
}
