#include <gtest/gtest.h>

#include "Platform/MLRuntime/MLError.hpp"
#include "Platform/MLRuntime/detail/MILParser.hpp"

using quill::ml::MLErrorCode;
using quill::ml::MLModelError;

// Dimensions that are no whole number within the cap were converted to integers unchecked (a float
// beyond the integer range has no integer value; on x86-64 it became a negative dimension).
TEST(ProgramDimensionsTest, DimensionsThatDoNotFitAreAParseErrorNamingTheLine) {
    for (const char* shape : {"[1e19]", "[2, inf]", "[nan]", "[4294967296]", "[1e300, 2]", "[2.5]", "[-1]"}) {
        std::string text = std::string("program(1.3)\n{\n    func main<ios18>(tensor<fp32, ") + shape +
                           "> x) {\n    } -> (x);\n}\n";
        try {
            quill::ml::detail::parseProgram(text);
            ADD_FAILURE() << shape << " should not parse";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), MLErrorCode::malformedProgram) << shape;
            EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << shape << ": " << e.what();
        }
    }
}

TEST(ProgramDimensionsTest, LargestAllowedDimensionParses) {
    auto program = quill::ml::detail::parseProgram(
        "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2147483647, 1]> x) {\n    } -> (x);\n}\n");
    ASSERT_EQ(program.functions.size(), 1u);
    ASSERT_EQ(program.functions[0].params.size(), 1u);
    EXPECT_EQ(program.functions[0].params[0].type.dims, (std::vector<int64_t>{2147483647, 1}));
}
