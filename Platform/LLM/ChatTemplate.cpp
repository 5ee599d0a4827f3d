#include "Platform/LLM/ChatTemplate.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <variant>
#include <vector>

#include "Platform/LLM/LLMError.hpp"

namespace quill::llm {

namespace {

[[noreturn]] void fail(const std::string& message) { throw LLMError("Chat template: " + message); }

// ---------------------------------------------------------------- values

struct Value;
using List = std::vector<Value>;
using Dict = std::vector<std::pair<std::string, Value>>; // insertion order, as the template sees it
struct Macro;
using Builtin = std::function<Value(std::vector<Value>&, std::vector<std::pair<std::string, Value>>&)>;

struct Value {
    enum class Kind { undefined, none, boolean, integer, number, string, list, dict, macro, builtin };
    Kind kind = Kind::undefined;
    bool b = false;
    long long i = 0;
    double d = 0;
    std::string s;
    std::shared_ptr<List> list;
    std::shared_ptr<Dict> dict;
    bool isNamespace = false;
    std::shared_ptr<Macro> macro;
    std::shared_ptr<Builtin> builtin;

    static Value none() { Value v; v.kind = Kind::none; return v; }
    static Value of(bool x) { Value v; v.kind = Kind::boolean; v.b = x; return v; }
    static Value of(long long x) { Value v; v.kind = Kind::integer; v.i = x; return v; }
    static Value of(double x) { Value v; v.kind = Kind::number; v.d = x; return v; }
    static Value of(std::string x) { Value v; v.kind = Kind::string; v.s = std::move(x); return v; }
    static Value ofList(List l) { Value v; v.kind = Kind::list; v.list = std::make_shared<List>(std::move(l)); return v; }
    static Value ofDict(Dict d) { Value v; v.kind = Kind::dict; v.dict = std::make_shared<Dict>(std::move(d)); return v; }
    bool isNumber() const { return kind == Kind::integer || kind == Kind::number || kind == Kind::boolean; }
    double asDouble() const { return kind == Kind::number ? d : kind == Kind::integer ? double(i) : b ? 1.0 : 0.0; }
    const Value* member(const std::string& key) const {
        if (kind != Kind::dict) return nullptr;
        for (const auto& [k, v] : *dict)
            if (k == key) return &v;
        return nullptr;
    }
};

Value fromJSON(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null: return Value::none();
    case nlohmann::json::value_t::boolean: return Value::of(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return Value::of(j.get<long long>());
    case nlohmann::json::value_t::number_float: return Value::of(j.get<double>());
    case nlohmann::json::value_t::string: return Value::of(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        List l;
        for (const auto& e : j) l.push_back(fromJSON(e));
        return Value::ofList(std::move(l));
    }
    case nlohmann::json::value_t::object: {
        Dict d;
        for (const auto& [k, v] : j.items()) d.emplace_back(k, fromJSON(v));
        return Value::ofDict(std::move(d));
    }
    default: return Value();
    }
}

bool truthy(const Value& v) {
    switch (v.kind) {
    case Value::Kind::undefined: case Value::Kind::none: return false;
    case Value::Kind::boolean: return v.b;
    case Value::Kind::integer: return v.i != 0;
    case Value::Kind::number: return v.d != 0;
    case Value::Kind::string: return !v.s.empty();
    case Value::Kind::list: return !v.list->empty();
    case Value::Kind::dict: return !v.dict->empty();
    default: return true;
    }
}

void jsonString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else out += char(c);
        }
    }
    out += '"';
}

std::string numberText(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
        std::ostringstream o;
        o << (long long)d << ".0";
        return o.str();
    }
    std::ostringstream o;
    o.precision(17);
    o << d;
    return o.str();
}

// JSON as the template language's tojson writes it: ", " and ": " separators, or indented.
void toJSON(std::string& out, const Value& v, int indent, int level) {
    auto newline = [&](int l) {
        out += '\n';
        out.append(std::size_t(indent * l), ' ');
    };
    switch (v.kind) {
    case Value::Kind::undefined: case Value::Kind::none: out += "null"; break;
    case Value::Kind::boolean: out += v.b ? "true" : "false"; break;
    case Value::Kind::integer: out += std::to_string(v.i); break;
    case Value::Kind::number: out += numberText(v.d); break;
    case Value::Kind::string: jsonString(out, v.s); break;
    case Value::Kind::list: {
        out += '[';
        for (std::size_t k = 0; k < v.list->size(); ++k) {
            if (k) out += indent > 0 ? "," : ", ";
            if (indent > 0) newline(level + 1);
            toJSON(out, (*v.list)[k], indent, level + 1);
        }
        if (indent > 0 && !v.list->empty()) newline(level);
        out += ']';
        break;
    }
    case Value::Kind::dict: {
        out += '{';
        for (std::size_t k = 0; k < v.dict->size(); ++k) {
            if (k) out += indent > 0 ? "," : ", ";
            if (indent > 0) newline(level + 1);
            jsonString(out, (*v.dict)[k].first);
            out += ": ";
            toJSON(out, (*v.dict)[k].second, indent, level + 1);
        }
        if (indent > 0 && !v.dict->empty()) newline(level);
        out += '}';
        break;
    }
    default: fail("a function cannot be written as JSON");
    }
}

std::string repr(const Value& v);

std::string toText(const Value& v) {
    switch (v.kind) {
    case Value::Kind::undefined: return "";
    case Value::Kind::none: return "None";
    case Value::Kind::boolean: return v.b ? "True" : "False";
    case Value::Kind::integer: return std::to_string(v.i);
    case Value::Kind::number: return numberText(v.d);
    case Value::Kind::string: return v.s;
    case Value::Kind::list: {
        std::string o = "[";
        for (std::size_t k = 0; k < v.list->size(); ++k) o += (k ? ", " : "") + repr((*v.list)[k]);
        return o + "]";
    }
    case Value::Kind::dict: {
        std::string o = "{";
        for (std::size_t k = 0; k < v.dict->size(); ++k)
            o += (k ? ", " : "") + repr(Value::of((*v.dict)[k].first)) + ": " + repr((*v.dict)[k].second);
        return o + "}";
    }
    default: return "<function>";
    }
}

std::string repr(const Value& v) {
    if (v.kind != Value::Kind::string) return toText(v);
    return "'" + v.s + "'";
}

bool equal(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return a.asDouble() == b.asDouble();
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::Kind::undefined: case Value::Kind::none: return true;
    case Value::Kind::string: return a.s == b.s;
    case Value::Kind::list:
        if (a.list->size() != b.list->size()) return false;
        for (std::size_t k = 0; k < a.list->size(); ++k)
            if (!equal((*a.list)[k], (*b.list)[k])) return false;
        return true;
    case Value::Kind::dict:
        if (a.dict->size() != b.dict->size()) return false;
        for (const auto& [k, v] : *a.dict) {
            const Value* o = b.member(k);
            if (!o || !equal(v, *o)) return false;
        }
        return true;
    default: return a.macro == b.macro && a.builtin == b.builtin;
    }
}

std::u32string toUtf32(const std::string& s) {
    std::u32string out;
    for (std::size_t k = 0; k < s.size();) {
        unsigned char c = (unsigned char)s[k];
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int j = 1; j < n && k + std::size_t(j) < s.size(); ++j) cp = (cp << 6) | ((unsigned char)s[k + std::size_t(j)] & 0x3F);
        out += cp;
        k += std::size_t(n);
    }
    return out;
}

