#include "Platform/MLRuntime/detail/MILParser.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace quill::ml::detail {

std::string TypeSpec::str() const {
    switch (kind) {
    case Kind::state: return "state<" + (inner.empty() ? std::string("?") : inner[0].str()) + ">";
    case Kind::list: return "list<...>";
    case Kind::dict: return "dict<...>";
    case Kind::tuple: return "tuple<...>";
    case Kind::tensor: break;
    }
    if (scalar) return dtypeName(dtype);
    std::string out = std::string("tensor<") + dtypeName(dtype) + ", [";
    for (size_t i = 0; i < dims.size(); ++i) {
        if (i) out += ", ";
        out += dims[i] < 0 ? (dimSymbols.size() > i && !dimSymbols[i].empty() ? dimSymbols[i] : "?") : std::to_string(dims[i]);
    }
    return out + "]>";
}

const ArgValue* Statement::attr(const std::string& name) const {
    for (const auto& a : attrs)
        if (a.name == name) return &a.value;
    return nullptr;
}

namespace {

enum class Tok { ident, number, string, punct, arrow, end };

struct Token {
    Tok kind = Tok::end;
    std::string text;
    double number = 0;
    int line = 0;
};

class Lexer {
public:
    explicit Lexer(const std::string& s) : s_(s) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        while (true) {
            skip();
            Token t;
            t.line = line_;
            if (pos_ >= s_.size()) {
                t.kind = Tok::end;
                out.push_back(t);
                return out;
            }
            char c = s_[pos_];
            if (c == '"') {
                t.kind = Tok::string;
                t.text = readString();
            } else if (c == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
                t.kind = Tok::arrow;
                t.text = "->";
                pos_ += 2;
            } else if (std::isdigit(uchar(c)) || ((c == '-' || c == '+' || c == '.') && pos_ + 1 < s_.size() &&
                                                  (std::isdigit(uchar(s_[pos_ + 1])) || s_[pos_ + 1] == '.' ||
                                                   s_[pos_ + 1] == 'i' || s_[pos_ + 1] == 'n'))) {
                t.kind = Tok::number;
                readNumber(t);
            } else if (std::isalpha(uchar(c)) || c == '_' || c == '@') {
                size_t b = pos_;
                ++pos_;
                while (pos_ < s_.size() && (std::isalnum(uchar(s_[pos_])) || s_[pos_] == '_' || s_[pos_] == '.' ||
                                            s_[pos_] == '$'))
                    ++pos_;
                t.text = s_.substr(b, pos_ - b);
                if (t.text == "inf" || t.text == "nan") {
                    t.kind = Tok::number;
                    t.number = t.text == "inf" ? INFINITY : NAN;
                } else {
                    t.kind = Tok::ident;
                }
            } else if (std::string_view("()[]{}<>,=;?*:").find(c) != std::string_view::npos) {
                t.kind = Tok::punct;
                t.text = std::string(1, c);
                ++pos_;
            } else {
                fail(MLErrorCode::malformedProgram,
                     "model.mil line " + std::to_string(line_) + ": unexpected character '" + std::string(1, c) + "'");
            }
            out.push_back(std::move(t));
        }
    }

private:
    using uchar = unsigned char;

    void skip() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (std::isspace(uchar(c))) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                return;
            }
        }
    }

    std::string readString() {
        std::string out;
        ++pos_;
        while (true) {
            if (pos_ >= s_.size()) {
                fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(line_) + ": unterminated string");
            }
            char c = s_[pos_++];
            if (c == '"') return out;
            if (c == '\n') ++line_;
            if (c == '\\' && pos_ < s_.size()) {
                char e = s_[pos_++];
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                default: out += e;
                }
            } else {
                out += c;
            }
        }
    }

    void readNumber(Token& t) {
        const char* begin = s_.c_str() + pos_;
        char* end = nullptr;
        // "-inf" / "+inf" / "-nan"
        size_t p = pos_;
        if (s_[p] == '-' || s_[p] == '+') ++p;
        if (s_.compare(p, 3, "inf") == 0 || s_.compare(p, 3, "nan") == 0) {
            bool neg = s_[pos_] == '-';
            bool isInf = s_.compare(p, 3, "inf") == 0;
            t.number = isInf ? (neg ? -INFINITY : INFINITY) : NAN;
            t.text = s_.substr(pos_, p + 3 - pos_);
            pos_ = p + 3;
            return;
        }
        t.number = std::strtod(begin, &end);
        if (end == begin) {
            fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(line_) + ": bad number");
        }
        t.text = s_.substr(pos_, size_t(end - begin));
        pos_ += size_t(end - begin);
    }

    const std::string& s_;
    size_t pos_ = 0;
    int line_ = 1;
};

