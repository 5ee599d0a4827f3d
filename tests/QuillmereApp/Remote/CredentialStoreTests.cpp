#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "Platform/Foundation/UUID.hpp"
#include "Platform/Secrets/SecretService.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "Support/SecretServiceTest.hpp"

namespace quillmere {
namespace {

class SecretServiceCredentialStoreTest : public quill::testing::SecretServiceTest {
protected:
    void TearDown() override {
        for (const auto& id : {first_, second_}) {
            try {
                store_.removeAPIKey(id);
            } catch (...) {
            }
        }
    }

    // A service name of the test's own, so a developer's real keys are never touched.
    KeychainRemoteModelCredentialStore store_{std::string(kRemoteTranscriptionCredentialService) + ".test-" +
                                              quill::UUID().uuidString()};
    std::string first_ = "remote-transcription." + quill::UUID().uuidString();
    std::string second_ = "remote-transcription." + quill::UUID().uuidString();
};

TEST_F(SecretServiceCredentialStoreTest, SavesReadsReplacesAndDeletes) {
    EXPECT_EQ(store_.loadAPIKey(first_), std::nullopt);

    store_.saveAPIKey("sk-first", first_);
    EXPECT_EQ(store_.loadAPIKey(first_), "sk-first");

    store_.saveAPIKey("  sk-second \n", first_);
    EXPECT_EQ(store_.loadAPIKey(first_), "  sk-second \n");

    store_.saveAPIKey("clé-ü-鍵", second_);
    EXPECT_EQ(store_.loadAPIKey(second_), "clé-ü-鍵");
    EXPECT_EQ(store_.loadAPIKey(first_), "  sk-second \n");

    store_.removeAPIKey(first_);
    EXPECT_EQ(store_.loadAPIKey(first_), std::nullopt);
    EXPECT_EQ(store_.loadAPIKey(second_), "clé-ü-鍵");
    EXPECT_NO_THROW(store_.removeAPIKey(first_));
    EXPECT_NO_THROW(store_.removeAPIKey("never-written-" + quill::UUID().uuidString()));
}

TEST_F(SecretServiceCredentialStoreTest, SameAccountUnderAnotherServiceIsSeparate) {
    KeychainRemoteModelCredentialStore other(store_.service() + ".other");
    store_.saveAPIKey("mine", first_);
    EXPECT_EQ(other.loadAPIKey(first_), std::nullopt);
    other.saveAPIKey("theirs", first_);
    EXPECT_EQ(store_.loadAPIKey(first_), "mine");
    other.removeAPIKey(first_);
    EXPECT_EQ(store_.loadAPIKey(first_), "mine");
}

TEST_F(SecretServiceCredentialStoreTest, AStoredValueThatIsNotUTF8ReadsAsNone) {
    quill::secret_service::storePassword(store_.service(), first_, std::string("\xC3\x28\xFF", 3), "test");
    EXPECT_EQ(quill::secret_service::lookupPassword(store_.service(), first_), std::string("\xC3\x28\xFF", 3));
    EXPECT_EQ(store_.loadAPIKey(first_), std::nullopt);
}

TEST(CredentialStoreErrorTest, FailuresNameTheOperation) {
    GenericPasswordOperations failing{
        [](std::string_view, std::string_view) -> std::optional<std::string> {
            throw quill::SecretServiceError(2, "Cannot autolaunch D-Bus");
        },
        [](std::string_view, std::string_view, std::string_view, std::string_view) {
            throw quill::SecretServiceError(7, "The collection is locked");
        },
        [](std::string_view, std::string_view) { throw quill::SecretServiceError(-5, ""); },
    };
    KeychainRemoteModelCredentialStore store("svc", failing);
    struct Case {
        std::function<void()> call;
        std::string operation;
        int status;
        std::string description;
    };
    const std::vector<Case> cases{
        {[&] { store.loadAPIKey("a"); }, "load", 2, "Keychain load failed: Cannot autolaunch D-Bus"},
        {[&] { store.saveAPIKey("k", "a"); }, "save", 7, "Keychain save failed: The collection is locked"},
        {[&] { store.removeAPIKey("a"); }, "remove", -5, "Keychain remove failed: OSStatus -5"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.operation;
        } catch (const RemoteModelCredentialStoreError& error) {
            EXPECT_EQ(error.operation(), c.operation);
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.errorDescription(), c.description);
        }
    }
}

TEST(CredentialStoreErrorTest, StoresUnderServiceAndAccountUnchanged) {
    std::map<std::pair<std::string, std::string>, std::string> items;
    GenericPasswordOperations memory{
        [&](std::string_view s, std::string_view a) -> std::optional<std::string> {
            auto it = items.find({std::string(s), std::string(a)});
            return it == items.end() ? std::nullopt : std::optional(it->second);
        },
        [&](std::string_view s, std::string_view a, std::string_view p, std::string_view label) {
            if (!p.empty()) {
                EXPECT_EQ(label.find(p), std::string_view::npos) << "the label must not reveal the key";
            }
            items[{std::string(s), std::string(a)}] = std::string(p);
        },
        [&](std::string_view s, std::string_view a) { items.erase({std::string(s), std::string(a)}); },
    };
    KeychainRemoteModelCredentialStore store(kRemoteTranscriptionCredentialService, memory);
    store.saveAPIKey(" k1 ", "remote-transcription.A");
    store.saveAPIKey("", "remote-transcription.B");
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at({"com.larkwell.quillmere.remote-transcription", "remote-transcription.A"}), " k1 ");
    EXPECT_EQ(store.loadAPIKey("remote-transcription.B"), "");
}

} // namespace
} // namespace quillmere

#include "Platform/Concurrency/Task.hpp"

namespace quillmere {
namespace {

TEST_F(SecretServiceCredentialStoreTest, ActorOperations) {
    auto id = first_;
    quill::runBlocking([&]() -> asio::awaitable<void> {
        RemoteModelCredentialStore& store = store_;
        EXPECT_EQ(co_await store.apiKey(id), std::nullopt);
        co_await store.setAPIKey("sk-actor", id);
        EXPECT_EQ(co_await store.apiKey(id), "sk-actor");
        co_await store.setAPIKey("sk-actor-2", id);
        EXPECT_EQ(co_await store.apiKey(id), "sk-actor-2");
        co_await store.deleteAPIKey(id);
        co_await store.deleteAPIKey(id);
        EXPECT_EQ(co_await store.apiKey(id), std::nullopt);
    });
}

} // namespace
} // namespace quillmere