std::string fromUtf32(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) out += char(c);
        else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
        else if (c < 0x10000) { out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
        else { out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F)); }
    }
    return out;
}

// ---------------------------------------------------------------- lexing

struct Tok {
    enum class T { name, string, integer, number, op, end } t = T::end;
    std::string text;
    long long i = 0;
    double d = 0;
};

std::vector<Tok> lexExpression(const std::string& src, int line) {
    std::vector<Tok> out;
    std::size_t k = 0;
    auto err = [&](const std::string& m) { fail(m + " on line " + std::to_string(line)); };
    while (k < src.size()) {
        char c = src[k];
        if (std::isspace((unsigned char)c)) { ++k; continue; }
        if (std::isalpha((unsigned char)c) || c == '_') {
            std::size_t b = k;
            while (k < src.size() && (std::isalnum((unsigned char)src[k]) || src[k] == '_')) ++k;
            out.push_back({Tok::T::name, src.substr(b, k - b)});
        } else if (std::isdigit((unsigned char)c)) {
            std::size_t b = k;
            while (k < src.size() && std::isdigit((unsigned char)src[k])) ++k;
            if (k + 1 < src.size() && src[k] == '.' && std::isdigit((unsigned char)src[k + 1])) {
                ++k;
                while (k < src.size() && std::isdigit((unsigned char)src[k])) ++k;
                Tok t{Tok::T::number, src.substr(b, k - b)};
                t.d = std::stod(t.text);
                out.push_back(t);
            } else {
                Tok t{Tok::T::integer, src.substr(b, k - b)};
                try { t.i = std::stoll(t.text); } catch (...) { err("number too large"); }
                out.push_back(t);
            }
        } else if (c == '\'' || c == '"') {
            char q = c;
            std::string s;
            ++k;
            while (k < src.size() && src[k] != q) {
                if (src[k] == '\\' && k + 1 < src.size()) {
                    char e = src[++k];
                    switch (e) {
                    case 'n': s += '\n'; break;
                    case 't': s += '\t'; break;
                    case 'r': s += '\r'; break;
                    case '\\': s += '\\'; break;
                    case '\'': s += '\''; break;
                    case '"': s += '"'; break;
                    default: s += '\\'; s += e;
                    }
                    ++k;
                } else s += src[k++];
            }
            if (k >= src.size()) err("unterminated string");
            ++k;
            out.push_back({Tok::T::string, s});
        } else {
            static const char* ops[] = {"==", "!=", "<=", ">=", "//", "**", "<", ">", "+", "-", "*", "/", "%", "~", "(", ")",
                                        "[", "]", "{", "}", ",", ":", ".", "|", "="};
            bool found = false;
            for (const char* op : ops) {
                std::size_t n = std::strlen(op);
                if (src.compare(k, n, op) == 0) {
                    out.push_back({Tok::T::op, op});
                    k += n;
                    found = true;
                    break;
                }
            }
            if (!found) err(std::string("unexpected character '") + c + "'");
        }
    }
    out.push_back({Tok::T::end, ""});
    return out;
}

// ---------------------------------------------------------------- expressions

struct Expr {
    enum class K { literal, name, attr, index, slice, call, filter, test, unary, binary, cond, list, dict } k;
    Value literal;
    std::string name; // name, attribute, filter, test, operator
    std::vector<std::shared_ptr<Expr>> args;
    std::vector<std::pair<std::string, std::shared_ptr<Expr>>> kwargs;
    bool negate = false;
    int line = 0;
};
using ExprP = std::shared_ptr<Expr>;

class ExprParser {
public:
    ExprParser(std::vector<Tok> toks, int line) : t_(std::move(toks)), line_(line) {}
    ExprP parse() { return ternary(); }
    const Tok& peek(std::size_t o = 0) const { return t_[std::min(p_ + o, t_.size() - 1)]; }
    bool atEnd() const { return peek().t == Tok::T::end; }
    bool isOp(const char* op, std::size_t o = 0) const { return peek(o).t == Tok::T::op && peek(o).text == op; }
    bool isName(const char* n, std::size_t o = 0) const { return peek(o).t == Tok::T::name && peek(o).text == n; }
    void expectOp(const char* op) {
        if (!isOp(op)) err(std::string("expected '") + op + "'");
        ++p_;
    }
    std::string expectName() {
        if (peek().t != Tok::T::name) err("expected a name");
        return t_[p_++].text;
    }
    [[noreturn]] void err(const std::string& m) const { fail(m + " on line " + std::to_string(line_)); }
    void advance() { ++p_; }

    ExprP make(Expr::K k) {
        auto e = std::make_shared<Expr>();
        e->k = k;
        e->line = line_;
        return e;
    }

