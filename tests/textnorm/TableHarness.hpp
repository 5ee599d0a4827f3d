#pragma once
// Table tests of the text-normalization library: tests/textnorm/tables/<itn|tn>_<lang>.tsv hold rows of
// (class, level, input, expected or <none>, note). Each area says which (class, level) pairs it can
// run; every such pair becomes one test that names each failing row.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace textnorm_tests {

using RowRunner = std::function<std::optional<std::string>(const std::string& input)>;

struct TableRunner {
    std::string table; // file name without ".tsv", e.g. "itn_en"
    std::string cls;
    std::string level; // parser, chain, sentence, pass, pipeline, reader
    RowRunner run;
};

struct TableRow {
    int line = 0;
    std::string cls, level, input;
    std::optional<std::string> expected; // none for "<none>"
    std::string note;
};

// Undoes the cell escapes: \t \n \\ \uXXXX, and \s for a space (kept at a cell's edges).
std::string unescapeCell(const std::string& cell);
std::vector<TableRow> readTable(const std::string& path);

// A text result of the C interface as a string, released; none for a null result.
std::optional<std::string> takeResult(char* result);

// Registers one GoogleTest per runner; call from a static initializer of the area.
bool registerTableTests(const std::string& tablesDir, const std::vector<TableRunner>& runners);

} // namespace textnorm_tests
