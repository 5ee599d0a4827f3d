#include "Platform/MLRuntime/OnnxModel.hpp"

#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "Platform/MLRuntime/detail/Interpreter.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml {

using namespace detail;

std::shared_ptr<OnnxEnvironment> OnnxEnvironment::shared(OnnxLogLevel level) {
    static std::mutex lock;
    static std::shared_ptr<OnnxEnvironment> environment;
    std::lock_guard<std::mutex> guard(lock);
    if (!environment) environment = std::make_shared<OnnxEnvironment>(level);
    return environment;
}

namespace {

[[noreturn]] void bad(const std::string& message) { fail(MLErrorCode::malformedProgram, "ONNX model: " + message); }

DType fromOnnxType(int32_t t) {
    switch (t) {
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::DOUBLE:
    case onnx::TensorProto::FLOAT16:
    case onnx::TensorProto::BFLOAT16: return DType::fp32;
    case onnx::TensorProto::BOOL: return DType::boolean;
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::UINT16:
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::UINT32:
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::UINT64: return DType::int32;
    default: return DType::invalid;
    }
}

int64_t clampToInt32(int64_t v) { return std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)); }

// An initializer or a Constant's tensor as a runtime constant: floats in 32-bit storage, integers clamped
// into 32-bit storage (slice bounds such as INT64_MAX stay "to the end").
Tensor readInitializer(const onnx::TensorProto& tp) {
    if (tp.data_location() == onnx::TensorProto::EXTERNAL || tp.external_data_size() > 0) {
        fail(MLErrorCode::unsupportedFormat, "ONNX model: initializer '" + tp.name() + "' refers to external data");
    }
    Shape shape;
    if (tp.dims_size() > kMaxRank) bad("initializer '" + tp.name() + "' has rank " + std::to_string(tp.dims_size()));
    for (int64_t d : tp.dims()) {
        if (d < 0) bad("initializer '" + tp.name() + "' has a negative dimension");
        shape.push(d);
    }
    int64_t n = 0;
    try {
        n = checkedCount(shape);
    } catch (const MLModelError&) {
        bad("initializer '" + tp.name() + "' is too large");
    }
    DType dt = fromOnnxType(tp.data_type());
    if (dt == DType::invalid) bad("initializer '" + tp.name() + "' has unsupported element type " + std::to_string(tp.data_type()));
    Tensor t = Tensor::alloc(dt, shape);
    auto sizeMismatch = [&](size_t got) {
        bad("initializer '" + tp.name() + "' holds " + std::to_string(got) + " values, its dims " + shape.str() + " need " + std::to_string(n));
    };
    const int32_t type = tp.data_type();
    if (tp.has_raw_data()) {
        const std::string& raw = tp.raw_data();
        size_t width = 0;
        switch (type) {
        case onnx::TensorProto::FLOAT: case onnx::TensorProto::INT32: case onnx::TensorProto::UINT32: width = 4; break;
        case onnx::TensorProto::DOUBLE: case onnx::TensorProto::INT64: case onnx::TensorProto::UINT64: width = 8; break;
        case onnx::TensorProto::FLOAT16: case onnx::TensorProto::BFLOAT16: case onnx::TensorProto::INT16: case onnx::TensorProto::UINT16: width = 2; break;
        default: width = 1;
        }
        if (raw.size() != size_t(n) * width) sizeMismatch(raw.size() / width);
        const auto* d = reinterpret_cast<const uint8_t*>(raw.data());
        for (int64_t k = 0; k < n; ++k) {
            const uint8_t* p = d + size_t(k) * width;  // little-endian, as the format stores it
            switch (type) {
            case onnx::TensorProto::FLOAT: std::memcpy(t.f() + k, p, 4); break;
            case onnx::TensorProto::DOUBLE: { double v; std::memcpy(&v, p, 8); t.f()[k] = float(v); break; }
            case onnx::TensorProto::INT64: case onnx::TensorProto::UINT64: { int64_t v; std::memcpy(&v, p, 8); t.i()[k] = int32_t(clampToInt32(v)); break; }
            case onnx::TensorProto::INT32: case onnx::TensorProto::UINT32: std::memcpy(t.i() + k, p, 4); break;
            case onnx::TensorProto::INT16: { int16_t v; std::memcpy(&v, p, 2); t.i()[k] = v; break; }
            case onnx::TensorProto::UINT16: { uint16_t v; std::memcpy(&v, p, 2); t.i()[k] = v; break; }
            case onnx::TensorProto::INT8: t.i()[k] = int8_t(*p); break;
            case onnx::TensorProto::UINT8: case onnx::TensorProto::BOOL: t.i()[k] = *p; break;
            default: bad("initializer '" + tp.name() + "' has an element type this runtime does not read from raw data");
            }
        }
        return t;
    }
    auto take = [&](const auto& field, auto put) {
        if (int64_t(field.size()) != n) sizeMismatch(size_t(field.size()));
        for (int64_t k = 0; k < n; ++k) put(k, field.Get(int(k)));
    };
    switch (type) {
    case onnx::TensorProto::FLOAT: take(tp.float_data(), [&](int64_t k, float v) { t.f()[k] = v; }); break;
    case onnx::TensorProto::DOUBLE: take(tp.double_data(), [&](int64_t k, double v) { t.f()[k] = float(v); }); break;
    case onnx::TensorProto::INT64: take(tp.int64_data(), [&](int64_t k, int64_t v) { t.i()[k] = int32_t(clampToInt32(v)); }); break;
    case onnx::TensorProto::UINT64: take(tp.uint64_data(), [&](int64_t k, uint64_t v) { t.i()[k] = int32_t(std::min<uint64_t>(v, INT32_MAX)); }); break;
    case onnx::TensorProto::INT32: case onnx::TensorProto::INT16: case onnx::TensorProto::INT8: case onnx::TensorProto::UINT16:
    case onnx::TensorProto::UINT8: case onnx::TensorProto::BOOL:
        take(tp.int32_data(), [&](int64_t k, int32_t v) { t.i()[k] = v; });
        break;
    default: bad("initializer '" + tp.name() + "' has an element type this runtime does not read");
    }
    return t;
}

// The ops translated, with the oldest opset whose form the translation follows.
const std::map<std::string, int>& supportedOps() {
    static const std::map<std::string, int> ops = {
        {"Abs", 1}, {"Add", 1}, {"And", 1}, {"AveragePool", 1}, {"BatchNormalization", 1}, {"Cast", 6}, {"Ceil", 1},
        {"Clip", 1}, {"Concat", 1}, {"Constant", 1}, {"ConstantOfShape", 9}, {"Conv", 1}, {"Cos", 7}, {"DFT", 17}, {"Div", 1},
        {"Dropout", 1}, {"Elu", 1}, {"Equal", 1}, {"Erf", 9}, {"Exp", 1}, {"Flatten", 1}, {"Floor", 1}, {"Gather", 1},
        {"Gemm", 1}, {"GlobalAveragePool", 1}, {"GlobalMaxPool", 1}, {"Greater", 1}, {"GreaterOrEqual", 12}, {"GRU", 7},
        {"HannWindow", 17}, {"HardSigmoid", 1}, {"Identity", 1}, {"If", 1}, {"InstanceNormalization", 1}, {"LayerNormalization", 17}, {"LSTM", 7},
        {"LeakyRelu", 1}, {"Less", 1}, {"LessOrEqual", 12}, {"Log", 1}, {"MatMul", 1}, {"Max", 1}, {"MaxPool", 1},
        {"Mean", 1}, {"MelWeightMatrix", 17}, {"Min", 1}, {"Mul", 1}, {"Neg", 1}, {"Not", 1}, {"Or", 1}, {"Pad", 11}, {"Pow", 1},
        {"Range", 11}, {"Reciprocal", 1}, {"ReduceL2", 1}, {"ReduceMax", 1}, {"ReduceMean", 1}, {"ReduceMin", 1},
        {"ReduceProd", 1}, {"ReduceSum", 1}, {"ReduceSumSquare", 1}, {"Relu", 1}, {"Reshape", 5}, {"Shape", 1},
        {"Sigmoid", 1}, {"Sign", 9}, {"Sin", 7}, {"Size", 1}, {"Slice", 10}, {"Softmax", 1}, {"Softplus", 1}, {"Split", 1}, {"STFT", 17},
        {"Sqrt", 1}, {"Squeeze", 1}, {"Sub", 1}, {"Sum", 1}, {"Tanh", 1}, {"Tile", 6}, {"Transpose", 1},
        {"Unsqueeze", 1}, {"Where", 9}, {"Xor", 1},
    };
    return ops;
}