    ExprP ternary() {
        ExprP e = orExpr();
        if (isName("if")) {
            ++p_;
            ExprP cond = orExpr();
            ExprP otherwise;
            if (isName("else")) {
                ++p_;
                otherwise = ternary();
            }
            auto c = make(Expr::K::cond);
            c->args = {cond, e, otherwise};
            return c;
        }
        return e;
    }
    ExprP binary(const std::string& op, ExprP a, ExprP b) {
        auto e = make(Expr::K::binary);
        e->name = op;
        e->args = {std::move(a), std::move(b)};
        return e;
    }
    ExprP orExpr() {
        ExprP e = andExpr();
        while (isName("or")) { ++p_; e = binary("or", e, andExpr()); }
        return e;
    }
    ExprP andExpr() {
        ExprP e = notExpr();
        while (isName("and")) { ++p_; e = binary("and", e, notExpr()); }
        return e;
    }
    ExprP notExpr() {
        if (isName("not")) {
            ++p_;
            auto e = make(Expr::K::unary);
            e->name = "not";
            e->args = {notExpr()};
            return e;
        }
        return compare();
    }
    ExprP compare() {
        ExprP e = concat();
        for (;;) {
            if (peek().t == Tok::T::op && (peek().text == "==" || peek().text == "!=" || peek().text == "<" ||
                                           peek().text == ">" || peek().text == "<=" || peek().text == ">=")) {
                std::string op = peek().text;
                ++p_;
                e = binary(op, e, concat());
            } else if (isName("in")) {
                ++p_;
                e = binary("in", e, concat());
            } else if (isName("not") && isName("in", 1)) {
                p_ += 2;
                e = binary("notin", e, concat());
            } else if (isName("is")) {
                ++p_;
                auto t = make(Expr::K::test);
                if (isName("not")) { ++p_; t->negate = true; }
                t->name = expectName();
                t->args.push_back(e);
                if (isOp("(")) callArgs(*t);
                else if (!atEnd() && (peek().t == Tok::T::string || peek().t == Tok::T::integer ||
                                      peek().t == Tok::T::number || (peek().t == Tok::T::name && !isName("and") && !isName("or") &&
                                                                     !isName("else") && !isName("if") && !isName("is") && !isName("in") && !isName("not"))))
                    t->args.push_back(concat());
                e = t;
            } else return e;
        }
    }
    ExprP concat() {
        ExprP e = additive();
        while (isOp("~")) { ++p_; e = binary("~", e, additive()); }
        return e;
    }
    ExprP additive() {
        ExprP e = multiplicative();
        while (isOp("+") || isOp("-")) {
            std::string op = peek().text;
            ++p_;
            e = binary(op, e, multiplicative());
        }
        return e;
    }
    ExprP multiplicative() {
        ExprP e = unary();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            std::string op = peek().text;
            ++p_;
            e = binary(op, e, unary());
        }
        return e;
    }
    ExprP unary() {
        if (isOp("-") || isOp("+")) {
            std::string op = peek().text;
            ++p_;
            auto e = make(Expr::K::unary);
            e->name = op;
            e->args = {unary()};
            return e;
        }
        return postfix(primary());
    }
    void callArgs(Expr& e) {
        expectOp("(");
        while (!isOp(")")) {
            if (peek().t == Tok::T::name && isOp("=", 1)) {
                std::string key = expectName();
                ++p_;
                e.kwargs.emplace_back(key, ternary());
            } else e.args.push_back(ternary());
            if (!isOp(")")) expectOp(",");
        }
        ++p_;
    }
    ExprP postfix(ExprP e) {
        for (;;) {
            if (isOp(".")) {
                ++p_;
                auto a = make(Expr::K::attr);
                a->name = expectName();
                a->args = {e};
                e = a;
            } else if (isOp("[")) {
                ++p_;
                ExprP parts[3];
                int colons = 0;
                while (!isOp("]")) {
                    if (isOp(":")) {
                        if (++colons > 2) err("bad slice");
                        ++p_;
                        continue;
                    }
                    parts[colons] = ternary();
                }
                ++p_;
                if (colons == 0) {
                    auto i = make(Expr::K::index);
                    if (!parts[0]) err("empty index");
                    i->args = {e, parts[0]};
                    e = i;
                } else {
                    auto s = make(Expr::K::slice);
                    s->args = {e, parts[0], parts[1], parts[2]};
                    e = s;
                }
            } else if (isOp("(")) {
                auto c = make(Expr::K::call);
                c->args.push_back(e);
                callArgs(*c);
                e = c;
            } else if (isOp("|")) {
                ++p_;
                auto f = make(Expr::K::filter);
                f->name = expectName();
                f->args.push_back(e);
                if (isOp("(")) callArgs(*f);
                e = f;
            } else return e;
        }
    }
    ExprP primary() {
        const Tok& tok = peek();
        if (tok.t == Tok::T::string) {
            ++p_;
            std::string s = tok.text;
            while (peek().t == Tok::T::string) s += t_[p_++].text; // adjacent literals join
            auto e = make(Expr::K::literal);
            e->literal = Value::of(s);
            return e;
        }
        if (tok.t == Tok::T::integer) { ++p_; auto e = make(Expr::K::literal); e->literal = Value::of(tok.i); return e; }
        if (tok.t == Tok::T::number) { ++p_; auto e = make(Expr::K::literal); e->literal = Value::of(tok.d); return e; }
        if (tok.t == Tok::T::name) {
            ++p_;
            auto e = make(Expr::K::literal);
            if (tok.text == "true" || tok.text == "True") e->literal = Value::of(true);
            else if (tok.text == "false" || tok.text == "False") e->literal = Value::of(false);
            else if (tok.text == "none" || tok.text == "None") e->literal = Value::none();
            else {
                e->k = Expr::K::name;
                e->name = tok.text;
            }
            return e;
        }
        if (isOp("(")) {
            ++p_;
            ExprP first = ternary();
            if (isOp(",")) { // a tuple reads as a list
                auto l = make(Expr::K::list);
                l->args.push_back(first);
                while (isOp(",")) {
                    ++p_;
                    if (isOp(")")) break;
                    l->args.push_back(ternary());
                }
                expectOp(")");
                return l;
            }
            expectOp(")");
            return first;
        }
        if (isOp("[")) {
            ++p_;
            auto l = make(Expr::K::list);
            while (!isOp("]")) {
                l->args.push_back(ternary());
                if (!isOp("]")) expectOp(",");
            }
            ++p_;
            return l;
        }
        if (isOp("{")) {
            ++p_;
            auto d = make(Expr::K::dict);
            while (!isOp("}")) {
                d->args.push_back(ternary());
                expectOp(":");
                d->args.push_back(ternary());
                if (!isOp("}")) expectOp(",");
            }
            ++p_;
            return d;
        }
        err(tok.t == Tok::T::end ? "unexpected end of expression" : "unexpected '" + tok.text + "'");
    }

private:
    std::vector<Tok> t_;
    std::size_t p_ = 0;
    int line_;
};

} // namespace

// ---------------------------------------------------------------- statements

struct ChatTemplate::Node {
    enum class K { text, output, block, ifs, fors, set, setBlock, macro, brk, cont, raw } k = K::block;
    std::string text;
    ExprP expr;                        // output, set value, for iterable, for filter
    std::vector<std::pair<ExprP, std::shared_ptr<Node>>> branches; // if: (cond or null for else, body)
    std::vector<std::string> targets;  // for loop variables, set target (name or name.attr)
    std::shared_ptr<Node> body, elseBody;
    std::vector<std::shared_ptr<Node>> children;
    std::vector<std::pair<std::string, ExprP>> params; // macro parameters with defaults
    ExprP filterCond;
    int line = 0;
};

namespace {
using NodeP = std::shared_ptr<ChatTemplate::Node>;
using Node = ChatTemplate::Node;

struct Macro {
    std::vector<std::pair<std::string, ExprP>> params;
    NodeP body;
};

struct Piece {
    enum class T { text, expr, stmt } t;
    std::string text;
    int line;
};

// Splits the source into text, {{ }} and {% %}, with "-" whitespace control and the trimming of
// block tags (the first newline after one, the indentation before one).
std::vector<Piece> scan(const std::string& src) {
    std::vector<Piece> out;
    std::size_t k = 0;
    int line = 1;
    bool stripNext = false, blockEnded = false;
    while (k < src.size()) {
        std::size_t open = src.find('{', k);
        while (open != std::string::npos && open + 1 < src.size() && src[open + 1] != '{' && src[open + 1] != '%' && src[open + 1] != '#')
            open = src.find('{', open + 1);
        if (open == std::string::npos || open + 1 >= src.size()) open = src.size();
        std::string text = src.substr(k, open - k);
        if (blockEnded && !text.empty() && text[0] == '\n') text.erase(0, 1);
        if (stripNext) text.erase(0, text.find_first_not_of(" \t\r\n") == std::string::npos ? text.size() : text.find_first_not_of(" \t\r\n"));
        stripNext = blockEnded = false;
        if (open >= src.size()) {
            if (!text.empty()) out.push_back({Piece::T::text, text, line});
            break;
        }
        const char kind = src[open + 1];
        const bool stripBefore = open + 2 < src.size() && src[open + 2] == '-';
        if (stripBefore) {
            auto e = text.find_last_not_of(" \t\r\n");
            text.erase(e == std::string::npos ? 0 : e + 1);
        } else if (kind == '%' || kind == '#') {
            // Indentation before a block tag on its own line goes.
            auto nl = text.find_last_of('\n');
            std::string tail = nl == std::string::npos ? text : text.substr(nl + 1);
            if (tail.find_first_not_of(" \t") == std::string::npos && (nl != std::string::npos || !out.empty() || k == 0))
                text.erase(nl == std::string::npos ? 0 : nl + 1);
        }
        line += int(std::count(src.begin() + std::ptrdiff_t(k), src.begin() + std::ptrdiff_t(open), '\n'));
        if (!text.empty()) out.push_back({Piece::T::text, text, line});
        const std::string close = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
        std::size_t end = src.find(close, open + 2);
        if (end == std::string::npos) fail("unclosed tag on line " + std::to_string(line));
        std::size_t innerBegin = open + 2 + (stripBefore ? 1 : 0);
        std::size_t innerEnd = end;
        if (innerEnd > innerBegin && src[innerEnd - 1] == '-') {
            --innerEnd;
            stripNext = true;
        }
        if (kind != '#') out.push_back({kind == '{' ? Piece::T::expr : Piece::T::stmt, src.substr(innerBegin, innerEnd - innerBegin), line});
        line += int(std::count(src.begin() + std::ptrdiff_t(open), src.begin() + std::ptrdiff_t(end), '\n'));
        k = end + 2;
        blockEnded = kind != '{';
    }
    return out;
}

class Parser {
public:
    explicit Parser(std::vector<Piece> pieces) : p_(std::move(pieces)) {}

