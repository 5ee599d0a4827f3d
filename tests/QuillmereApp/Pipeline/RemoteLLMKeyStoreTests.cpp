#include <gtest/gtest.h>

#include "PipelineTestSupport.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMKeyStore.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "Support/SecretServiceTest.hpp"

namespace quillmere {
namespace {

class RemoteLLMKeyStoreTest : public quill::testing::SecretServiceTest {
protected:
    void TearDown() override {
        for (const auto& id : {first_, second_, copy_}) {
            try {
                credentials_->removeAPIKey(id.uuidString());
            } catch (...) {
            }
        }
    }

    // A service name of the test's own, so a developer's real keys are never touched.
    std::shared_ptr<KeychainRemoteModelCredentialStore> credentials_ = std::make_shared<KeychainRemoteModelCredentialStore>(
        std::string(kRemoteTranscriptionCredentialService) + ".test-" + quill::UUID().uuidString());
    RemoteLLMKeyStore keys_{*credentials_};
    quill::UUID first_, second_, copy_;
};

TEST_F(RemoteLLMKeyStoreTest, WritesReadsCopiesAndDeletes) {
    RemoteLLMModel first = testing::remoteModel("https://a.example", std::nullopt);
    first.id = first_;
    RemoteLLMModel second = testing::remoteModel("https://b.example", std::nullopt);
    second.id = second_;

    testing::await([&] { return keys_.setAPIKey("sk-first", first_); });
    // Stored under the model's id as upper-case UUID text.
    EXPECT_EQ(credentials_->loadAPIKey(first_.uuidString()), "sk-first");

    auto read = testing::await([&] { return keys_.apiKeys({first, second}); });
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at(first_), "sk-first");
    EXPECT_FALSE(read.contains(second_)); // a missing item reads as none

    const auto filled = testing::await([&] { return keys_.withAPIKeys({first, second}); });
    EXPECT_EQ(filled.at(0).apiKey, "sk-first");
    EXPECT_EQ(filled.at(1).apiKey, std::nullopt);

    EXPECT_TRUE(testing::await([&] { return keys_.copyAPIKey(first_, copy_); }));
    EXPECT_EQ(credentials_->loadAPIKey(copy_.uuidString()), "sk-first");
    EXPECT_FALSE(testing::await([&] { return keys_.copyAPIKey(second_, quill::UUID()); }));

    testing::await([&] { return keys_.deleteAPIKey(first_); });
    EXPECT_EQ(credentials_->loadAPIKey(first_.uuidString()), std::nullopt);
    EXPECT_EQ(credentials_->loadAPIKey(copy_.uuidString()), "sk-first");
    EXPECT_NO_THROW(testing::await([&] { return keys_.deleteAPIKey(second_); }));
}

} // namespace
} // namespace quillmere