struct ValueInfo {
    DType dtype = DType::fp32;
    int rank = -1;  // unknown
};

// Translates one graph (or If branch) into program statements.
class Translator {
public:
    Translator(int64_t opset, std::map<std::string, ValueInfo>& infos) : opset_(opset), infos_(infos) {}

    void translateGraph(const onnx::GraphProto& g, std::vector<Statement>& body, std::set<std::string>& defined) {
        for (const auto& init : g.initializer()) {
            if (defined.count(init.name())) continue;
            Tensor t = readInitializer(init);
            emitConst(body, init.name(), t);
            defined.insert(init.name());
        }
        for (const auto& node : g.node()) {
            for (const auto& in : node.input()) {
                if (!in.empty() && !defined.count(in)) {
                    bad("node '" + node.name() + "' (" + node.op_type() + ") uses '" + in +
                        "', which no earlier node, input or initializer defines (the graph is not in topological order, has a cycle or an undefined input)");
                }
            }
            size_t first = body.size();
            translateNode(node, body, defined);
            foldSmall(node, body, first);
            noteRanks(node);
            for (const auto& out : node.output()) {
                if (out.empty()) continue;
                if (defined.count(out)) bad("value '" + out + "' is defined twice");
                defined.insert(out);
            }
        }
        for (const auto& o : g.output())
            if (!defined.count(o.name())) bad("graph output '" + o.name() + "' is never computed");
    }

private:
    int64_t opset_;
    std::map<std::string, ValueInfo>& infos_;
    std::map<std::string, Tensor> consts_;
    std::map<std::string, int> shapeOfRank_;  // Shape outputs of values whose rank is known: their length

    // Shape arithmetic on constants (ranks, flags, small index lists) is evaluated while translating, so that
    // conditions on a rank pick their branch at load and later ops see exact ranks.
    void foldSmall(const onnx::NodeProto& node, std::vector<Statement>& body, size_t first) {
        static const std::set<std::string> skip = {"Constant", "If", "LSTM", "GRU"};
        if (skip.count(node.op_type()) || body.size() == first) return;
        int64_t total = 0;
        for (const auto& in : node.input()) {
            if (in.empty()) continue;
            auto it = consts_.find(in);
            if (it == consts_.end()) return;
            total += it->second.count();
        }
        if (total > 64) return;
        Function f;
        f.name = "main";
        for (const auto& in : node.input()) {
            if (in.empty()) continue;
            Statement c;
            c.op = "const";
            c.outputs.push_back({tensorSpec(consts_.at(in).dtype, &consts_.at(in).shape), in});
            c.attrs.push_back({"val", literal(consts_.at(in))});
            f.body.push_back(std::move(c));
        }
        f.body.insert(f.body.end(), body.begin() + std::ptrdiff_t(first), body.end());
        for (const auto& o : node.output())
            if (!o.empty()) f.outputs.push_back(o);
        std::vector<Tensor> values;
        try {
            auto fn = CompiledFunction::compile(f, std::filesystem::path());
            std::vector<Tensor> slots(size_t(fn->numSlots));
            fn->run(slots, nullptr);
            for (const auto& o : fn->outputs) {
                const Tensor& v = fn->slotValue(slots, o.slot);
                if (!v.present) return;
                values.push_back(v);
            }
        } catch (const std::exception&) {
            return;  // left to the run, which reports it with the model's context
        }
        body.resize(first);
        size_t k = 0;
        for (const auto& o : node.output())
            if (!o.empty()) emitConst(body, o, values[k++]);
    }
    int fresh_ = 0;
    const onnx::NodeProto* node_ = nullptr;

    static TypeSpec tensorSpec(DType t, const Shape* shape = nullptr) {
        TypeSpec s;
        s.dtype = t;
        if (shape) {
            for (int i = 0; i < shape->rank; ++i) s.dims.push_back((*shape)[i]);
            s.scalar = shape->rank == 0;
        } else {
            s.unknownRank = true;
        }
        return s;
    }
    static ArgValue literal(const Tensor& t) {
        ArgValue v;
        v.kind = ArgValue::Kind::literal;
        v.literal.type = tensorSpec(t.dtype, &t.shape);
        v.literal.value.kind = Payload::Kind::tensor;
        v.literal.value.tensor = std::make_shared<Tensor>(t);
        return v;
    }
    static ArgValue ints(const std::vector<int64_t>& v) {
        Tensor t = Tensor::alloc(DType::int32, Shape{int64_t(v.size())});
        for (size_t k = 0; k < v.size(); ++k) t.i()[k] = int32_t(clampToInt32(v[k]));
        return literal(t);
    }
    static ArgValue intScalar(int64_t v) { return literal(Tensor::scalarI(int32_t(v))); }
    static ArgValue boolScalar(bool v) { return literal(Tensor::scalarI(v ? 1 : 0, DType::boolean)); }
    static ArgValue floatScalar(float v) { return literal(Tensor::scalarF(v)); }
    static ArgValue bools(const std::vector<bool>& v) {
        Tensor t = Tensor::alloc(DType::boolean, Shape{int64_t(v.size())});
        for (size_t k = 0; k < v.size(); ++k) t.i()[k] = v[k] ? 1 : 0;
        return literal(t);
    }
    static ArgValue text(const std::string& s) {
        ArgValue v;
        v.kind = ArgValue::Kind::literal;
        v.literal.type.dtype = DType::string;
        v.literal.type.scalar = true;
        v.literal.value.kind = Payload::Kind::string;
        v.literal.value.text = s;
        return v;
    }
    static ArgValue ref(const std::string& name) {
        ArgValue v;
        v.ref = name;
        return v;
    }
    static ArgValue tuple(const std::vector<std::string>& names) {
        ArgValue v;
        v.kind = ArgValue::Kind::tuple;
        for (const auto& n : names) v.tuple.push_back(ref(n));
        return v;
    }

    void emitConst(std::vector<Statement>& body, const std::string& name, const Tensor& t) {
        Statement s;
        s.op = "const";
        s.outputs.push_back({tensorSpec(t.dtype, &t.shape), name});
        s.attrs.push_back({"val", literal(t)});
        body.push_back(std::move(s));
        consts_[name] = t;
        infos_[name] = ValueInfo{t.dtype, t.shape.rank};
    }

    std::string temp() { return "__onnx_tmp" + std::to_string(fresh_++); }

    Statement& emit(std::vector<Statement>& body, const std::string& op, const std::vector<std::pair<std::string, DType>>& outs,
                    std::vector<NamedArg> args) {
        Statement s;
        s.op = op;
        for (const auto& [n, t] : outs) s.outputs.push_back({tensorSpec(t), n});
        s.args = std::move(args);
        body.push_back(std::move(s));
        return body.back();
    }

    [[noreturn]] void nodeError(const std::string& message) const {
        bad("node '" + node_->name() + "' (" + node_->op_type() + "): " + message);
    }

    const onnx::AttributeProto* attr(const std::string& name) const {
        for (const auto& a : node_->attribute())
            if (a.name() == name) return &a;
        return nullptr;
    }
    int64_t attrInt(const std::string& name, int64_t fallback) const {
        const auto* a = attr(name);
        return a ? a->i() : fallback;
    }
    float attrFloat(const std::string& name, float fallback) const {
        const auto* a = attr(name);
        return a ? a->f() : fallback;
    }
    std::string attrString(const std::string& name, const std::string& fallback) const {
        const auto* a = attr(name);
        return a ? a->s() : fallback;
    }
    std::optional<std::vector<int64_t>> attrInts(const std::string& name) const {
        const auto* a = attr(name);
        if (!a) return std::nullopt;
        return std::vector<int64_t>(a->ints().begin(), a->ints().end());
    }

