#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Storage/SQLiteDocumentStore.hpp"
#include "QuillmereApp/Support/EnumNames.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

enum class ModelUseCase {
    general,
    coreMultilingual,
    englishAccuracy,
    fastDownload,
    japanese,
    mandarin,
    extendedLanguages,
    cleanupPostProcessing
};
enum class ModelCapability { livePreview, customVocabulary };

template <> struct EnumNames<ModelUseCase> {
    static constexpr std::array<std::pair<ModelUseCase, std::string_view>, 8> cases{{
        {ModelUseCase::general, "general"},
        {ModelUseCase::coreMultilingual, "coreMultilingual"},
        {ModelUseCase::englishAccuracy, "englishAccuracy"},
        {ModelUseCase::fastDownload, "fastDownload"},
        {ModelUseCase::japanese, "japanese"},
        {ModelUseCase::mandarin, "mandarin"},
        {ModelUseCase::extendedLanguages, "extendedLanguages"},
        {ModelUseCase::cleanupPostProcessing, "cleanupPostProcessing"}}};
};
template <> struct EnumNames<ModelCapability> {
    static constexpr std::array<std::pair<ModelCapability, std::string_view>, 2> cases{{
        {ModelCapability::livePreview, "livePreview"}, {ModelCapability::customVocabulary, "customVocabulary"}}};
};

// One entry of the model catalog: a speech model of an engine or a local cleanup model.
struct ModelDescriptor {
    std::string id;
    std::string engineID;
    // Shown to the user and used for ordering.
    std::string name;
    std::string version;
    std::vector<TranscriptionLanguage> languages;
    std::vector<TranscriptionLanguage> textLanguages;
    std::string source;
    std::optional<int64_t> sizeBytes;
    std::optional<std::string> quantization;
    int speedRating = 0;
    int accuracyRating = 0;
    ModelUseCase useCase = ModelUseCase::general;
    std::vector<ModelCapability> capabilities;

    bool hasCapability(ModelCapability capability) const;
    bool isCleanupModel() const;
    // Exact code match: "auto" is supported only by a model that lists it.
    bool supportsLanguage(const TranscriptionLanguage& language) const;
    friend bool operator==(const ModelDescriptor&, const ModelDescriptor&) = default;
};

void to_json(nlohmann::json& json, ModelUseCase value);
void from_json(const nlohmann::json& json, ModelUseCase& value);
void to_json(nlohmann::json& json, ModelCapability value);
void from_json(const nlohmann::json& json, ModelCapability& value);
// Absent optional fields are left out when written and may be missing or null when read.
void to_json(nlohmann::json& json, const ModelDescriptor& descriptor);
void from_json(const nlohmann::json& json, ModelDescriptor& descriptor);

// Catalog order: by name in the user's locale ignoring case; names that are the same text by id.
bool modelOrderedBefore(const ModelDescriptor& first, const ModelDescriptor& second);
// A stable sort in catalog order.
std::vector<ModelDescriptor> sortedInModelOrder(std::vector<ModelDescriptor> models);

// The stored model catalog document "model_catalog".
struct ModelCatalog {
    std::vector<ModelDescriptor> available;
    std::vector<ModelDescriptor> installed;
    friend bool operator==(const ModelCatalog&, const ModelCatalog&) = default;
};
void to_json(nlohmann::json& json, const ModelCatalog& catalog);
void from_json(const nlohmann::json& json, ModelCatalog& catalog);

inline constexpr const char* kModelCatalogDocumentKey = "model_catalog";

// The model catalog document in the database; loads and saves run on this actor.
class ModelCatalogStore final : public quill::Actor {
public:
    using Catalog = ModelCatalog;
    struct Lists {
        std::vector<ModelDescriptor> available;
        std::vector<ModelDescriptor> installed;
        friend bool operator==(const Lists&, const Lists&) = default;
    };

    explicit ModelCatalogStore(std::filesystem::path databaseURL);

    // Two empty lists for a missing, unreadable or undecodable document.
    asio::awaitable<Lists> loadCatalog();
    // Replaces the document; throws the store's error.
    asio::awaitable<void> saveCatalog(std::vector<ModelDescriptor> available, std::vector<ModelDescriptor> installed);

    // Never throws: a failure is one of the load result's cases.
    asio::awaitable<SQLiteDocumentLoadResult<ModelCatalog>> load();
    // Throws the store's error.
    asio::awaitable<void> save(ModelCatalog catalog);

private:
    std::shared_ptr<SQLiteDocumentStore<ModelCatalog>> documentStore_;
};

} // namespace quillmere
