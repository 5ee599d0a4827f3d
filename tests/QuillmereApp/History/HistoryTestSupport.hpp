#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "QuillmereApp/History/SessionHistoryStoreCore.hpp"
#include "QuillmereApp/History/SessionRecord.hpp"

namespace quillmere::testing {

// A second connection to the same file, as another process would have.
class RawConnection {
public:
    explicit RawConnection(const std::filesystem::path& path);
    ~RawConnection();
    sqlite3* get() const { return db_; }
    void execute(const std::string& sql) const;
    // First column of every row, NULL as none.
    std::vector<std::optional<std::string>> column(const std::string& sql) const;
    std::optional<std::string> scalar(const std::string& sql) const;
    long long integer(const std::string& sql) const;

private:
    sqlite3* db_ = nullptr;
};

// A completed session with plain text fields; tests change what they need.
SessionRecord makeRecord(double createdAt, std::string transcript = "hello there");
// A record with every optional field filled.
SessionRecord makeFullRecord(double createdAt);

std::vector<std::string> ids(const std::vector<SessionRecord>& records);

} // namespace quillmere::testing