    std::string input(int k) const { return k < node_->input_size() ? node_->input(k) : std::string(); }
    bool hasInput(int k) const { return !input(k).empty(); }
    DType typeOf(const std::string& name) const {
        auto it = infos_.find(name);
        return it == infos_.end() ? DType::fp32 : it->second.dtype;
    }
    int rankOf(const std::string& name) const {
        auto it = infos_.find(name);
        int r = it == infos_.end() ? -1 : it->second.rank;
        if (r < 0) nodeError("needs the rank of '" + name + "', which is not known at load");
        return r;
    }
    // The integer values of a constant input (an initializer or a Constant's output).
    std::vector<int64_t> constInts(int k) const {
        auto it = consts_.find(input(k));
        if (it == consts_.end()) nodeError("input " + std::to_string(k) + " ('" + input(k) + "') must be a constant");
        std::vector<int64_t> out;
        for (int64_t q = 0; q < it->second.count(); ++q) out.push_back(it->second.getI(q));
        return out;
    }
    // Slice in the program form needs the rank at load and constant bounds.
    bool sliceIsStatic() const {
        if (knownRank(input(0)) < 0) return false;
        for (int k = 1; k < 5; ++k)
            if (hasInput(k) && !consts_.count(input(k))) return false;
        return true;
    }
    // Axes from the attribute (older opsets) or from a constant input (newer ones).
    std::optional<std::vector<int64_t>> axesOf(int inputIndex) const {
        if (auto a = attrInts("axes")) return a;
        if (hasInput(inputIndex)) return constInts(inputIndex);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, DType>> outputsAs(DType t) const {
        std::vector<std::pair<std::string, DType>> o;
        for (const auto& n : node_->output()) o.push_back({n, t});
        return o;
    }
    std::pair<std::string, DType> out0(DType t) const { return {node_->output(0), t}; }

    // Conv and pooling attributes in the interpreter's form: pads [b1, e1, b2, e2].
    void spatialArgs(std::vector<NamedArg>& args) {
        std::string autoPad = attrString("auto_pad", "NOTSET");
        if (autoPad == "VALID") {
            args.push_back({"pad_type", text("valid")});
        } else if (autoPad == "SAME_UPPER") {
            args.push_back({"pad_type", text("same")});
        } else if (autoPad == "SAME_LOWER") {
            args.push_back({"pad_type", text("same_lower")});
        } else if (autoPad == "NOTSET") {
            auto pads = attrInts("pads");
            args.push_back({"pad_type", text("custom")});
            if (pads) {
                size_t sp = pads->size() / 2;
                std::vector<int64_t> p;
                for (size_t i = 0; i < sp; ++i) {
                    p.push_back((*pads)[i]);
                    p.push_back((*pads)[i + sp]);
                }
                args.push_back({"pad", ints(p)});
            } else {
                // A Conv's weight has its input's rank and is known at load more often.
                bool conv = node_->op_type() == "Conv" && knownRank(input(1)) >= 0;
                int sp = (conv ? knownRank(input(1)) : rankOf(input(0))) - 2;
                args.push_back({"pad", ints(std::vector<int64_t>(size_t(std::max(sp, 0)) * 2, 0))});
            }
        } else {
            nodeError("unknown auto_pad " + autoPad);
        }
        if (auto s = attrInts("strides")) args.push_back({"strides", ints(*s)});
    }

    void binary(std::vector<Statement>& body, const std::string& op, DType outType) {
        emit(body, op, {out0(outType)}, {{"x", ref(input(0))}, {"y", ref(input(1))}});
    }
    void unary(std::vector<Statement>& body, const std::string& op, std::vector<NamedArg> extra = {}) {
        std::vector<NamedArg> args{{"x", ref(input(0))}};
        for (auto& e : extra) args.push_back(std::move(e));
        emit(body, op, {out0(typeOf(input(0)))}, std::move(args));
    }
    // Max, Min, Sum, Mean: a chain of binary ops over all inputs.
    void variadic(std::vector<Statement>& body, const std::string& op, float scale) {
        DType t = typeOf(input(0));
        std::string acc = input(0);
        int n = node_->input_size();
        for (int k = 1; k < n; ++k) {
            std::string o = (k == n - 1 && scale == 1.0f) ? node_->output(0) : temp();
            emit(body, op, {{o, t}}, {{"x", ref(acc)}, {"y", ref(input(k))}});
            acc = o;
        }
        if (scale != 1.0f) {
            emit(body, "mul", {out0(t)}, {{"x", ref(acc)}, {"y", floatScalar(scale)}});
        } else if (n == 1) {
            emit(body, "identity", {out0(t)}, {{"x", ref(acc)}});
        }
    }
    void reduce(std::vector<Statement>& body, const std::string& op, int axesInput) {
        std::vector<NamedArg> args{{"x", ref(input(0))}, {"keep_dims", boolScalar(attrInt("keepdims", 1) != 0)}};
        auto axes = axesOf(axesInput);
        if (axes && !axes->empty()) {
            args.push_back({"axes", ints(*axes)});
        } else if (attrInt("noop_with_empty_axes", 0) != 0) {
            emit(body, "identity", {out0(typeOf(input(0)))}, {{"x", ref(input(0))}});
            return;
        } else {
            std::vector<int64_t> all;
            for (int i = 0; i < rankOf(input(0)); ++i) all.push_back(i);
            args.push_back({"axes", ints(all)});
        }
        emit(body, op, {out0(typeOf(input(0)))}, std::move(args));
    }

    std::string dtypeText(int32_t onnxType) const {
        DType t = fromOnnxType(onnxType);
        if (t == DType::invalid) nodeError("cannot cast to element type " + std::to_string(onnxType));
        return t == DType::boolean ? "bool" : dtypeName(t);
    }

    // Direction d's weights [D, G*H, X] with their gate blocks in the kernel's order, as [G*H, X]. Weights
    // computed in the graph fold at load like constants.
    std::string gateWeights(std::vector<Statement>& body, int k, int64_t G, int64_t H, const std::vector<int64_t>& order, int64_t d) {
        std::string blocks = temp(), ordered = temp(), one = temp(), out = temp();
        emit(body, "reshape", {{blocks, DType::fp32}}, {{"x", ref(input(k))}, {"shape", ints({0, G, H, -1})}});
        emit(body, "gather", {{ordered, DType::fp32}}, {{"x", ref(blocks)}, {"indices", ints(order)}, {"axis", intScalar(1)}});
        emit(body, "gather", {{one, DType::fp32}}, {{"x", ref(ordered)}, {"indices", intScalar(d)}, {"axis", intScalar(0)}});
        emit(body, "reshape", {{out, DType::fp32}}, {{"x", ref(one)}, {"shape", ints({G * H, -1})}});
        return out;
    }
    // Direction d's input (half 0) or recurrent (half 1) bias of B [D, 2*G*H], or their sum (half -1), as [G*H].
    std::string gateBias(std::vector<Statement>& body, int64_t G, int64_t H, const std::vector<int64_t>& order, int64_t d, int half) {
        std::string blocks = temp(), ordered = temp(), one = temp(), part = temp(), out = temp();
        emit(body, "reshape", {{blocks, DType::fp32}}, {{"x", ref(input(3))}, {"shape", ints({0, 2, G, H})}});
        emit(body, "gather", {{ordered, DType::fp32}}, {{"x", ref(blocks)}, {"indices", ints(order)}, {"axis", intScalar(2)}});
        emit(body, "gather", {{one, DType::fp32}}, {{"x", ref(ordered)}, {"indices", intScalar(d)}, {"axis", intScalar(0)}});
        if (half < 0) emit(body, "reduce_sum", {{part, DType::fp32}}, {{"x", ref(one)}, {"axes", ints({0})}, {"keep_dims", boolScalar(false)}});
        else emit(body, "gather", {{part, DType::fp32}}, {{"x", ref(one)}, {"indices", intScalar(half)}, {"axis", intScalar(0)}});
        emit(body, "reshape", {{out, DType::fp32}}, {{"x", ref(part)}, {"shape", ints({G * H})}});
        return out;
    }
    // The checks LSTM and GRU share; returns the number of directions and the hidden size.
    std::pair<int64_t, int64_t> recurrentShape(int64_t gates) {
        if (attrInt("layout", 0) != 0) nodeError("layout 1 is not supported");
        if (hasInput(4)) nodeError("sequence lengths are not supported");
        if (attr("activations")) nodeError("custom activations are not supported");
        std::string direction = attrString("direction", "forward");
        if (direction != "forward" && direction != "reverse" && direction != "bidirectional") nodeError("unknown direction " + direction);
        int64_t D = direction == "bidirectional" ? 2 : 1;
        int64_t H = attrInt("hidden_size", 0);
        if (H <= 0 && consts_.count(input(2))) H = consts_.at(input(2)).shape.rank == 3 ? consts_.at(input(2)).shape[2] : 0;
        if (H <= 0) nodeError("hidden_size is required");
        if (consts_.count(input(1))) {
            const Tensor& W = consts_.at(input(1));
            if (W.shape.rank != 3 || W.shape[0] != D || W.shape[1] != gates * H) nodeError("W must be [directions, " + std::to_string(gates) + "H, input]");
        }
        return {D, H};
    }
    // Initial state [D, B, H] of direction d as [B, H].
    std::string initialState(std::vector<Statement>& body, int k, int64_t d) {
        std::string out = temp();
        emit(body, "gather", {{out, DType::fp32}}, {{"x", ref(input(k))}, {"indices", intScalar(d)}, {"axis", intScalar(0)}});
        return out;
    }
    // Outputs of one kernel call per direction: sequences [T, B, H] into Y [T, D, B, H], last states [B, H]
    // into [D, B, H].
    void recurrentOutputs(std::vector<Statement>& body, const std::vector<std::vector<std::string>>& perDirection) {
        auto output = [&](size_t k) { return int(k) < node_->output_size() ? node_->output(int(k)) : std::string(); };
        for (size_t k = 0; k < perDirection[0].size(); ++k) {
            if (output(k).empty()) continue;
            std::vector<std::string> parts;
            for (const auto& dir : perDirection) parts.push_back(dir[k]);
            emit(body, "stack", {{output(k), DType::fp32}}, {{"values", tuple(parts)}, {"axis", intScalar(k == 0 ? 1 : 0)}});
        }
    }
    void lstm(std::vector<Statement>& body) {
        if (hasInput(7)) nodeError("peepholes are not supported");
        auto [D, H] = recurrentShape(4);
        std::string direction = attrString("direction", "forward");
        // ONNX gate blocks i, o, f, c; the kernel's order is i, f, o, c.
        const std::vector<int64_t> order = {0, 2, 1, 3};
        std::vector<std::vector<std::string>> outs;
        for (int64_t d = 0; d < D; ++d) {
            std::string dir = direction == "bidirectional" ? (d == 0 ? "forward" : "reverse") : direction;
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"direction", text(dir)}, {"output_sequence", boolScalar(true)},
                                       {"weight_ih", ref(gateWeights(body, 1, 4, H, order, d))}, {"weight_hh", ref(gateWeights(body, 2, 4, H, order, d))}};
            if (const auto* c = attr("clip")) args.push_back({"clip", floatScalar(c->f())});
            if (hasInput(3)) args.push_back({"bias", ref(gateBias(body, 4, H, order, d, -1))});
            if (hasInput(5)) args.push_back({"initial_h", ref(initialState(body, 5, d))});
            if (hasInput(6)) args.push_back({"initial_c", ref(initialState(body, 6, d))});
            std::string seq = temp(), h = temp(), c = temp();
            emit(body, "lstm", {{seq, DType::fp32}, {h, DType::fp32}, {c, DType::fp32}}, std::move(args));
            outs.push_back({seq, h, c});
        }
        recurrentOutputs(body, outs);
    }
    void gru(std::vector<Statement>& body) {
        if (attr("clip")) nodeError("clip is not supported");
        auto [D, H] = recurrentShape(3);
        std::string direction = attrString("direction", "forward");
        // ONNX gate blocks z, r, h; the kernel's order is reset, candidate, update. The input biases go
        // to input_bias and the recurrent ones to bias, which is where linear_before_reset wants Rbh.
        const std::vector<int64_t> order = {1, 2, 0};
        std::vector<std::vector<std::string>> outs;
        for (int64_t d = 0; d < D; ++d) {
            std::string dir = direction == "bidirectional" ? (d == 0 ? "forward" : "reverse") : direction;
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"direction", text(dir)}, {"output_sequence", boolScalar(true)},
                                       {"weight_ih", ref(gateWeights(body, 1, 3, H, order, d))}, {"weight_hh", ref(gateWeights(body, 2, 3, H, order, d))},
                                       {"reset_after", boolScalar(attrInt("linear_before_reset", 0) != 0)}};
            if (hasInput(3)) {
                args.push_back({"input_bias", ref(gateBias(body, 3, H, order, d, 0))});
                args.push_back({"bias", ref(gateBias(body, 3, H, order, d, 1))});
            }
            if (hasInput(5)) args.push_back({"initial_h", ref(initialState(body, 5, d))});
            std::string seq = temp(), h = temp();
            emit(body, "gru", {{seq, DType::fp32}, {h, DType::fp32}}, std::move(args));
            outs.push_back({seq, h});
        }
        recurrentOutputs(body, outs);
    }

    int knownRank(const std::string& name) const {
        auto it = infos_.find(name);
        return it == infos_.end() ? -1 : it->second.rank;
    }
    // Ranks of outputs that shape inference left unknown (values inside branches, mostly), from the op.
    void noteRanks(const onnx::NodeProto& node) {
        node_ = &node;
        const std::string& op = node.op_type();
        auto in = [&](int k) { return k < node.input_size() && !node.input(k).empty() ? knownRank(node.input(k)) : -1; };
        int r = -1;
        static const std::set<std::string> sameAsFirst = {
            "Relu", "Sigmoid", "Tanh", "Exp", "Log", "Sqrt", "Abs", "Neg", "Reciprocal", "Floor", "Ceil", "Erf", "Sin", "Cos", "Sign",
            "Softplus", "LeakyRelu", "Elu", "HardSigmoid", "Clip", "Cast", "Identity", "Dropout", "Conv", "MaxPool", "AveragePool",
            "GlobalAveragePool", "GlobalMaxPool", "Softmax", "BatchNormalization", "InstanceNormalization", "LayerNormalization",
            "Transpose", "Slice", "Pad", "Tile", "Split", "Concat", "Not"};
        static const std::set<std::string> broadcast = {"Add", "Sub", "Mul", "Div", "Pow", "Max", "Min", "Sum", "Mean", "Equal", "Less",
                                                         "LessOrEqual", "Greater", "GreaterOrEqual", "And", "Or", "Xor", "Where", "MatMul"};
        if (sameAsFirst.count(op)) {
            r = in(0);
        } else if (broadcast.count(op)) {
            for (int k = 0; k < node.input_size(); ++k) {
                if (in(k) < 0) return;
                r = std::max(r, in(k));
            }
        } else if (op == "Shape" || op == "Range") {
            r = 1;
        } else if (op == "Gemm" || op == "Flatten") {
            r = 2;
        } else if (op == "Unsqueeze" || op == "Squeeze") {
            auto axes = attrInts("axes");
            if (!axes && node.input_size() > 1 && consts_.count(node.input(1))) axes = constInts(1);
            if (!axes || in(0) < 0) return;
            r = in(0) + (op == "Unsqueeze" ? 1 : -1) * int(axes->size());
        } else if (op == "Reshape" || op == "ConstantOfShape") {
            auto it = consts_.find(node.input(op == "Reshape" ? 1 : 0));
            if (it == consts_.end()) return;
            r = int(it->second.count());
        } else if (op == "Gather") {
            if (in(0) < 0 || in(1) < 0) return;
            r = in(0) + in(1) - 1;
        } else if (op.rfind("Reduce", 0) == 0) {
            if (attrInt("keepdims", 1) != 0) r = in(0);
        } else if (op == "If") {
            // An output's rank is known only when both branches give it the same one (a branch that
            // squeezes a dimension away makes it data-dependent).
            std::vector<const onnx::GraphProto*> branches;
            for (const auto& a : node.attribute())
                if (a.has_g()) branches.push_back(&a.g());
            for (int k = 0; k < node.output_size(); ++k) {
                int br = -2;
                for (const auto* g : branches) {
                    int gr = k < g->output_size() ? knownRank(g->output(k).name()) : -1;
                    br = (br == -2 || br == gr) ? gr : -1;
                }
                if (br >= 0 && knownRank(node.output(k)) < 0) infos_[node.output(k)] = ValueInfo{typeOf(node.output(k)), br};
            }
            return;
        } else if (op == "Size") {
            r = 0;
        } else if (op == "DFT") {
            r = in(0);
        } else if (op == "STFT") {
            r = 4;
        } else if (op == "HannWindow") {
            r = 1;
        } else if (op == "MelWeightMatrix") {
            r = 2;
        }
        // A valid Conv's input has its weight's rank, which is known at load even when the input's is not.
        if (op == "Conv" && in(1) >= 0) r = in(1);
        if (r < 0) return;
        for (const auto& o : node.output())
            if (!o.empty() && knownRank(o) < 0) infos_[o] = ValueInfo{typeOf(o), r};
    }

    // An If whose condition is known at load: the taken branch's nodes join the enclosing graph.
    void inlineBranch(const onnx::NodeProto& node, std::vector<Statement>& body, std::set<std::string>& defined, bool condition) {
        const onnx::GraphProto* branch = nullptr;
        for (const auto& a : node.attribute())
            if (a.name() == (condition ? "then_branch" : "else_branch")) branch = &a.g();
        if (!branch) nodeError("both branches are required");
        if (branch->output_size() != node.output_size()) nodeError("a branch returns " + std::to_string(branch->output_size()) + " values");
        translateGraph(*branch, body, defined);
        node_ = &node;
        for (int k = 0; k < node.output_size(); ++k) {
            const std::string& from = branch->output(k).name();
            if (consts_.count(from)) {
                emitConst(body, node.output(k), consts_.at(from));
                continue;
            }
            emit(body, "identity", {{node.output(k), typeOf(from)}}, {{"x", ref(from)}});
            infos_[node.output(k)] = ValueInfo{typeOf(from), knownRank(from)};
        }
    }

    void translateNode(const onnx::NodeProto& node, std::vector<Statement>& body, std::set<std::string>& defined) {
        node_ = &node;
        const std::string& op = node.op_type();
        bool anyOutput = false;
        for (const auto& o : node.output()) anyOutput = anyOutput || !o.empty();
        // Only the recurrent layers' first output is optional.
        if (!anyOutput || (op != "LSTM" && op != "GRU" && node.output(0).empty())) nodeError("has no output");
        DType t0 = hasInput(0) ? typeOf(input(0)) : DType::fp32;
        bool wholeShape = op == "Shape" && !attr("start") && !attr("end");
        if ((op == "Size" || wholeShape) && shapeOfRank_.count(input(0))) {
            // The size or shape of a shape is the rank.
            int r = shapeOfRank_.at(input(0));
            emitConst(body, node.output(0), op == "Size" ? Tensor::scalarI(r) : [&] {
                Tensor t = Tensor::alloc(DType::int32, Shape{1});
                t.i()[0] = r;
                return t;
            }());
            return;
        }
        if (wholeShape && knownRank(input(0)) >= 0) shapeOfRank_[node.output(0)] = knownRank(input(0));
        if (op == "If" && consts_.count(input(0))) {
            inlineBranch(node, body, defined, consts_.at(input(0)).getI(0) != 0);
            return;
        }
        if (op == "Add") binary(body, "add", t0);
        else if (op == "Sub") binary(body, "sub", t0);
        else if (op == "Mul") binary(body, "mul", t0);
        else if (op == "Div") binary(body, t0 == DType::fp32 ? "real_div" : "floor_div", t0);
        else if (op == "Pow") binary(body, "pow", t0);
        else if (op == "Equal") binary(body, "equal", DType::boolean);
        else if (op == "Less") binary(body, "less", DType::boolean);
        else if (op == "LessOrEqual") binary(body, "less_equal", DType::boolean);
        else if (op == "Greater") binary(body, "greater", DType::boolean);
        else if (op == "GreaterOrEqual") binary(body, "greater_equal", DType::boolean);
        else if (op == "And") binary(body, "logical_and", DType::boolean);
        else if (op == "Or") binary(body, "logical_or", DType::boolean);
        else if (op == "Xor") binary(body, "logical_xor", DType::boolean);
        else if (op == "Not") emit(body, "logical_not", {out0(DType::boolean)}, {{"x", ref(input(0))}});
        else if (op == "Max") variadic(body, "maximum", 1.0f);
        else if (op == "Min") variadic(body, "minimum", 1.0f);
        else if (op == "Sum") variadic(body, "add", 1.0f);
        else if (op == "Mean") variadic(body, "add", 1.0f / float(node.input_size()));
        else if (op == "Where") emit(body, "select", {out0(typeOf(input(1)))}, {{"cond", ref(input(0))}, {"a", ref(input(1))}, {"b", ref(input(2))}});
        else if (op == "Relu" || op == "Sigmoid" || op == "Tanh" || op == "Exp" || op == "Sqrt" || op == "Abs" || op == "Floor" ||
                 op == "Ceil" || op == "Erf" || op == "Sin" || op == "Cos" || op == "Sign" || op == "Softplus") {
            std::string m = op;
            for (auto& ch : m) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            unary(body, m);
        }
        else if (op == "Log") unary(body, "log", {{"epsilon", floatScalar(0.0f)}});
        else if (op == "Neg") emit(body, "mul", {out0(t0)}, {{"x", ref(input(0))}, {"y", t0 == DType::fp32 ? floatScalar(-1.0f) : intScalar(-1)}});
        else if (op == "Reciprocal") emit(body, "real_div", {out0(t0)}, {{"x", floatScalar(1.0f)}, {"y", ref(input(0))}});
        else if (op == "LeakyRelu") unary(body, "leaky_relu", {{"alpha", floatScalar(attrFloat("alpha", 0.01f))}});
        else if (op == "Elu") unary(body, "elu", {{"alpha", floatScalar(attrFloat("alpha", 1.0f))}});
        else if (op == "HardSigmoid") unary(body, "sigmoid_hard", {{"alpha", floatScalar(attrFloat("alpha", 0.2f))}, {"beta", floatScalar(attrFloat("beta", 0.5f))}});
        else if (op == "Identity" || op == "Dropout") {
            if (op == "Dropout" && node.output_size() > 1 && !node.output(1).empty()) nodeError("the mask output is not supported");
            emit(body, "identity", {out0(t0)}, {{"x", ref(input(0))}});
        }
        else if (op == "Clip") {
            std::vector<NamedArg> args{{"x", ref(input(0))}};
            if (opset_ < 11) {
                args.push_back({"alpha", floatScalar(attrFloat("min", -FLT_MAX))});
                args.push_back({"beta", floatScalar(attrFloat("max", FLT_MAX))});
            } else {
                args.push_back({"alpha", hasInput(1) ? ref(input(1)) : floatScalar(-FLT_MAX)});
                args.push_back({"beta", hasInput(2) ? ref(input(2)) : floatScalar(FLT_MAX)});
            }
            emit(body, "clip", {out0(t0)}, std::move(args));
        }
        else if (op == "Cast") emit(body, "cast", {out0(fromOnnxType(int32_t(attrInt("to", 1))))}, {{"x", ref(input(0))}, {"dtype", text(dtypeText(int32_t(attrInt("to", 1))))}});
        else if (op == "Constant") {
            const auto* a = attr("value");
            Tensor t;
            if (a) t = readInitializer(a->t());
            else if (const auto* f = attr("value_float")) t = Tensor::scalarF(f->f());
            else if (const auto* i = attr("value_int")) t = Tensor::scalarI(int32_t(clampToInt32(i->i())));
            else if (const auto* fs = attr("value_floats")) {
                t = Tensor::alloc(DType::fp32, Shape{int64_t(fs->floats_size())});
                for (int k = 0; k < fs->floats_size(); ++k) t.f()[k] = fs->floats(k);
            } else if (const auto* is = attr("value_ints")) {
                t = Tensor::alloc(DType::int32, Shape{int64_t(is->ints_size())});
                for (int k = 0; k < is->ints_size(); ++k) t.i()[k] = int32_t(clampToInt32(is->ints(k)));
            } else {
                nodeError("no supported value attribute");
            }
            emitConst(body, node.output(0), t);
            return;
        }
        else if (op == "Conv") {
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"weight", ref(input(1))}};
            if (hasInput(2)) args.push_back({"bias", ref(input(2))});
            spatialArgs(args);
            if (auto d = attrInts("dilations")) args.push_back({"dilations", ints(*d)});
            args.push_back({"groups", intScalar(attrInt("group", 1))});
            emit(body, "conv", {out0(DType::fp32)}, std::move(args));
        }
        else if (op == "MaxPool" || op == "AveragePool") {
            if (node.output_size() > 1 && !node.output(1).empty()) nodeError("the indices output is not supported");
            if (auto d = attrInts("dilations"))
                for (int64_t v : *d)
                    if (v != 1) nodeError("dilated pooling is not supported");
            auto k = attrInts("kernel_shape");
            if (!k) nodeError("kernel_shape is required");
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"kernel_sizes", ints(*k)}};
            spatialArgs(args);
            if (!attrInts("strides")) args.push_back({"strides", ints(std::vector<int64_t>(k->size(), 1))});
            args.push_back({"ceil_mode", boolScalar(attrInt("ceil_mode", 0) != 0)});
            if (op == "AveragePool") args.push_back({"exclude_padding_from_average", boolScalar(attrInt("count_include_pad", 0) == 0)});
            emit(body, op == "MaxPool" ? "max_pool" : "avg_pool", {out0(DType::fp32)}, std::move(args));
        }
        else if (op == "GlobalAveragePool" || op == "GlobalMaxPool") {
            std::vector<int64_t> axes;
            for (int i = 2; i < rankOf(input(0)); ++i) axes.push_back(i);
            emit(body, op == "GlobalAveragePool" ? "reduce_mean" : "reduce_max", {out0(DType::fp32)},
                 {{"x", ref(input(0))}, {"axes", ints(axes)}, {"keep_dims", boolScalar(true)}});
        }
        else if (op == "MatMul") emit(body, "matmul", {out0(DType::fp32)}, {{"x", ref(input(0))}, {"y", ref(input(1))}});
        else if (op == "Gemm") {
            float alpha = attrFloat("alpha", 1.0f), beta = attrFloat("beta", 1.0f);
            bool hasC = hasInput(2) && beta != 0.0f;
            std::string prod = (alpha == 1.0f && !hasC) ? node.output(0) : temp();
            emit(body, "matmul", {{prod, DType::fp32}},
                 {{"x", ref(input(0))}, {"y", ref(input(1))}, {"transpose_x", boolScalar(attrInt("transA", 0) != 0)},
                  {"transpose_y", boolScalar(attrInt("transB", 0) != 0)}});
            std::string acc = prod;
            if (alpha != 1.0f) {
                std::string scaled = hasC ? temp() : node.output(0);
                emit(body, "mul", {{scaled, DType::fp32}}, {{"x", ref(acc)}, {"y", floatScalar(alpha)}});
                acc = scaled;
            }
            if (hasC) {
                std::string c = input(2);
                if (beta != 1.0f) {
                    c = temp();
                    emit(body, "mul", {{c, DType::fp32}}, {{"x", ref(input(2))}, {"y", floatScalar(beta)}});
                }
                emit(body, "add", {out0(DType::fp32)}, {{"x", ref(acc)}, {"y", ref(c)}});
            }
        }
        else if (op == "Transpose") {
            std::vector<int64_t> perm;
            if (auto p = attrInts("perm")) perm = *p;
            else
                for (int i = rankOf(input(0)) - 1; i >= 0; --i) perm.push_back(i);
            emit(body, "transpose", {out0(t0)}, {{"x", ref(input(0))}, {"perm", ints(perm)}});
        }
        else if (op == "Unsqueeze") {
            // Negative axes count from the end of the output, as the kernel reads them.
            auto axes = axesOf(1);
            if (!axes) nodeError("axes are required");
            emit(body, "expand_dims", {out0(t0)}, {{"x", ref(input(0))}, {"axes", ints(*axes)}});
        }
        else if (op == "Squeeze") {
            std::vector<NamedArg> args{{"x", ref(input(0))}};
            if (auto axes = axesOf(1)) args.push_back({"axes", ints(*axes)});
            emit(body, "squeeze", {out0(t0)}, std::move(args));
        }
        else if (op == "Reshape") {
            if (attrInt("allowzero", 0) != 0) nodeError("allowzero is not supported");
            emit(body, "reshape", {out0(t0)}, {{"x", ref(input(0))}, {"shape", ref(input(1))}});
        }
        else if (op == "Flatten") emit(body, "flatten2d", {out0(t0)}, {{"x", ref(input(0))}, {"axis", intScalar(attrInt("axis", 1))}});
        else if (op == "Shape") {
            if (!attr("start") && !attr("end")) {
                emit(body, "shape", {out0(DType::int32)}, {{"x", ref(input(0))}});
            } else {
                // Opset 15: a range of the dimensions (negative bounds count from the end).
                std::string full = temp();
                emit(body, "shape", {{full, DType::int32}}, {{"x", ref(input(0))}});
                bool hasEnd = attr("end") != nullptr;
                emit(body, "slice_by_index", {out0(DType::int32)},
                     {{"x", ref(full)}, {"begin", ints({attrInt("start", 0)})}, {"end", ints({attrInt("end", 0)})}, {"stride", ints({1})},
                      {"begin_mask", bools({false})}, {"end_mask", bools({!hasEnd})}});
            }
        }
        else if (op == "Size") {
            std::string shape = temp();
            emit(body, "shape", {{shape, DType::int32}}, {{"x", ref(input(0))}});
            emit(body, "reduce_prod", {out0(DType::int32)}, {{"x", ref(shape)}, {"axes", ints({0})}, {"keep_dims", boolScalar(false)}});
        }
        else if (op == "Concat") {
            std::vector<std::string> ins(node.input().begin(), node.input().end());
            emit(body, "concat", {out0(t0)}, {{"values", tuple(ins)}, {"axis", intScalar(attrInt("axis", 0))}, {"interleave", boolScalar(false)}});
        }
        else if (op == "Split") {
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"axis", intScalar(attrInt("axis", 0))}};
            std::optional<std::vector<int64_t>> sizes = attrInts("split");
            if (!sizes && hasInput(1)) sizes = constInts(1);
            if (sizes) args.push_back({"split_sizes", ints(*sizes)});
            else args.push_back({"num_splits", intScalar(attrInt("num_outputs", node.output_size()))});
            emit(body, "split", outputsAs(t0), std::move(args));
        }
        else if (op == "Slice" && !sliceIsStatic()) {
            // A rank that depends on the data (a branch squeezing a dimension) or bounds computed at run time.
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"starts", ref(input(1))}, {"ends", ref(input(2))}};
            if (hasInput(3)) args.push_back({"axes", ref(input(3))});
            if (hasInput(4)) args.push_back({"steps", ref(input(4))});
            emit(body, "onnx_slice", {out0(t0)}, std::move(args));
        }
        else if (op == "Slice") {
            int r = rankOf(input(0));
            std::vector<int64_t> starts = constInts(1), ends = constInts(2), axes, steps;
            if (hasInput(3)) axes = constInts(3);
            else for (size_t i = 0; i < starts.size(); ++i) axes.push_back(int64_t(i));
            if (hasInput(4)) steps = constInts(4);
            else steps.assign(starts.size(), 1);
            if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size()) nodeError("starts, ends, axes and steps differ in length");
            std::vector<int64_t> b(size_t(r), 0), e(size_t(r), 0), s(size_t(r), 1);
            std::vector<bool> bm(size_t(r), true), em(size_t(r), true);
            for (size_t k = 0; k < axes.size(); ++k) {
                int64_t a = axes[k] < 0 ? axes[k] + r : axes[k];
                if (a < 0 || a >= r) nodeError("axis out of range");
                if (steps[k] == 0) nodeError("step 0");
                s[size_t(a)] = steps[k];
                // Bounds clamped to the 32-bit range mean "from the start" / "to the end".
                bool fwd = steps[k] > 0;
                if (!(fwd ? starts[k] <= INT32_MIN : starts[k] >= INT32_MAX)) { b[size_t(a)] = starts[k]; bm[size_t(a)] = false; }
                if (!(fwd ? ends[k] >= INT32_MAX : ends[k] <= INT32_MIN)) { e[size_t(a)] = ends[k]; em[size_t(a)] = false; }
            }
            emit(body, "slice_by_index", {out0(t0)}, {{"x", ref(input(0))}, {"begin", ints(b)}, {"end", ints(e)}, {"stride", ints(s)},
                                                      {"begin_mask", bools(bm)}, {"end_mask", bools(em)}});
        }
        else if (op == "Gather") emit(body, "gather", {out0(t0)}, {{"x", ref(input(0))}, {"indices", ref(input(1))}, {"axis", intScalar(attrInt("axis", 0))}});
        else if (op == "Pad") {
            if (hasInput(3)) nodeError("the axes input is not supported");
            // ONNX lists all begins, then all ends; the kernel takes begin and end per axis.
            ArgValue padArg;
            if (consts_.count(input(1))) {
                std::vector<int64_t> pads = constInts(1);
                size_t r = pads.size() / 2;
                std::vector<int64_t> p;
                for (size_t i = 0; i < r; ++i) {
                    p.push_back(pads[i]);
                    p.push_back(pads[i + r]);
                }
                padArg = ints(p);
            } else {
                std::string pairs = temp(), perAxis = temp(), flat = temp();
                emit(body, "reshape", {{pairs, DType::int32}}, {{"x", ref(input(1))}, {"shape", ints({2, -1})}});
                emit(body, "transpose", {{perAxis, DType::int32}}, {{"x", ref(pairs)}, {"perm", ints({1, 0})}});
                emit(body, "reshape", {{flat, DType::int32}}, {{"x", ref(perAxis)}, {"shape", ints({-1})}});
                padArg = ref(flat);
            }
            std::string mode = attrString("mode", "constant");
            if (mode == "edge") mode = "replicate";
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"pad", padArg}, {"mode", text(mode)}};
            if (hasInput(2)) args.push_back({"constant_val", ref(input(2))});
            emit(body, "pad", {out0(t0)}, std::move(args));
        }
        else if (op == "Tile") emit(body, "tile", {out0(t0)}, {{"x", ref(input(0))}, {"reps", ref(input(1))}});
        else if (op == "Range") emit(body, "range_1d", {out0(t0)}, {{"start", ref(input(0))}, {"end", ref(input(1))}, {"step", ref(input(2))}});
        else if (op == "ConstantOfShape") {
            Tensor v = Tensor::scalarF(0.0f);
            if (const auto* a = attr("value")) {
                v = readInitializer(a->t());
                v = v.reshaped(Shape{});
            }
            ArgValue value = literal(v);
            emit(body, "fill", {out0(v.dtype)}, {{"shape", ref(input(0))}, {"value", value}});
        }
        else if (op == "ReduceMax") reduce(body, "reduce_max", 1);
        else if (op == "ReduceMin") reduce(body, "reduce_min", 1);
        else if (op == "ReduceMean") reduce(body, "reduce_mean", 1);
        else if (op == "ReduceSum") reduce(body, "reduce_sum", 1);
        else if (op == "ReduceProd") reduce(body, "reduce_prod", 1);
        else if (op == "ReduceL2") reduce(body, "reduce_l2_norm", 1);
        else if (op == "ReduceSumSquare") reduce(body, "reduce_sum_square", 1);
        else if (op == "Softmax") {
            int64_t axis = attrInt("axis", opset_ >= 13 ? -1 : 1);
            if (opset_ < 13) {
                // Older opsets flatten from the axis on; that equals one axis only for the last one.
                int r = rankOf(input(0));
                if ((axis < 0 ? axis + r : axis) != r - 1) nodeError("softmax over several trailing axes is not supported");
            }
            emit(body, "softmax", {out0(DType::fp32)}, {{"x", ref(input(0))}, {"axis", intScalar(axis)}});
        }
        else if (op == "BatchNormalization") {
            if (node.output_size() > 1) nodeError("training outputs are not supported");
            emit(body, "batch_norm", {out0(DType::fp32)}, {{"x", ref(input(0))}, {"gamma", ref(input(1))}, {"beta", ref(input(2))},
                                                           {"mean", ref(input(3))}, {"variance", ref(input(4))}, {"epsilon", floatScalar(attrFloat("epsilon", 1e-5f))}});
        }
        else if (op == "InstanceNormalization") {
            emit(body, "instance_norm", {out0(DType::fp32)}, {{"x", ref(input(0))}, {"gamma", ref(input(1))}, {"beta", ref(input(2))},
                                                              {"epsilon", floatScalar(attrFloat("epsilon", 1e-5f))}});
        }
        else if (op == "LayerNormalization") {
            if (node.output_size() > 1) nodeError("mean and inverse deviation outputs are not supported");
            int r = rankOf(input(0));
            int64_t axis = attrInt("axis", -1);
            if (axis < 0) axis += r;
            std::vector<int64_t> axes;
            for (int64_t i = axis; i < r; ++i) axes.push_back(i);
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"axes", ints(axes)}, {"gamma", ref(input(1))}, {"epsilon", floatScalar(attrFloat("epsilon", 1e-5f))}};
            if (hasInput(2)) args.push_back({"beta", ref(input(2))});
            emit(body, "layer_norm", {out0(DType::fp32)}, std::move(args));
        }
        else if (op == "DFT") {
            std::vector<NamedArg> args{{"x", ref(input(0))}, {"inverse", boolScalar(attrInt("inverse", 0) != 0)},
                                       {"onesided", boolScalar(attrInt("onesided", 0) != 0)}};
            if (opset_ >= 20) nodeError("the form of opset 20 (axis as an input) is not supported");
            if (hasInput(1)) args.push_back({"dft_length", ref(input(1))});
            args.push_back({"axis", intScalar(attrInt("axis", 1))});
            emit(body, "onnx_dft", {out0(DType::fp32)}, std::move(args));
        }
        else if (op == "STFT") {
            std::vector<NamedArg> args{{"signal", ref(input(0))}, {"frame_step", ref(input(1))}, {"onesided", boolScalar(attrInt("onesided", 1) != 0)}};
            if (hasInput(2)) args.push_back({"window", ref(input(2))});
            if (hasInput(3)) args.push_back({"frame_length", ref(input(3))});
            emit(body, "onnx_stft", {out0(DType::fp32)}, std::move(args));
        }
        else if (op == "HannWindow" || op == "MelWeightMatrix") {
            if (fromOnnxType(int32_t(attrInt("output_datatype", onnx::TensorProto::FLOAT))) != DType::fp32) nodeError("only float outputs are supported");
            if (op == "HannWindow") {
                emit(body, "onnx_hann_window", {out0(DType::fp32)}, {{"size", ref(input(0))}, {"periodic", boolScalar(attrInt("periodic", 1) != 0)}});
            } else {
                emit(body, "onnx_mel_weight_matrix", {out0(DType::fp32)},
                     {{"num_mel_bins", ref(input(0))}, {"dft_length", ref(input(1))}, {"sample_rate", ref(input(2))},
                      {"lower_edge_hertz", ref(input(3))}, {"upper_edge_hertz", ref(input(4))}});
            }
        }
        else if (op == "LSTM") lstm(body);
        else if (op == "GRU") gru(body);
        else if (op == "If") {
            const onnx::GraphProto* thenG = nullptr;
            const onnx::GraphProto* elseG = nullptr;
            for (const auto& a : node.attribute()) {
                if (a.name() == "then_branch") thenG = &a.g();
                if (a.name() == "else_branch") elseG = &a.g();
            }
            if (!thenG || !elseG) nodeError("both branches are required");
            Statement s;
            s.op = "cond";
            for (const auto& o : node.output()) s.outputs.push_back({tensorSpec(typeOf(o)), o});
            s.args.push_back({"pred", ref(input(0))});
            for (const auto* g : {thenG, elseG}) {
                if (g->output_size() != node.output_size()) nodeError("a branch returns " + std::to_string(g->output_size()) + " values");
                Block b;
                std::set<std::string> inner = defined;
                const onnx::NodeProto* saved = node_;
                translateGraph(*g, b.body, inner);
                node_ = saved;
                for (const auto& o : g->output()) b.outputs.push_back(o.name());
                s.blocks.push_back(std::move(b));
            }
            body.push_back(std::move(s));
        }
        else {
            fail(MLErrorCode::unsupportedOperation, "ONNX model: op " + op + " is not supported");
        }
    }
};