    NodeP parseAll() {
        std::string stop;
        NodeP n = block({}, stop);
        if (!stop.empty()) fail("unexpected '" + stop + "'");
        return n;
    }

private:
    static std::string firstWord(const std::string& s) {
        std::size_t b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return "";
        std::size_t e = b;
        while (e < s.size() && (std::isalnum((unsigned char)s[e]) || s[e] == '_')) ++e;
        return s.substr(b, e - b);
    }

    NodeP block(const std::vector<std::string>& stops, std::string& stopped) {
        auto n = std::make_shared<Node>();
        n->k = Node::K::block;
        while (i_ < p_.size()) {
            const Piece& piece = p_[i_];
            if (piece.t == Piece::T::text) {
                auto t = std::make_shared<Node>();
                t->k = Node::K::text;
                t->text = piece.text;
                n->children.push_back(t);
                ++i_;
                continue;
            }
            if (piece.t == Piece::T::expr) {
                auto o = std::make_shared<Node>();
                o->k = Node::K::output;
                o->line = piece.line;
                ExprParser ep(lexExpression(piece.text, piece.line), piece.line);
                o->expr = ep.parse();
                if (!ep.atEnd()) ep.err("unexpected '" + ep.peek().text + "'");
                n->children.push_back(o);
                ++i_;
                continue;
            }
            const std::string word = firstWord(piece.text);
            if (std::find(stops.begin(), stops.end(), word) != stops.end()) {
                stopped = word;
                return n;
            }
            n->children.push_back(statement(piece, word));
        }
        stopped.clear();
        if (!stops.empty()) fail("missing '{% " + stops.back() + " %}'");
        return n;
    }

    NodeP statement(const Piece& piece, const std::string& word) {
        const int line = piece.line;
        ExprParser ep(lexExpression(piece.text, line), line);
        ep.advance(); // the keyword
        auto n = std::make_shared<Node>();
        n->line = line;
        ++i_;
        std::string stopped;
        if (word == "if") {
            n->k = Node::K::ifs;
            ExprP cond = ep.parse();
            for (;;) {
                NodeP body = block({"elif", "else", "endif"}, stopped);
                n->branches.emplace_back(cond, body);
                const Piece& tag = p_[i_];
                ++i_;
                if (stopped == "endif") break;
                if (stopped == "else") {
                    NodeP elseBody = block({"endif"}, stopped);
                    ++i_;
                    n->branches.emplace_back(nullptr, elseBody);
                    break;
                }
                ExprParser cp(lexExpression(tag.text, tag.line), tag.line);
                cp.advance();
                cond = cp.parse();
            }
        } else if (word == "for") {
            n->k = Node::K::fors;
            n->targets.push_back(ep.expectName());
            while (ep.isOp(",")) {
                ep.advance();
                n->targets.push_back(ep.expectName());
            }
            if (!ep.isName("in")) ep.err("expected 'in'");
            ep.advance();
            n->expr = ep.orExpr();
            if (ep.isName("if")) {
                ep.advance();
                n->filterCond = ep.orExpr();
            }
            if (ep.isName("recursive")) ep.err("recursive loops are not supported");
            n->body = block({"else", "endfor"}, stopped);
            ++i_;
            if (stopped == "else") {
                n->elseBody = block({"endfor"}, stopped);
                ++i_;
            }
        } else if (word == "set") {
            std::string target = ep.expectName();
            if (ep.isOp(".")) {
                ep.advance();
                target += "." + ep.expectName();
            }
            n->targets.push_back(target);
            if (ep.isOp("=")) {
                ep.advance();
                n->k = Node::K::set;
                n->expr = ep.parse();
            } else {
                n->k = Node::K::setBlock;
                n->body = block({"endset"}, stopped);
                ++i_;
            }
        } else if (word == "macro") {
            n->k = Node::K::macro;
            n->targets.push_back(ep.expectName());
            ep.expectOp("(");
            while (!ep.isOp(")")) {
                std::string name = ep.expectName();
                ExprP def;
                if (ep.isOp("=")) {
                    ep.advance();
                    def = ep.parse();
                }
                n->params.emplace_back(name, def);
                if (!ep.isOp(")")) ep.expectOp(",");
            }
            ep.advance();
            n->body = block({"endmacro"}, stopped);
            ++i_;
        } else if (word == "break" || word == "continue") {
            n->k = word == "break" ? Node::K::brk : Node::K::cont;
        } else if (word == "generation") {
            n->k = Node::K::block; // the training-mask markers render their content as is
            n = block({"endgeneration"}, stopped);
            ++i_;
            return n;
        } else {
            fail("unsupported statement '" + word + "' on line " + std::to_string(line));
        }
        if (n->k != Node::K::ifs && n->k != Node::K::fors && n->k != Node::K::macro && n->k != Node::K::setBlock && !ep.atEnd())
            ep.err("unexpected '" + ep.peek().text + "'");
        return n;
    }

    std::vector<Piece> p_;
    std::size_t i_ = 0;
};

// ---------------------------------------------------------------- evaluation

struct LoopControl {
    enum class K { none, brk, cont } k = K::none;
};

class Renderer {
public:
    Renderer(const ChatTemplateLimits& limits) : limits_(limits) { scopes_.emplace_back(); }

    void setGlobal(const std::string& name, Value v) { scopes_.front()[name] = std::move(v); }

    void run(const NodeP& node, std::string& out) {
        LoopControl lc;
        exec(node, out, lc);
    }

private:
    void step() {
        if (++steps_ > limits_.maxSteps) fail("the template ran too long and was stopped");
    }
    struct Depth {
        Renderer& r;
        explicit Depth(Renderer& rr) : r(rr) {
            if (++r.depth_ > r.limits_.maxDepth) fail("the template nests too deeply and was stopped");
        }
        ~Depth() { --r.depth_; }
    };

    Value lookup(const std::string& name) {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto f = it->find(name);
            if (f != it->end()) return f->second;
        }
        return builtinNamed(name);
    }

