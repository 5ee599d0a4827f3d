#pragma once

struct sqlite3;

namespace quillmere {

// Registers "quillmere_trim" (1 argument) and "quillmere_contains" (2 arguments) on the connection as
// deterministic UTF-8 scalar functions. Both registrations are attempted; throws SQLiteStoreError::execute
// when either failed.
void registerHistorySQLFunctions(sqlite3* db);

} // namespace quillmere