void collectOps(const onnx::GraphProto& g, int64_t opset, std::set<std::string>& missing) {
    for (const auto& n : g.node()) {
        if (!n.domain().empty() && n.domain() != "ai.onnx") {
            fail(MLErrorCode::unsupportedFormat, "ONNX model: node '" + n.name() + "' (" + n.op_type() + ") is of the custom domain '" + n.domain() + "'");
        }
        auto it = supportedOps().find(n.op_type());
        if (it == supportedOps().end() || opset < it->second) missing.insert(n.op_type() + " (opset " + std::to_string(opset) + ")");
        for (const auto& a : n.attribute()) {
            if (a.has_g()) collectOps(a.g(), opset, missing);
            for (const auto& sg : a.graphs()) collectOps(sg, opset, missing);
        }
    }
}

void collectInfos(const onnx::GraphProto& g, std::map<std::string, ValueInfo>& infos) {
    auto note = [&](const onnx::ValueInfoProto& v) {
        if (!v.type().has_tensor_type()) return;
        const auto& tt = v.type().tensor_type();
        ValueInfo info;
        DType d = fromOnnxType(tt.elem_type());
        info.dtype = d == DType::invalid ? DType::fp32 : d;
        if (tt.has_shape()) info.rank = tt.shape().dim_size();
        infos[v.name()] = info;
    };
    for (const auto& v : g.input()) note(v);
    for (const auto& v : g.value_info()) note(v);
    for (const auto& v : g.output()) note(v);
    for (const auto& n : g.node())
        for (const auto& a : n.attribute())
            if (a.has_g()) collectInfos(a.g(), infos);
}