bool isTypeKeyword(const std::string& s) {
    return s == "tensor" || s == "list" || s == "dict" || s == "state" || s == "tuple" || parseDType(s) != DType::invalid;
}

class Parser {
public:
    explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

    Program program() {
        Program p;
        expectIdent("program");
        expect("(");
        if (peek().kind == Tok::number || peek().kind == Tok::ident) {
            p.version = next().text;
        } else {
            error("expected the program version");
        }
        expect(")");
        if (isPunct("[")) p.attrs = attributes();
        expect("{");
        while (!isPunct("}")) {
            if (peek().kind == Tok::end) error("missing '}' at the end of the program");
            p.functions.push_back(function());
        }
        expect("}");
        if (peek().kind != Tok::end) error("unexpected text after the program");
        return p;
    }

private:
    const Token& peek(size_t k = 0) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
    const Token& next() {
        const Token& t = t_[i_];
        if (i_ + 1 < t_.size()) ++i_;
        return t;
    }
    bool isPunct(const char* p, size_t k = 0) const { return peek(k).kind == Tok::punct && peek(k).text == p; }
    [[noreturn]] void error(const std::string& what) const {
        const Token& t = peek();
        std::string near = t.kind == Tok::end ? "end of file" : "'" + t.text + "'";
        fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(t.line) + ": " + what + " (near " + near + ")");
    }
    void expect(const char* p) {
        if (!isPunct(p)) error(std::string("expected '") + p + "'");
        next();
    }
    void expectIdent(const char* name) {
        if (peek().kind != Tok::ident || peek().text != name) error(std::string("expected '") + name + "'");
        next();
    }
    std::string ident(const char* what) {
        if (peek().kind != Tok::ident) error(std::string("expected ") + what);
        return next().text;
    }

    Function function() {
        Function f;
        f.line = peek().line;
        if (peek().kind == Tok::ident && peek().text == "func") next();
        f.name = ident("a function name");
        if (isPunct("<")) {
            next();
            f.opset = ident("an opset name");
            expect(">");
        }
        expect("(");
        while (!isPunct(")")) {
            Param p;
            p.type = type();
            p.name = ident("a parameter name");
            f.params.push_back(std::move(p));
            if (isPunct(",")) next();
            else if (!isPunct(")")) error("expected ',' or ')' in the parameter list");
        }
        expect(")");
        if (isPunct("[")) f.attrs = attributes();
        expect("{");
        while (!isPunct("}")) {
            if (peek().kind == Tok::end) error("missing '}' at the end of function " + f.name);
            f.body.push_back(statement());
        }
        expect("}");
        if (peek().kind != Tok::arrow) error("expected '->' and the outputs of function " + f.name);
        next();
        expect("(");
        while (!isPunct(")")) {
            f.outputs.push_back(ident("an output name"));
            if (isPunct(",")) next();
            else if (!isPunct(")")) error("expected ',' or ')' in the output list");
        }
        expect(")");
        if (isPunct(";")) next();
        return f;
    }

    Statement statement() {
        Statement s;
        s.line = peek().line;
        if (isPunct("(")) {
            next();
            while (!isPunct(")")) {
                TypeSpec ty = type();
                s.outputs.emplace_back(std::move(ty), ident("a value name"));
                if (isPunct(",")) next();
                else if (!isPunct(")")) error("expected ',' or ')' in the result list");
            }
            expect(")");
        } else {
            TypeSpec ty = type();
            s.outputs.emplace_back(std::move(ty), ident("a value name"));
        }
        expect("=");
        s.op = ident("an operation name");
        expect("(");
        while (!isPunct(")")) {
            NamedArg a;
            a.name = ident("an argument name");
            expect("=");
            a.value = argValue();
            s.args.push_back(std::move(a));
            if (isPunct(",")) next();
            else if (!isPunct(")")) error("expected ',' or ')' in the arguments of " + s.op);
        }
        expect(")");
        if (isPunct("[")) s.attrs = attributes();
        while (!isPunct(";") && isBlockStart()) s.blocks.push_back(block(s.op));
        if (s.blocks.empty() || isPunct(";")) expect(";");
        return s;
    }

    // A block opens with '{', a parameter list '(' or a block name followed by either.
    bool isBlockStart() const {
        if (isPunct("{") || isPunct("(")) return true;
        return peek().kind == Tok::ident && (isPunct("{", 1) || isPunct("(", 1));
    }

    Block block(const std::string& op) {
        Nest nest = enter("blocks nested too deeply");
        Block b;
        b.line = peek().line;
        if (peek().kind == Tok::ident) next();  // block name
        if (isPunct("(")) {
            next();
            while (!isPunct(")")) {
                Param p;
                if (peek().kind == Tok::ident && isTypeKeyword(peek().text) && (isPunct("<", 1) || peek(1).kind == Tok::ident)) {
                    p.type = type();
                } else {
                    p.typed = false;
                }
                p.name = ident("a block parameter name");
                b.params.push_back(std::move(p));
                if (isPunct(",")) next();
                else if (!isPunct(")")) error("expected ',' or ')' in the parameters of a block of " + op);
            }
            expect(")");
        }
        expect("{");
        while (!isPunct("}")) {
            if (peek().kind == Tok::end) error("missing '}' at the end of a block of " + op);
            b.body.push_back(statement());
        }
        expect("}");
        if (peek().kind != Tok::arrow) error("expected '->' and the outputs of a block of " + op);
        next();
        expect("(");
        while (!isPunct(")")) {
            b.outputs.push_back(ident("a block output name"));
            if (isPunct(",")) next();
            else if (!isPunct(")")) error("expected ',' or ')' in the outputs of a block of " + op);
        }
        expect(")");
        return b;
    }

    std::vector<NamedArg> attributes() {
        std::vector<NamedArg> out;
        expect("[");
        while (!isPunct("]")) {
            NamedArg a;
            a.name = ident("an attribute name");
            expect("=");
            a.value = argValue();
            out.push_back(std::move(a));
            if (isPunct(",")) next();
            else if (!isPunct("]")) error("expected ',' or ']' in an attribute list");
        }
        expect("]");
        return out;
    }

    ArgValue argValue() {
        Nest nest = enter("value nested too deeply");
        ArgValue v;
        if (isPunct("(")) {
            next();
            v.kind = ArgValue::Kind::tuple;
            while (!isPunct(")")) {
                v.tuple.push_back(argValue());
                if (isPunct(",")) next();
                else if (!isPunct(")")) error("expected ',' or ')' in a tuple");
            }
            expect(")");
            return v;
        }
        if (peek().kind == Tok::ident && isTypeKeyword(peek().text) && (isPunct("<", 1) || isPunct("(", 1))) {
            v.kind = ArgValue::Kind::literal;
            v.literal.type = type();
            expect("(");
            if (isPunct(")")) {
                v.literal.value.kind = Payload::Kind::list;
            } else {
                v.literal.value = payload();
            }
            expect(")");
            return v;
        }
        v.kind = ArgValue::Kind::ref;
        v.ref = ident("a value name or literal");
        return v;
    }

    Payload payload() {
        Nest nest = enter("literal nested too deeply");
        Payload p;
        const Token& t = peek();
        if (t.kind == Tok::number) {
            p.kind = Payload::Kind::number;
            p.number = next().number;
            return p;
        }
        if (t.kind == Tok::string) {
            p.kind = Payload::Kind::string;
            p.text = next().text;
            return p;
        }
        if (t.kind == Tok::ident) {
            if (t.text == "true" || t.text == "false") {
                p.kind = Payload::Kind::boolean;
                p.boolean = next().text == "true";
                p.number = p.boolean ? 1 : 0;
                return p;
            }
            if (t.text == "BLOBFILE") {
                next();
                p.kind = Payload::Kind::blob;
                expect("(");
                bool havePath = false, haveOffset = false;
                while (!isPunct(")")) {
                    std::string key = ident("'path' or 'offset'");
                    expect("=");
                    ArgValue v = argValue();
                    if (v.kind != ArgValue::Kind::literal) error("BLOBFILE " + key + " must be a literal");
                    if (key == "path" && v.literal.value.kind == Payload::Kind::string) {
                        p.text = v.literal.value.text;
                        havePath = true;
                    } else if (key == "offset" && v.literal.value.kind == Payload::Kind::number) {
                        if (v.literal.value.number < 0) error("negative BLOBFILE offset");
                        p.offset = uint64_t(v.literal.value.number);
                        haveOffset = true;
                    } else {
                        error("unexpected BLOBFILE argument " + key);
                    }
                    if (isPunct(",")) next();
                }
                expect(")");
                if (!havePath || !haveOffset) error("BLOBFILE needs a path and an offset");
                return p;
            }
            if (isTypeKeyword(t.text) && (isPunct("<", 1) || isPunct("(", 1))) {
                // A typed literal inside a payload (old dialect): keep its payload.
                ArgValue v = argValue();
                return v.literal.value;
            }
            error("unexpected word in a literal");
        }
        if (isPunct("[") || isPunct("(")) {
            bool tuple = isPunct("(");
            next();
            p.kind = tuple ? Payload::Kind::tuple : Payload::Kind::list;
            const char* close = tuple ? ")" : "]";
            while (!isPunct(close)) {
                p.items.push_back(payload());
                if (isPunct(",")) next();
                else if (!isPunct(close)) error(std::string("expected ',' or '") + close + "' in a literal");
            }
            next();
            return p;
        }
        if (isPunct("{")) {
            next();
            p.kind = Payload::Kind::dict;
            while (!isPunct("}")) {
                expect("{");
                Payload k = payload();
                expect(",");
                Payload v = payload();
                expect("}");
                p.entries.emplace_back(std::move(k), std::move(v));
                if (isPunct(",")) next();
                else if (!isPunct("}")) error("expected ',' or '}' in a dictionary literal");
            }
            next();
            return p;
        }
        error("expected a literal value");
    }

    TypeSpec type() {
        Nest nest = enter("type nested too deeply");
        TypeSpec ty;
        std::string word = ident("a type");
        if (word == "tensor") {
            expect("<");
            std::string dt = ident("an element type");
            ty.dtype = parseDType(dt);
            if (ty.dtype == DType::invalid) error("unknown element type " + dt);
            expect(",");
            dims(ty);
            expect(">");
            return ty;
        }
        if (word == "state" || word == "list" || word == "dict" || word == "tuple") {
            ty.kind = word == "state" ? TypeSpec::Kind::state
                      : word == "list" ? TypeSpec::Kind::list
                      : word == "dict" ? TypeSpec::Kind::dict
                                       : TypeSpec::Kind::tuple;
            expect("<");
            while (!isPunct(">")) {
                if (peek().kind == Tok::number || isPunct("?")) {
                    next();  // list length
                } else {
                    ty.inner.push_back(type());
                }
                if (isPunct(",")) next();
                else if (!isPunct(">")) error("expected ',' or '>' in a type");
            }
            expect(">");
            if (ty.kind == TypeSpec::Kind::state) {
                if (ty.inner.size() != 1 || ty.inner[0].kind != TypeSpec::Kind::tensor) error("state<> must hold a tensor type");
                ty.dtype = ty.inner[0].dtype;
                ty.dims = ty.inner[0].dims;
                ty.dimSymbols = ty.inner[0].dimSymbols;
            }
            return ty;
        }
        ty.dtype = parseDType(word);
        if (ty.dtype == DType::invalid) error("unknown type " + word);
        ty.scalar = true;
        return ty;
    }

    void dims(TypeSpec& ty) {
        expect("[");
        while (!isPunct("]")) {
            if (peek().kind == Tok::number) {
                // Checked before any conversion: a float outside the integer range has no int64_t value.
                constexpr double kMaxDimension = 2147483647.0;
                double v = peek().number;
                if (!std::isfinite(v) || v < 0 || v > kMaxDimension || v != std::floor(v)) error("bad dimension");
                next();
                ty.dims.push_back(int64_t(v));
                ty.dimSymbols.emplace_back();
            } else if (isPunct("?")) {
                next();
                ty.dims.push_back(-1);
                ty.dimSymbols.emplace_back("?");
            } else if (isPunct("*")) {
                next();
                ty.unknownRank = true;
            } else if (peek().kind == Tok::ident) {
                ty.dims.push_back(-1);
                ty.dimSymbols.push_back(next().text);
            } else {
                error("expected a dimension");
            }
            if (isPunct(",")) next();
            else if (!isPunct("]")) error("expected ',' or ']' in a shape");
        }
        expect("]");
        if (int(ty.dims.size()) > kMaxRank) error("tensors of rank above 8 are not supported");
    }

    // Nesting is bounded so that a hostile file cannot exhaust the stack.
    struct Nest {
        int& depth;
        ~Nest() { --depth; }
    };
    Nest enter(const char* tooDeep) {
        if (++depth_ > 64) {
            --depth_;
            error(tooDeep);
        }
        return Nest{depth_};
    }

    std::vector<Token> t_;
    size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

Program parseProgram(const std::string& text) {
    Lexer lexer(text);
    Parser parser(lexer.run());
    return parser.program();
}

}  // namespace quill::ml::detail
