#include "QuillmereApp/Models/ModelDescriptor.hpp"

#include <algorithm>

#include "Platform/Text/TextFolding.hpp"

namespace quillmere {

bool ModelDescriptor::isCleanupModel() const { return useCase == ModelUseCase::cleanupPostProcessing; }

bool ModelDescriptor::supportsLanguage(const TranscriptionLanguage& language) const {
    return std::find(languages.begin(), languages.end(), language) != languages.end();
}

bool ModelDescriptor::hasCapability(ModelCapability capability) const {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

void to_json(nlohmann::json& json, ModelUseCase value) { json = std::string(enumName(value)); }
void from_json(const nlohmann::json& json, ModelUseCase& value) { value = decodeEnum<ModelUseCase>(json); }
void to_json(nlohmann::json& json, ModelCapability value) { json = std::string(enumName(value)); }
void from_json(const nlohmann::json& json, ModelCapability& value) { value = decodeEnum<ModelCapability>(json); }

void to_json(nlohmann::json& json, const ModelDescriptor& d) {
    json = nlohmann::json{{"id", d.id},
                          {"engineID", d.engineID},
                          {"name", d.name},
                          {"version", d.version},
                          {"languages", d.languages},
                          {"textLanguages", d.textLanguages},
                          {"source", d.source},
                          {"speedRating", d.speedRating},
                          {"accuracyRating", d.accuracyRating},
                          {"useCase", d.useCase},
                          {"capabilities", d.capabilities}};
    if (d.sizeBytes) json["sizeBytes"] = *d.sizeBytes;
    if (d.quantization) json["quantization"] = *d.quantization;
}

namespace {
std::vector<TranscriptionLanguage> decodeLanguages(const Json& value) {
    return decodeArray(value, [](const Json& v) { return v.get<TranscriptionLanguage>(); });
}
} // namespace

void from_json(const nlohmann::json& json, ModelDescriptor& d) {
    requireObject(json);
    d.id = decodeRequired(json, "id", decodeString);
    d.engineID = decodeRequired(json, "engineID", decodeString);
    d.name = decodeRequired(json, "name", decodeString);
    d.version = decodeRequired(json, "version", decodeString);
    d.languages = decodeRequired(json, "languages", decodeLanguages);
    d.textLanguages = decodeIfPresent(json, "textLanguages", decodeLanguages).value_or(std::vector<TranscriptionLanguage>{});
    d.source = decodeRequired(json, "source", decodeString);
    d.sizeBytes = decodeIfPresent(json, "sizeBytes", decodeInt);
    d.quantization = decodeIfPresent(json, "quantization", decodeString);
    d.speedRating = static_cast<int>(decodeRequired(json, "speedRating", decodeInt));
    d.accuracyRating = static_cast<int>(decodeRequired(json, "accuracyRating", decodeInt));
    d.useCase = decodeIfPresent(json, "useCase", decodeEnum<ModelUseCase>).value_or(ModelUseCase::general);
    d.capabilities = decodeIfPresent(json, "capabilities", [](const Json& v) { return decodeArray(v, decodeEnum<ModelCapability>); })
                         .value_or(std::vector<ModelCapability>{});
}

bool modelOrderedBefore(const ModelDescriptor& first, const ModelDescriptor& second) {
    if (first.name == second.name) return first.id < second.id;
    return quill::localizedCaseInsensitiveCompare(first.name, second.name) < 0;
}

std::vector<ModelDescriptor> sortedInModelOrder(std::vector<ModelDescriptor> models) {
    std::stable_sort(models.begin(), models.end(), modelOrderedBefore);
    return models;
}

void to_json(nlohmann::json& json, const ModelCatalog& catalog) {
    json = nlohmann::json{{"available", catalog.available}, {"installed", catalog.installed}};
}

void from_json(const nlohmann::json& json, ModelCatalog& catalog) {
    requireObject(json);
    auto decodeList = [](const Json& v) { return decodeArray(v, [](const Json& e) { return e.get<ModelDescriptor>(); }); };
    catalog.available = decodeRequired(json, "available", decodeList);
    catalog.installed = decodeRequired(json, "installed", decodeList);
}

ModelCatalogStore::ModelCatalogStore(std::filesystem::path databaseURL)
    : documentStore_(std::make_shared<SQLiteDocumentStore<ModelCatalog>>(std::move(databaseURL), kModelCatalogDocumentKey)) {}

asio::awaitable<SQLiteDocumentLoadResult<ModelCatalog>> ModelCatalogStore::load() {
    co_return co_await isolated([this] { return documentStore_->load(); });
}

asio::awaitable<ModelCatalogStore::Lists> ModelCatalogStore::loadCatalog() {
    auto document = co_await load();
    if (const auto* catalog = document.loaded()) co_return Lists{catalog->available, catalog->installed};
    co_return Lists{};
}

asio::awaitable<void> ModelCatalogStore::saveCatalog(std::vector<ModelDescriptor> available, std::vector<ModelDescriptor> installed) {
    ModelCatalog catalog{std::move(available), std::move(installed)};
    co_await save(std::move(catalog));
}

asio::awaitable<void> ModelCatalogStore::save(ModelCatalog catalog) {
    auto work = [this, catalog = std::move(catalog)] { documentStore_->save(catalog); };
    co_await isolated(work);
}

} // namespace quillmere