// The inference gives an If whose branches differ in rank an empty shape, read as rank 0, and carries that
// on; the ranks of If outputs and of everything computed from them are left to the translator.
void forgetRanksAfterIf(const onnx::GraphProto& g, std::map<std::string, ValueInfo>& infos, std::set<std::string>& tainted) {
    for (const auto& n : g.node()) {
        bool fromIf = n.op_type() == "If";
        for (const auto& in : n.input()) fromIf = fromIf || tainted.count(in) > 0;
        for (const auto& a : n.attribute())
            if (a.has_g()) forgetRanksAfterIf(a.g(), infos, tainted);
        if (!fromIf) continue;
        for (const auto& o : n.output()) {
            tainted.insert(o);
            if (infos.count(o)) infos[o].rank = -1;
        }
    }
}

}  // namespace

std::shared_ptr<OnnxSession> OnnxSession::loadFromBytes(std::shared_ptr<OnnxEnvironment> environment, const void* data, size_t size,
                                                        const OnnxSessionOptions& options) {
    if (!environment) environment = OnnxEnvironment::shared();
    if (size > kMaxFileBytes) fail(MLErrorCode::unsupportedFormat, "ONNX model is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    onnx::ModelProto model;
    if (size > size_t(INT_MAX) || !model.ParseFromArray(data, int(size))) {
        fail(MLErrorCode::unsupportedFormat, "ONNX model could not be read (truncated or not a model file)");
    }
    if (!model.has_graph()) fail(MLErrorCode::unsupportedFormat, "ONNX model has no graph");
    int64_t opset = -1;
    for (const auto& o : model.opset_import())
        if (o.domain().empty() || o.domain() == "ai.onnx") opset = o.version();
    if (opset < 0) fail(MLErrorCode::unsupportedFormat, "ONNX model imports no opset of the default domain");

    const onnx::GraphProto& graph = model.graph();
    std::set<std::string> missing;
    collectOps(graph, opset, missing);
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        fail(MLErrorCode::unsupportedOperation, "ONNX model uses ops this runtime lacks: " + list);
    }
    // Types and ranks of intermediate values; a model the inference cannot follow still loads when
    // nothing needs them.
    // Declared output shapes are not needed and may disagree with what inference finds (which stops it);
    // whatever was inferred before an error is kept.
    onnx::ModelProto inferred = model;
    for (auto& o : *inferred.mutable_graph()->mutable_output()) {
        if (o.type().has_tensor_type()) o.mutable_type()->mutable_tensor_type()->clear_shape();
    }
    try {
        // No data propagation: in libonnx 1.12 it crashes on an If whose branches differ in rank.
        onnx::shape_inference::InferShapes(inferred, onnx::OpSchemaRegistry::Instance(), onnx::ShapeInferenceOptions(false, 0, false));
    } catch (const std::exception&) {
    }
    std::map<std::string, ValueInfo> infos;
    collectInfos(inferred.graph(), infos);
    std::set<std::string> afterIf;
    forgetRanksAfterIf(graph, infos, afterIf);

    Function f;
    f.name = "main";
    std::set<std::string> initializers;
    for (const auto& init : graph.initializer()) initializers.insert(init.name());
    std::set<std::string> defined;
    for (const auto& in : graph.input()) {
        if (initializers.count(in.name())) continue;
        if (!in.type().has_tensor_type()) bad("input '" + in.name() + "' is not a tensor");
        const auto& tt = in.type().tensor_type();
        Param p;
        p.name = in.name();
        p.type.dtype = fromOnnxType(tt.elem_type());
        if (p.type.dtype == DType::invalid) fail(MLErrorCode::unsupportedFormat, "ONNX model input '" + in.name() + "' has an unsupported element type");
        if (!tt.has_shape()) bad("input '" + in.name() + "' has no shape");
        if (tt.shape().dim_size() > kMaxRank) bad("input '" + in.name() + "' has too many dimensions");
        for (const auto& d : tt.shape().dim()) p.type.dims.push_back(d.has_dim_value() && d.dim_value() > 0 ? d.dim_value() : -1);
        f.params.push_back(p);
        defined.insert(p.name);
        infos[p.name] = ValueInfo{p.type.dtype, tt.shape().dim_size()};
    }
    auto session = std::make_shared<OnnxSession>();
    try {
        Translator tr(opset, infos);
        tr.translateGraph(graph, f.body, defined);
        for (const auto& o : graph.output()) f.outputs.push_back(o.name());
        session->fn_ = CompiledFunction::compile(f, std::filesystem::path());
    } catch (const MLModelError&) {
        throw;
    } catch (const std::exception& e) {
        bad(e.what());
    }
    session->environment_ = std::move(environment);
    session->options_ = options;
    session->opset_ = opset;
    return session;
}