    Value builtinNamed(const std::string& name) {
        auto make = [](Builtin f) {
            Value v;
            v.kind = Value::Kind::builtin;
            v.builtin = std::make_shared<Builtin>(std::move(f));
            return v;
        };
        if (name == "raise_exception")
            return make([](std::vector<Value>& a, auto&) -> Value { fail("raised: " + (a.empty() ? std::string() : toText(a[0]))); });
        if (name == "namespace")
            return make([](std::vector<Value>&, std::vector<std::pair<std::string, Value>>& kw) {
                Value v = Value::ofDict(Dict(kw.begin(), kw.end()));
                v.isNamespace = true;
                return v;
            });
        if (name == "range")
            return make([this](std::vector<Value>& a, auto&) {
                long long start = 0, stop = 0, stepBy = 1;
                if (a.size() == 1) stop = a[0].i;
                else if (a.size() >= 2) { start = a[0].i; stop = a[1].i; if (a.size() > 2) stepBy = a[2].i; }
                if (stepBy == 0) fail("range() step is zero");
                List l;
                for (long long x = start; stepBy > 0 ? x < stop : x > stop; x += stepBy) {
                    step();
                    l.push_back(Value::of(x));
                }
                return Value::ofList(std::move(l));
            });
        return Value();
    }

    void assign(const std::string& target, Value v) {
        auto dot = target.find('.');
        if (dot == std::string::npos) {
            scopes_.back()[target] = std::move(v);
            return;
        }
        Value ns = lookup(target.substr(0, dot));
        if (ns.kind != Value::Kind::dict || !ns.isNamespace) fail("cannot set an attribute of " + target.substr(0, dot));
        const std::string key = target.substr(dot + 1);
        for (auto& [k, val] : *ns.dict)
            if (k == key) {
                val = std::move(v);
                return;
            }
        ns.dict->emplace_back(key, std::move(v));
    }

    void emit(std::string& out, const std::string& text) {
        out += text;
        if (out.size() > limits_.maxOutputBytes) fail("the template's output grew too large and was stopped");
    }

    void exec(const NodeP& n, std::string& out, LoopControl& lc) {
        step();
        switch (n->k) {
        case Node::K::text: emit(out, n->text); break;
        case Node::K::output: emit(out, toText(eval(n->expr))); break;
        case Node::K::block:
            for (const auto& c : n->children) {
                exec(c, out, lc);
                if (lc.k != LoopControl::K::none) return;
            }
            break;
        case Node::K::ifs:
            for (const auto& [cond, body] : n->branches)
                if (!cond || truthy(eval(cond))) {
                    exec(body, out, lc);
                    break;
                }
            break;
        case Node::K::fors: loop(n, out); break;
        case Node::K::set: assign(n->targets[0], eval(n->expr)); break;
        case Node::K::setBlock: {
            std::string captured;
            LoopControl inner;
            exec(n->body, captured, inner);
            assign(n->targets[0], Value::of(captured));
            break;
        }
        case Node::K::macro: {
            auto m = std::make_shared<Macro>();
            m->params = n->params;
            m->body = n->body;
            Value v;
            v.kind = Value::Kind::macro;
            v.macro = m;
            scopes_.back()[n->targets[0]] = v;
            break;
        }
        case Node::K::brk: lc.k = LoopControl::K::brk; break;
        case Node::K::cont: lc.k = LoopControl::K::cont; break;
        default: break;
        }
    }

    void loop(const NodeP& n, std::string& out) {
        Value iterable = eval(n->expr);
        List items;
        if (iterable.kind == Value::Kind::list) items = *iterable.list;
        else if (iterable.kind == Value::Kind::dict)
            for (const auto& [k, v] : *iterable.dict) items.push_back(Value::of(k));
        else if (iterable.kind == Value::Kind::string)
            for (char32_t c : toUtf32(iterable.s)) items.push_back(Value::of(fromUtf32(std::u32string(1, c))));
        else if (iterable.kind != Value::Kind::undefined && iterable.kind != Value::Kind::none)
            fail("cannot loop over a value that is not a list on line " + std::to_string(n->line));
        auto bind = [&](const Value& item) {
            if (n->targets.size() == 1) scopes_.back()[n->targets[0]] = item;
            else {
                if (item.kind != Value::Kind::list || item.list->size() != n->targets.size()) fail("cannot unpack a loop item");
                for (std::size_t k = 0; k < n->targets.size(); ++k) scopes_.back()[n->targets[k]] = (*item.list)[k];
            }
        };
        if (n->filterCond) {
            List kept;
            for (const auto& item : items) {
                scopes_.emplace_back();
                bind(item);
                bool keep = truthy(eval(n->filterCond));
                scopes_.pop_back();
                if (keep) kept.push_back(item);
            }
            items = std::move(kept);
        }
        if (items.empty()) {
            if (n->elseBody) {
                LoopControl lc;
                exec(n->elseBody, out, lc);
            }
            return;
        }
        const long long count = (long long)items.size();
        for (long long k = 0; k < count; ++k) {
            scopes_.emplace_back();
            bind(items[std::size_t(k)]);
            Dict loopVars{{"index0", Value::of(k)}, {"index", Value::of(k + 1)}, {"first", Value::of(k == 0)},
                          {"last", Value::of(k == count - 1)}, {"length", Value::of(count)},
                          {"revindex", Value::of(count - k)}, {"revindex0", Value::of(count - k - 1)},
                          {"previtem", k > 0 ? items[std::size_t(k - 1)] : Value()},
                          {"nextitem", k + 1 < count ? items[std::size_t(k + 1)] : Value()}};
            scopes_.back()["loop"] = Value::ofDict(std::move(loopVars));
            LoopControl lc;
            exec(n->body, out, lc);
            scopes_.pop_back();
            if (lc.k == LoopControl::K::brk) break;
        }
    }

    Value callMacro(const Macro& m, std::vector<Value>& args, std::vector<std::pair<std::string, Value>>& kwargs) {
        Depth d(*this);
        std::map<std::string, Value> frame;
        for (std::size_t k = 0; k < m.params.size(); ++k) {
            Value v;
            if (k < args.size()) v = args[k];
            else {
                bool found = false;
                for (auto& [key, val] : kwargs)
                    if (key == m.params[k].first) { v = val; found = true; }
                if (!found && m.params[k].second) v = eval(m.params[k].second);
            }
            frame[m.params[k].first] = v;
        }
        // Macros see the globals and their arguments, not the caller's locals.
        std::vector<std::map<std::string, Value>> saved;
        saved.swap(scopes_);
        scopes_.push_back(saved.front());
        scopes_.push_back(std::move(frame));
        std::string out;
        try {
            LoopControl lc;
            exec(m.body, out, lc);
        } catch (...) {
            scopes_.swap(saved);
            throw;
        }
        scopes_.swap(saved);
        return Value::of(out);
    }

    static long long lengthOf(const Value& v) {
        switch (v.kind) {
        case Value::Kind::string: return (long long)toUtf32(v.s).size();
        case Value::Kind::list: return (long long)v.list->size();
        case Value::Kind::dict: return (long long)v.dict->size();
        case Value::Kind::undefined: return 0;
        default: fail("this value has no length");
        }
    }

