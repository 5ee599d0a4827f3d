#include "QuillmereApp/History/HistorySQLFunctions.hpp"

#include <sqlite3.h>
#include <string>
#include <string_view>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Storage/SQLiteDatabase.hpp"

namespace quillmere {
namespace {

std::string_view valueText(sqlite3_value* value) {
    const unsigned char* text = sqlite3_value_text(value); // numbers are converted to text
    if (!text) return {};
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(value))};
}

void trimFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    std::string trimmed = quill::trimmingWhitespaceAndNewlines(valueText(argv[0]));
    if (trimmed.empty()) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_text(context, trimmed.data(), static_cast<int>(trimmed.size()), SQLITE_TRANSIENT);
}

// The needle is not lower-cased: callers pass search text that already is.
void containsFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    std::string haystack = quill::lowercasedInCurrentLocale(valueText(argv[0]));
    std::string needle(valueText(argv[1]));
    sqlite3_result_int(context, quill::containsCanonicallyEquivalent(haystack, needle) ? 1 : 0);
}

} // namespace

void registerHistorySQLFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    int trim = sqlite3_create_function_v2(db, "quillmere_trim", 1, flags, nullptr, trimFunction, nullptr, nullptr, nullptr);
    std::string trimMessage = trim == SQLITE_OK ? std::string() : sqliteErrorMessage(db);
    int contains =
        sqlite3_create_function_v2(db, "quillmere_contains", 2, flags, nullptr, containsFunction, nullptr, nullptr, nullptr);
    if (trim != SQLITE_OK) throw SQLiteStoreError::execute(trimMessage);
    if (contains != SQLITE_OK) throw SQLiteStoreError::execute(sqliteErrorMessage(db));
}

} // namespace quillmere