std::shared_ptr<OnnxSession> OnnxSession::load(std::shared_ptr<OnnxEnvironment> environment, const std::filesystem::path& path,
                                               const OnnxSessionOptions& options) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(MLErrorCode::fileNotFound, "ONNX model not found: " + path.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(MLErrorCode::fileNotFound, "ONNX model is not a readable file: " + path.string());
    }
    size_t size = size_t(st.st_size);
    if (uintmax_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        fail(MLErrorCode::unsupportedFormat, "ONNX model is larger than " + std::to_string(kMaxFileBytes) + " bytes: " + path.string());
    }
    if (size == 0) {
        ::close(fd);
        fail(MLErrorCode::unsupportedFormat, "ONNX model is empty: " + path.string());
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) fail(MLErrorCode::fileNotFound, "ONNX model could not be mapped: " + path.string());
    try {
        auto s = loadFromBytes(std::move(environment), map, size, options);
        ::munmap(map, size);
        return s;
    } catch (...) {
        ::munmap(map, size);
        throw;
    }
}

std::vector<std::string> OnnxSession::inputNames() const {
    std::vector<std::string> out;
    for (const auto& i : fn_->inputs) out.push_back(i.name);
    return out;
}

std::vector<std::string> OnnxSession::outputNames() const {
    std::vector<std::string> out;
    for (const auto& o : fn_->outputs) out.push_back(o.name);
    return out;
}

