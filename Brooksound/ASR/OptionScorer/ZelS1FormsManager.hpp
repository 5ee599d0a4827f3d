#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <asio/awaitable.hpp>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

class ZelS1FormsError : public std::exception {
public:
    enum class Kind { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };
    static ZelS1FormsError invalidOptionCount(int64_t count);
    static ZelS1FormsError emptyOption(int64_t index);
    static ZelS1FormsError invalidModel(std::string reason);
    static ZelS1FormsError invalidOutput(std::string reason);
    static ZelS1FormsError emptyContext();

    Kind kind() const { return kind_; }
    int64_t number() const { return number_; }
    const std::string& reason() const { return reason_; }
    std::string errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const ZelS1FormsError& o) const { return kind_ == o.kind_ && number_ == o.number_ && reason_ == o.reason_; }

private:
    ZelS1FormsError(Kind kind, int64_t number, std::string reason, std::string description)
        : kind_(kind), number_(number), reason_(std::move(reason)), description_(std::move(description)) {}
    Kind kind_;
    int64_t number_ = 0;
    std::string reason_;
    std::string description_;
};

struct ZelS1FormsResult {
    int64_t selectedIndex = 0;
    std::string selectedOption;
    std::vector<float> probabilities;     // softmax of the options' logits
    std::vector<float> rawProbabilities;  // the model's own values for the live slots
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<int64_t> truncatedOptionIndices;
};

// A model package ready to compile: a copy with its symbolic links followed when it holds any.
struct ZelS1FormsPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;  // owned; removed by cleanup

    static ZelS1FormsPackage prepare(const std::filesystem::path& url);
    // Copies source to destination following links; links leaving `root` and folder cycles are refused.
    static void materialize(const std::filesystem::path& source, const std::filesystem::path& destination,
                            const std::set<std::string>& visited, const std::filesystem::path& root);
    void cleanup() const;
};

// Picks one of 2 to 32 short texts for a context with one byte-level classifier.
class ZelS1FormsManager : public quill::Actor {
public:
    static constexpr int64_t maxContextBytes = 224;
    static constexpr int64_t maxOptionBytes = 96;
    static constexpr int64_t maxOptions = 32;

    struct Inputs {
        std::vector<int32_t> contextIds;  // 224
        std::vector<int32_t> optionIds;   // 32 x 96, slot-major
        std::vector<int32_t> optionMask;  // 32
        bool contextWasTruncated = false;
        std::vector<int64_t> truncatedOptionIndices;
    };
    struct Selection {
        int64_t selected = 0;
        std::vector<float> logits, probabilities, rawProbabilities;
    };

    // Throws ZelS1FormsError::invalidModel when the model's interface is not the scorer's.
    explicit ZelS1FormsManager(quill::ml::MLModelPtr model);

    // A local ".mlmodelc" (or "file://" URL of one). A ".mlpackage" is prepared and cleaned up, then refused:
    // nothing here compiles packages.
    static asio::awaitable<std::shared_ptr<ZelS1FormsManager>> load(std::string url, quill::ml::MLComputeUnits computeUnits);
    static asio::awaitable<std::shared_ptr<ZelS1FormsManager>> downloadAndLoad(
        std::optional<std::filesystem::path> directory, quill::ml::MLComputeUnits computeUnits,
        ProgressHandler progress = {}, std::optional<HubSession> session = std::nullopt);

    asio::awaitable<ZelS1FormsResult> score(std::string context, std::vector<std::string> options);

    static Inputs makeInputs(const std::string& context, const std::vector<std::string>& options);
    static void validateModelDescription(const quill::ml::MLModelDescription& description);
    static std::vector<float> readOutput(const std::string& name, const quill::ml::MLFeatureProvider& prediction);
    static Selection selectOption(const std::vector<float>& logits, const std::vector<float>& probabilities, int64_t n);

private:
    ZelS1FormsResult scoreNow(const std::string& context, const std::vector<std::string>& options) const;
    quill::ml::MLModelPtr model_;
};

} // namespace brooksound