    static std::string stripChars(const std::string& s, const std::string& chars, bool left, bool right) {
        const std::string set = chars.empty() ? std::string(" \t\n\r\f\v") : chars;
        std::size_t b = 0, e = s.size();
        if (left) while (b < e && set.find(s[b]) != std::string::npos) ++b;
        if (right) while (e > b && set.find(s[e - 1]) != std::string::npos) --e;
        return s.substr(b, e - b);
    }

    Value method(const Value& self, const std::string& name, std::vector<Value>& a, std::vector<std::pair<std::string, Value>>& kw) {
        auto arg = [&](std::size_t k, const char* key) -> const Value* {
            if (k < a.size()) return &a[k];
            for (auto& [kk, v] : kw)
                if (kk == key) return &v;
            return nullptr;
        };
        if (self.kind == Value::Kind::string) {
            const std::string& s = self.s;
            if (name == "startswith" || name == "endswith") {
                const Value* p = arg(0, "prefix");
                if (!p) fail(name + "() needs an argument");
                List options = p->kind == Value::Kind::list ? *p->list : List{*p};
                for (const auto& o : options) {
                    const std::string& x = o.s;
                    if (name == "startswith" ? s.compare(0, x.size(), x) == 0 && s.size() >= x.size()
                                             : s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0)
                        return Value::of(true);
                }
                return Value::of(false);
            }
            if (name == "strip" || name == "lstrip" || name == "rstrip") {
                const Value* c = arg(0, "chars");
                std::string chars = c && c->kind == Value::Kind::string ? c->s : "";
                return Value::of(stripChars(s, chars, name != "rstrip", name != "lstrip"));
            }
            if (name == "split") {
                const Value* sep = arg(0, "sep");
                const Value* maxv = arg(1, "maxsplit");
                long long maxSplit = maxv ? maxv->i : -1;
                List parts;
                if (!sep || sep->kind != Value::Kind::string) {
                    std::istringstream in(s);
                    std::string w;
                    while (in >> w) parts.push_back(Value::of(w));
                    return Value::ofList(std::move(parts));
                }
                if (sep->s.empty()) fail("split() with an empty separator");
                std::size_t b = 0;
                for (;;) {
                    step();
                    std::size_t at = s.find(sep->s, b);
                    if (at == std::string::npos || (maxSplit >= 0 && (long long)parts.size() >= maxSplit)) break;
                    parts.push_back(Value::of(s.substr(b, at - b)));
                    b = at + sep->s.size();
                }
                parts.push_back(Value::of(s.substr(b)));
                return Value::ofList(std::move(parts));
            }
            if (name == "replace") {
                const Value* from = arg(0, "old");
                const Value* to = arg(1, "new");
                if (!from || !to) fail("replace() needs two arguments");
                if (from->s.empty()) return self;
                std::string r;
                std::size_t b = 0;
                for (;;) {
                    step();
                    std::size_t at = s.find(from->s, b);
                    if (at == std::string::npos) break;
                    r += s.substr(b, at - b) + to->s;
                    if (r.size() > limits_.maxOutputBytes) fail("the template's output grew too large and was stopped");
                    b = at + from->s.size();
                }
                return Value::of(r + s.substr(b));
            }
            if (name == "upper" || name == "lower") {
                std::string r = s;
                for (auto& c : r) c = char(name == "upper" ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c));
                return Value::of(r);
            }
            if (name == "title" || name == "capitalize") return applyFilter(name, self, a, kw);
            if (name == "find") {
                const Value* x = arg(0, "sub");
                if (!x) fail("find() needs an argument");
                auto at = s.find(x->s);
                return Value::of(at == std::string::npos ? -1LL : (long long)toUtf32(s.substr(0, at)).size());
            }
        }
        if (self.kind == Value::Kind::dict) {
            if (name == "items") {
                List l;
                for (const auto& [k, v] : *self.dict) l.push_back(Value::ofList({Value::of(k), v}));
                return Value::ofList(std::move(l));
            }
            if (name == "keys" || name == "values") {
                List l;
                for (const auto& [k, v] : *self.dict) l.push_back(name == "keys" ? Value::of(k) : v);
                return Value::ofList(std::move(l));
            }
            if (name == "get") {
                const Value* key = arg(0, "key");
                if (!key) fail("get() needs a key");
                if (const Value* v = self.member(key->s)) return *v;
                const Value* def = arg(1, "default");
                return def ? *def : Value::none();
            }
        }
        if (self.kind == Value::Kind::list && name == "append") {
            if (a.empty()) fail("append() needs an argument");
            self.list->push_back(a[0]);
            return Value::none();
        }
        fail("unknown method " + name + "()");
    }

    Value applyFilter(const std::string& name, const Value& v, std::vector<Value>& a, std::vector<std::pair<std::string, Value>>& kw) {
        if (name == "length" || name == "count") return Value::of(lengthOf(v));
        if (name == "tojson") {
            int indent = 0;
            if (!a.empty()) indent = int(a[0].i);
            for (auto& [k, x] : kw)
                if (k == "indent" && x.kind == Value::Kind::integer) indent = int(x.i);
            std::string out;
            toJSON(out, v, std::clamp(indent, 0, 16), 0);
            return Value::of(out);
        }
        if (name == "trim") return Value::of(stripChars(toText(v), "", true, true));
        if (name == "string") return Value::of(toText(v));
        if (name == "lower" || name == "upper") return method(Value::of(toText(v)), name, a, kw);
        if (name == "capitalize" || name == "title") {
            std::string s = toText(v);
            bool start = true;
            for (auto& c : s) {
                if (name == "capitalize") { c = char(start ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c)); start = false; }
                else { c = char(start ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c)); start = !std::isalnum((unsigned char)c); }
            }
            return Value::of(s);
        }
        if (name == "first" || name == "last") {
            if (v.kind == Value::Kind::list) return v.list->empty() ? Value() : (name == "first" ? v.list->front() : v.list->back());
            if (v.kind == Value::Kind::string) {
                auto u = toUtf32(v.s);
                return u.empty() ? Value() : Value::of(fromUtf32(std::u32string(1, name == "first" ? u.front() : u.back())));
            }
            return Value();
        }
        if (name == "join") {
            std::string sep = a.empty() ? "" : toText(a[0]), out;
            if (v.kind == Value::Kind::list)
                for (std::size_t k = 0; k < v.list->size(); ++k) out += (k ? sep : "") + toText((*v.list)[k]);
            return Value::of(out);
        }
        if (name == "default" || name == "d") {
            bool boolean = a.size() > 1 && truthy(a[1]);
            if (v.kind == Value::Kind::undefined || (boolean && !truthy(v))) return a.empty() ? Value::of(std::string()) : a[0];
            return v;
        }
        if (name == "list") {
            if (v.kind == Value::Kind::list) return Value::ofList(*v.list);
            List l;
            if (v.kind == Value::Kind::dict) for (const auto& [k, x] : *v.dict) l.push_back(Value::of(k));
            if (v.kind == Value::Kind::string) for (char32_t c : toUtf32(v.s)) l.push_back(Value::of(fromUtf32(std::u32string(1, c))));
            return Value::ofList(std::move(l));
        }
        if (name == "reverse") {
            if (v.kind == Value::Kind::string) { auto u = toUtf32(v.s); std::reverse(u.begin(), u.end()); return Value::of(fromUtf32(u)); }
            if (v.kind != Value::Kind::list) fail("reverse needs a list");
            List l(v.list->rbegin(), v.list->rend());
            return Value::ofList(std::move(l));
        }
        if (name == "items") return method(v, "items", a, kw);
        if (name == "int") return Value::of(v.kind == Value::Kind::string ? (long long)std::atoll(v.s.c_str()) : (long long)v.asDouble());
        if (name == "float") return Value::of(v.kind == Value::Kind::string ? std::atof(v.s.c_str()) : v.asDouble());
        if (name == "safe" || name == "e" || name == "escape") return v;
        if (name == "abs") return v.kind == Value::Kind::integer ? Value::of(std::llabs(v.i)) : Value::of(std::fabs(v.asDouble()));
        if (name == "selectattr" || name == "rejectattr") {
            if (v.kind != Value::Kind::list || a.empty()) fail(name + " needs a list and an attribute");
            List l;
            for (const auto& item : *v.list) {
                const Value* m = item.member(toText(a[0]));
                Value x = m ? *m : Value();
                bool ok;
                if (a.size() >= 2) {
                    std::vector<Value> rest(a.begin() + 2, a.end());
                    rest.insert(rest.begin(), x);
                    ok = test(toText(a[1]), rest);
                } else ok = truthy(x);
                if (ok == (name == "selectattr")) l.push_back(item);
            }
            return Value::ofList(std::move(l));
        }
        if (name == "map") {
            if (v.kind != Value::Kind::list) fail("map needs a list");
            std::string attribute;
            for (auto& [k, x] : kw)
                if (k == "attribute") attribute = toText(x);
            List l;
            for (const auto& item : *v.list) {
                if (!attribute.empty()) {
                    const Value* m = item.member(attribute);
                    l.push_back(m ? *m : Value());
                } else {
                    std::vector<Value> none;
                    std::vector<std::pair<std::string, Value>> noKw;
                    l.push_back(applyFilter(toText(a.at(0)), item, none, noKw));
                }
            }
            return Value::ofList(std::move(l));
        }
        fail("unknown filter '" + name + "'");
    }

    bool test(const std::string& name, std::vector<Value>& a) {
        const Value& v = a.at(0);
        if (name == "defined") return v.kind != Value::Kind::undefined;
        if (name == "undefined") return v.kind == Value::Kind::undefined;
        if (name == "none") return v.kind == Value::Kind::none;
        if (name == "string") return v.kind == Value::Kind::string;
        if (name == "number") return v.kind == Value::Kind::integer || v.kind == Value::Kind::number;
        if (name == "integer") return v.kind == Value::Kind::integer;
        if (name == "float") return v.kind == Value::Kind::number;
        if (name == "boolean") return v.kind == Value::Kind::boolean;
        if (name == "true") return v.kind == Value::Kind::boolean && v.b;
        if (name == "false") return v.kind == Value::Kind::boolean && !v.b;
        if (name == "mapping") return v.kind == Value::Kind::dict;
        if (name == "sequence" || name == "iterable") return v.kind == Value::Kind::list || v.kind == Value::Kind::string || v.kind == Value::Kind::dict;
        if (name == "callable") return v.kind == Value::Kind::macro || v.kind == Value::Kind::builtin;
        if (name == "even" || name == "odd") return v.kind == Value::Kind::integer && (v.i % 2 == 0) == (name == "even");
        if (name == "equalto" || name == "eq" || name == "sameas") return a.size() > 1 && equal(v, a[1]);
        if (name == "in") return a.size() > 1 && contains(a[1], v);
        fail("unknown test '" + name + "'");
    }

    static bool contains(const Value& container, const Value& item) {
        if (container.kind == Value::Kind::string) return item.kind == Value::Kind::string && container.s.find(item.s) != std::string::npos;
        if (container.kind == Value::Kind::list)
            return std::any_of(container.list->begin(), container.list->end(), [&](const Value& x) { return equal(x, item); });
        if (container.kind == Value::Kind::dict) return item.kind == Value::Kind::string && container.member(item.s);
        if (container.kind == Value::Kind::undefined || container.kind == Value::Kind::none) return false;
        fail("'in' needs a string, list or mapping");
    }

    static long long pyIndex(long long i, long long n) { return i < 0 ? i + n : i; }

    Value slice(const Value& v, const Value* startV, const Value* stopV, const Value* stepV) {
        long long stepBy = stepV && stepV->kind == Value::Kind::integer ? stepV->i : 1;
        if (stepBy == 0) fail("slice step cannot be zero");
        std::u32string u;
        long long n;
        if (v.kind == Value::Kind::string) { u = toUtf32(v.s); n = (long long)u.size(); }
        else if (v.kind == Value::Kind::list) n = (long long)v.list->size();
        else fail("only strings and lists can be sliced");
        auto bound = [&](const Value* x, long long def) {
            if (!x || x->kind != Value::Kind::integer) return def;
            long long i = x->i < 0 ? x->i + n : x->i;
            if (stepBy > 0) return std::clamp(i, 0LL, n);
            return std::clamp(i, -1LL, n - 1);
        };
        long long start = bound(startV, stepBy > 0 ? 0 : n - 1), stop = bound(stopV, stepBy > 0 ? n : -1);
        std::vector<long long> idx;
        for (long long i = start; stepBy > 0 ? i < stop : i > stop; i += stepBy) idx.push_back(i);
        if (v.kind == Value::Kind::string) {
            std::u32string r;
            for (auto i : idx) r += u[std::size_t(i)];
            return Value::of(fromUtf32(r));
        }
        List l;
        for (auto i : idx) l.push_back((*v.list)[std::size_t(i)]);
        return Value::ofList(std::move(l));
    }

    Value arith(const std::string& op, const Value& a, const Value& b) {
        if (op == "+" && a.kind == Value::Kind::string && b.kind == Value::Kind::string) {
            if (a.s.size() + b.s.size() > limits_.maxOutputBytes) fail("the template's output grew too large and was stopped");
            return Value::of(a.s + b.s);
        }
        if (op == "+" && a.kind == Value::Kind::list && b.kind == Value::Kind::list) {
            List l = *a.list;
            l.insert(l.end(), b.list->begin(), b.list->end());
            return Value::ofList(std::move(l));
        }
        if (op == "*" && a.kind == Value::Kind::string && b.kind == Value::Kind::integer) {
            if (b.i > 0 && a.s.size() * std::size_t(b.i) > limits_.maxOutputBytes) fail("the template's output grew too large and was stopped");
            std::string r;
            for (long long k = 0; k < b.i; ++k) r += a.s;
            return Value::of(r);
        }
        if (!a.isNumber() || !b.isNumber()) fail("cannot apply '" + op + "' to these values");
        const bool ints = a.kind != Value::Kind::number && b.kind != Value::Kind::number;
        if (op == "/") {
            if (b.asDouble() == 0) fail("division by zero");
            return Value::of(a.asDouble() / b.asDouble());
        }
        if (ints) {
            long long x = a.kind == Value::Kind::integer ? a.i : a.b, y = b.kind == Value::Kind::integer ? b.i : b.b;
            if (op == "+") return Value::of(x + y);
            if (op == "-") return Value::of(x - y);
            if (op == "*") return Value::of(x * y);
            if (y == 0) fail("division by zero");
            long long q = x / y;
            if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
            if (op == "//") return Value::of(q);
            if (op == "%") return Value::of(x - q * y);
        }
        double x = a.asDouble(), y = b.asDouble();
        if (op == "+") return Value::of(x + y);
        if (op == "-") return Value::of(x - y);
        if (op == "*") return Value::of(x * y);
        if (y == 0) fail("division by zero");
        if (op == "//") return Value::of(std::floor(x / y));
        return Value::of(x - std::floor(x / y) * y);
    }

    Value eval(const ExprP& e) {
        step();
        Depth depth(*this);
        switch (e->k) {
        case Expr::K::literal: return e->literal;
        case Expr::K::name: return lookup(e->name);
        case Expr::K::list: {
            List l;
            for (const auto& x : e->args) l.push_back(eval(x));
            return Value::ofList(std::move(l));
        }
        case Expr::K::dict: {
            Dict d;
            for (std::size_t k = 0; k + 1 < e->args.size(); k += 2) d.emplace_back(toText(eval(e->args[k])), eval(e->args[k + 1]));
            return Value::ofDict(std::move(d));
        }
        case Expr::K::attr: {
            Value base = eval(e->args[0]);
            if (const Value* m = base.member(e->name)) return *m;
            static const std::set<std::string> stringMethods{"startswith", "endswith", "strip", "lstrip", "rstrip", "split", "replace",
                                                             "upper", "lower", "title", "capitalize", "find"};
            static const std::set<std::string> dictMethods{"items", "keys", "values", "get"};
            const bool isMethod = (base.kind == Value::Kind::string && stringMethods.count(e->name)) ||
                                  (base.kind == Value::Kind::dict && !base.isNamespace && dictMethods.count(e->name)) ||
                                  (base.kind == Value::Kind::list && e->name == "append");
            if (isMethod) {
                // A method, bound to its value.
                Value bound;
                bound.kind = Value::Kind::builtin;
                std::string name = e->name;
                bound.builtin = std::make_shared<Builtin>([this, base, name](std::vector<Value>& a, std::vector<std::pair<std::string, Value>>& kw) {
                    return method(base, name, a, kw);
                });
                return bound;
            }
            return Value();
        }
        case Expr::K::index: {
            Value base = eval(e->args[0]);
            Value key = eval(e->args[1]);
            if (base.kind == Value::Kind::list && key.kind == Value::Kind::integer) {
                long long i = pyIndex(key.i, (long long)base.list->size());
                if (i < 0 || i >= (long long)base.list->size()) return Value();
                return (*base.list)[std::size_t(i)];
            }
            if (base.kind == Value::Kind::string && key.kind == Value::Kind::integer) {
                auto u = toUtf32(base.s);
                long long i = pyIndex(key.i, (long long)u.size());
                if (i < 0 || i >= (long long)u.size()) return Value();
                return Value::of(fromUtf32(std::u32string(1, u[std::size_t(i)])));
            }
            if (base.kind == Value::Kind::dict && key.kind == Value::Kind::string)
                if (const Value* m = base.member(key.s)) return *m;
            return Value();
        }
        case Expr::K::slice: {
            Value base = eval(e->args[0]);
            Value a = e->args[1] ? eval(e->args[1]) : Value(), b = e->args[2] ? eval(e->args[2]) : Value(),
                  c = e->args[3] ? eval(e->args[3]) : Value();
            return slice(base, e->args[1] ? &a : nullptr, e->args[2] ? &b : nullptr, e->args[3] ? &c : nullptr);
        }
        case Expr::K::call: {
            Value f = eval(e->args[0]);
            std::vector<Value> args;
            for (std::size_t k = 1; k < e->args.size(); ++k) args.push_back(eval(e->args[k]));
            std::vector<std::pair<std::string, Value>> kwargs;
            for (const auto& [k, x] : e->kwargs) kwargs.emplace_back(k, eval(x));
            if (f.kind == Value::Kind::macro) return callMacro(*f.macro, args, kwargs);
            if (f.kind == Value::Kind::builtin) return (*f.builtin)(args, kwargs);
            fail("calling something that is not a function on line " + std::to_string(e->line));
        }
        case Expr::K::filter: {
            Value v = eval(e->args[0]);
            std::vector<Value> args;
            for (std::size_t k = 1; k < e->args.size(); ++k) args.push_back(eval(e->args[k]));
            std::vector<std::pair<std::string, Value>> kwargs;
            for (const auto& [k, x] : e->kwargs) kwargs.emplace_back(k, eval(x));
            return applyFilter(e->name, v, args, kwargs);
        }
        case Expr::K::test: {
            std::vector<Value> args;
            for (const auto& x : e->args) args.push_back(eval(x));
            return Value::of(test(e->name, args) != e->negate);
        }
        case Expr::K::unary: {
            Value v = eval(e->args[0]);
            if (e->name == "not") return Value::of(!truthy(v));
            if (e->name == "-") {
                if (v.kind == Value::Kind::integer) return Value::of(-v.i);
                if (v.isNumber()) return Value::of(-v.asDouble());
                fail("cannot negate this value");
            }
            return v;
        }
        case Expr::K::cond:
            if (truthy(eval(e->args[0]))) return eval(e->args[1]);
            return e->args[2] ? eval(e->args[2]) : Value();
        case Expr::K::binary: {
            const std::string& op = e->name;
            if (op == "and") {
                Value a = eval(e->args[0]);
                return truthy(a) ? eval(e->args[1]) : a;
            }
            if (op == "or") {
                Value a = eval(e->args[0]);
                return truthy(a) ? a : eval(e->args[1]);
            }
            Value a = eval(e->args[0]), b = eval(e->args[1]);
            if (op == "==") return Value::of(equal(a, b));
            if (op == "!=") return Value::of(!equal(a, b));
            if (op == "in") return Value::of(contains(b, a));
            if (op == "notin") return Value::of(!contains(b, a));
            if (op == "~") {
                std::string s = toText(a) + toText(b);
                if (s.size() > limits_.maxOutputBytes) fail("the template's output grew too large and was stopped");
                return Value::of(s);
            }
            if (op == "<" || op == ">" || op == "<=" || op == ">=") {
                int c;
                if (a.kind == Value::Kind::string && b.kind == Value::Kind::string) c = a.s.compare(b.s);
                else if (a.isNumber() && b.isNumber()) c = a.asDouble() < b.asDouble() ? -1 : a.asDouble() > b.asDouble() ? 1 : 0;
                else fail("cannot compare these values on line " + std::to_string(e->line));
                return Value::of(op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0);
            }
            return arith(op, a, b);
        }
        }
        return Value();
    }

    const ChatTemplateLimits& limits_;
    std::vector<std::map<std::string, Value>> scopes_;
    std::size_t steps_ = 0;
    int depth_ = 0;
};

} // namespace

ChatTemplate::ChatTemplate(const std::string& source, ChatTemplateLimits limits) : limits_(limits) {
    root_ = Parser(scan(source)).parseAll();
}

ChatTemplate::~ChatTemplate() = default;

std::string ChatTemplate::render(const nlohmann::json& context) const {
    Renderer r(limits_);
    if (context.is_object())
        for (const auto& [k, v] : context.items()) r.setGlobal(k, fromJSON(v));
    std::string out;
    r.run(root_, out);
    return out;
}

} // namespace quill::llm