std::optional<OnnxTensor> OnnxSession::run(const std::vector<std::pair<std::string, OnnxTensor>>& inputs, const std::string& outputName) const {
    const CompiledFunction::Output* wanted = nullptr;
    for (const auto& o : fn_->outputs)
        if (o.name == outputName) wanted = &o;
    if (!wanted) return std::nullopt;
    std::vector<Tensor> slots(size_t(fn_->numSlots));
    for (const auto& in : fn_->inputs) {
        const OnnxTensor* given = nullptr;
        for (const auto& [n, t] : inputs)
            if (n == in.name) given = &t;
        if (!given) fail(MLErrorCode::missingInput, "ONNX model input '" + in.name + "' was not given");
        if (given->shape.size() != in.dims.size()) {
            fail(MLErrorCode::shapeMismatch, "ONNX model input '" + in.name + "' needs rank " + std::to_string(in.dims.size()));
        }
        Shape s;
        for (size_t k = 0; k < in.dims.size(); ++k) {
            int64_t d = given->shape[k];
            if (d < 0 || (in.dims[k] >= 0 && in.dims[k] != d)) {
                fail(MLErrorCode::shapeMismatch, "ONNX model input '" + in.name + "' has dimension " + std::to_string(k) + " of " +
                                                     std::to_string(d) + ", the model takes " + std::to_string(in.dims[k]));
            }
            s.push(d);
        }
        if (checkedCount(s) != int64_t(given->values.size())) {
            fail(MLErrorCode::shapeMismatch, "ONNX model input '" + in.name + "' holds " + std::to_string(given->values.size()) +
                                                 " values for the shape " + s.str());
        }
        Tensor t = Tensor::alloc(in.dtype, s);
        if (t.isFloat()) {
            if (!given->values.empty()) std::memcpy(t.f(), given->values.data(), given->values.size() * sizeof(float));
        } else {
            // Integer inputs (a sample rate, flags) are given as whole floats.
            for (size_t k = 0; k < given->values.size(); ++k) t.i()[k] = int32_t(std::lround(given->values[k]));
        }
        slots[size_t(in.slot)] = std::move(t);
    }
    detail::CallingThreadOnlyScope oneThread(options_.intraOpThreads == 1);
    fn_->run(slots, nullptr);
    const Tensor& r = fn_->slotValue(slots, wanted->slot);
    if (!r.present) fail(MLErrorCode::runtime, "ONNX model did not compute '" + outputName + "'");
    OnnxTensor out;
    out.shape = r.shape.vec();
    out.values.resize(size_t(r.count()));
    for (int64_t k = 0; k < r.count(); ++k) out.values[size_t(k)] = r.getF(k);
    return out;
}

}  // namespace quill::ml
