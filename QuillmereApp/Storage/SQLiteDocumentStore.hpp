#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "QuillmereApp/Storage/SQLiteDatabase.hpp"

namespace quillmere {

// Raw JSON documents by key in the table app_documents. Operations are serialized and none suspends,
// so each runs to its end before the next starts, as the owning actor expects.
class SQLiteDocumentTable {
public:
    explicit SQLiteDocumentTable(std::filesystem::path databaseURL, BundleInfo bundle = BundleInfo::main());

    std::optional<std::string> loadRawJSON(const std::string& key);
    void saveRawJSON(const std::string& json, const std::string& key);
    const std::filesystem::path& databaseURL() const { return database_.databaseURL(); }

private:
    sqlite3* prepare();
    std::mutex mutex_;
    SQLiteDatabase database_;
    BundleInfo bundle_;
};

inline constexpr const char* kCreateAppDocumentsSQL =
    "CREATE TABLE IF NOT EXISTS app_documents (\n    key TEXT PRIMARY KEY NOT NULL,\n    json TEXT NOT NULL,\n"
    "    updated_at REAL NOT NULL\n)";

template <typename T>
struct SQLiteDocumentLoadResult {
    struct Loaded { T value; };
    struct Unreadable { std::string message; };
    struct Undecodable { std::string json; std::string diagnostic; };
    struct Missing {};
    std::variant<Loaded, Unreadable, Undecodable, Missing> value;

    bool isLoaded() const { return std::holds_alternative<Loaded>(value); }
    bool isMissing() const { return std::holds_alternative<Missing>(value); }
    const T* loaded() const { auto p = std::get_if<Loaded>(&value); return p ? &p->value : nullptr; }
    const Undecodable* undecodable() const { return std::get_if<Undecodable>(&value); }
    const Unreadable* unreadable() const { return std::get_if<Unreadable>(&value); }
};

// One JSON-codable value kept under its document key. T is encoded and decoded with nlohmann's
// to_json/from_json; tolerance to missing keys lies in those functions.
template <typename T>
class SQLiteDocumentStore {
public:
    SQLiteDocumentStore(std::filesystem::path databaseURL, std::string documentKey, BundleInfo bundle = BundleInfo::main())
        : table_(std::move(databaseURL), std::move(bundle)), documentKey_(std::move(documentKey)) {}

    const std::string& documentKey() const { return documentKey_; }

    std::optional<std::string> loadRawJSON(const std::string& key) { return table_.loadRawJSON(key); }
    void saveRawJSON(const std::string& json, const std::string& key) { table_.saveRawJSON(json, key); }

    SQLiteDocumentLoadResult<T> load() {
        std::optional<std::string> text;
        try {
            text = table_.loadRawJSON(documentKey_);
        } catch (const std::exception& error) {
            return {typename SQLiteDocumentLoadResult<T>::Unreadable{error.what()}};
        }
        if (!text) return {typename SQLiteDocumentLoadResult<T>::Missing{}};
        try {
            T value = nlohmann::json::parse(*text).get<T>();
            return {typename SQLiteDocumentLoadResult<T>::Loaded{std::move(value)}};
        } catch (const std::exception& error) {
            return {typename SQLiteDocumentLoadResult<T>::Undecodable{*text, error.what()}};
        }
    }

    void save(const T& value) {
        nlohmann::json json = value;
        std::string text;
        try {
            text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::type_error&) {
            throw SQLiteStoreError::decode("Failed to encode document " + documentKey_);
        }
        table_.saveRawJSON(text, documentKey_);
    }

private:
    SQLiteDocumentTable table_;
    std::string documentKey_;
};

} // namespace quillmere
