#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MLRuntime/detail/Tensor.hpp"

namespace quill::ml::detail {

struct TypeSpec {
    enum class Kind { tensor, list, dict, state, tuple };
    Kind kind = Kind::tensor;
    DType dtype = DType::fp32;
    bool scalar = false;                 // written as a bare dtype (rank 0)
    std::vector<int64_t> dims;           // -1 for a flexible dimension
    std::vector<std::string> dimSymbols; // symbol or "?" for flexible dimensions, empty otherwise
    std::vector<TypeSpec> inner;         // state<T>, list<T>, dict<K, V>, tuple<...>
    bool unknownRank = false;            // written as [*] or with a list element count

    std::string str() const;
};

// An untyped literal payload: number, string, boolean, list, tuple, dictionary or blob reference.
struct Payload {
    enum class Kind { number, string, boolean, list, tuple, dict, blob };
    Kind kind = Kind::number;
    double number = 0;
    std::string text;                                 // string value, or blob path
    uint64_t offset = 0;                              // blob offset
    bool boolean = false;
    std::vector<Payload> items;                       // list / tuple items
    std::vector<std::pair<Payload, Payload>> entries; // dictionary entries
};

struct TypedLiteral {
    TypeSpec type;
    Payload value;
};

struct ArgValue {
    enum class Kind { ref, literal, tuple };
    Kind kind = Kind::ref;
    std::string ref;
    TypedLiteral literal;
    std::vector<ArgValue> tuple;
};

struct NamedArg {
    std::string name;
    ArgValue value;
};

struct Param {
    TypeSpec type;
    std::string name;
    bool typed = true;  // block parameters may be written without a type
};

struct Block;

struct Statement {
    std::vector<std::pair<TypeSpec, std::string>> outputs;
    std::string op;
    std::vector<NamedArg> args;
    std::vector<NamedArg> attrs;
    std::vector<Block> blocks;  // nested blocks of control flow (cond, while_loop)
    int line = 0;
    const ArgValue* attr(const std::string& name) const;
};

// `[name] [(params)] { statements } -> (outputs)` after an op's attributes.
struct Block {
    std::vector<Param> params;
    std::vector<Statement> body;
    std::vector<std::string> outputs;
    int line = 0;
};

struct Function {
    std::string name;
    std::string opset;
    std::vector<Param> params;
    std::vector<Statement> body;
    std::vector<std::string> outputs;
    std::vector<NamedArg> attrs;
    int line = 0;
};

struct Program {
    std::string version;
    std::vector<NamedArg> attrs;
    std::vector<Function> functions;
};

// Parses the program text; throws MLModelError(malformedProgram) naming the line on any error.
Program parseProgram(const std::string& text);

}  // namespace quill::ml::detail
