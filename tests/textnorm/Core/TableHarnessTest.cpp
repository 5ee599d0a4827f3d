#include <gtest/gtest.h>

#include <fstream>

#include "Support/TempDir.hpp"
#include "textnorm/TableHarness.hpp"

using textnorm_tests::readTable;
using textnorm_tests::unescapeCell;

namespace {

TEST(TableHarnessTest, CellEscapes) {
    EXPECT_EQ(unescapeCell("a\\tb\\nc\\\\d"), "a\tb\nc\\d");
    EXPECT_EQ(unescapeCell("\\sx\\s"), " x ");
    EXPECT_EQ(unescapeCell("\\u00E9\\u3000"), "\u00E9\u3000");
    EXPECT_EQ(unescapeCell("plain"), "plain");
    EXPECT_THROW(unescapeCell("\\q"), std::runtime_error);
    EXPECT_THROW(unescapeCell("\\u12"), std::runtime_error);
}

TEST(TableHarnessTest, ReadsRowsWithLineNumbersAndNone) {
    quill::testing::TempDir dir;
    const auto path = dir.path() / "t.tsv";
    std::ofstream(path) << "# header\n\ncardinal\treader\tone\t1\tnote here\ncardinal\treader\t\t<none>\n";
    const auto rows = readTable(path.string());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].line, 3);
    EXPECT_EQ(rows[0].expected, "1");
    EXPECT_EQ(rows[0].note, "note here");
    EXPECT_EQ(rows[1].line, 4);
    EXPECT_EQ(rows[1].input, "");
    EXPECT_EQ(rows[1].expected, std::nullopt);
    std::ofstream(path) << "too\tfew\n";
    EXPECT_THROW(readTable(path.string()), std::runtime_error);
}

} // namespace
