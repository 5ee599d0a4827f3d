#include "TableHarness.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "textnorm.h"

namespace textnorm_tests {
namespace {

void appendUtf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t')) cells.push_back(cell);
    if (!line.empty() && line.back() == '\t') cells.emplace_back();
    return cells;
}

std::string printable(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "<none>"; }

class TableTest : public testing::Test {
public:
    TableTest(std::string path, TableRunner runner) : path_(std::move(path)), runner_(std::move(runner)) {}
    void TestBody() override {
        int rows = 0;
        for (const auto& row : readTable(path_)) {
            if (row.cls != runner_.cls || row.level != runner_.level) continue;
            ++rows;
            const auto got = runner_.run(row.input);
            EXPECT_EQ(got, row.expected) << runner_.table << ".tsv line " << row.line << ": input \"" << row.input
                                         << "\" gave " << printable(got) << ", expected " << printable(row.expected)
                                         << (row.note.empty() ? "" : " (" + row.note + ")");
        }
        EXPECT_GT(rows, 0) << "no rows for " << runner_.cls << "/" << runner_.level << " in " << path_;
    }

private:
    std::string path_;
    TableRunner runner_;
};

} // namespace

std::optional<std::string> takeResult(char* result) {
    if (!result) return std::nullopt;
    std::string text(result);
    textnorm_string_free(result);
    return text;
}

std::string unescapeCell(const std::string& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] != '\\' || i + 1 == cell.size()) {
            out.push_back(cell[i]);
            continue;
        }
        const char e = cell[++i];
        switch (e) {
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 's': out.push_back(' '); break;
        case '\\': out.push_back('\\'); break;
        case 'u': {
            if (i + 4 >= cell.size()) throw std::runtime_error("short \\u escape: " + cell);
            appendUtf8(out, static_cast<unsigned>(std::stoul(cell.substr(i + 1, 4), nullptr, 16)));
            i += 4;
            break;
        }
        default: throw std::runtime_error("unknown escape in cell: " + cell);
        }
    }
    return out;
}

std::vector<TableRow> readTable(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<TableRow> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto cells = splitTabs(line);
        if (cells.size() < 4 || cells.size() > 5) throw std::runtime_error(path + ":" + std::to_string(number) + ": expected 4 or 5 cells");
        TableRow row;
        row.line = number;
        row.cls = cells[0];
        row.level = cells[1];
        row.input = unescapeCell(cells[2]);
        if (cells[3] != "<none>") row.expected = unescapeCell(cells[3]);
        if (cells.size() == 5) row.note = cells[4];
        rows.push_back(std::move(row));
    }
    return rows;
}

bool registerTableTests(const std::string& tablesDir, const std::vector<TableRunner>& runners) {
    for (const auto& runner : runners) {
        const std::string path = tablesDir + "/" + runner.table + ".tsv";
        testing::RegisterTest(("Table_" + runner.table).c_str(), (runner.cls + "_" + runner.level).c_str(), nullptr,
                              nullptr, __FILE__, __LINE__,
                              [path, runner]() -> testing::Test* { return new TableTest(path, runner); });
    }
    return true;
}

} // namespace textnorm_tests
