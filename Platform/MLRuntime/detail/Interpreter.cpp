#include "Platform/MLRuntime/detail/Interpreter.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "Platform/MLRuntime/Float16.hpp"
#include "Platform/MLRuntime/detail/Compute.hpp"

namespace quill::ml::detail {

// ---- registry ----

const OpRegistry& OpRegistry::instance() {
    static const OpRegistry registry = [] {
        OpRegistry r;
        registerElementwiseOps(r);
        registerTensorOps(r);
        registerNeuralOps(r);
        registerConstexprOps(r);
        registerResizeOps(r);
        registerControlFlowOps(r);
        registerOnnxOps(r);
        return r;
    }();
    return registry;
}

const OpSchema* OpRegistry::find(const std::string& name) const {
    auto it = ops_.find(name);
    return it == ops_.end() ? nullptr : &it->second;
}

std::vector<std::string> OpRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& kv : ops_) out.push_back(kv.first);
    return out;
}

void OpRegistry::add(std::string name, std::vector<std::string> args, Kernel kernel, bool foldable, BlockCheck checkBlocks) {
    OpSchema s;
    s.name = name;
    s.args = std::move(args);
    s.kernel = kernel;
    s.foldable = foldable;
    s.checkBlocks = checkBlocks;
    ops_[std::move(name)] = std::move(s);
}

// ---- op context ----

bool isConstexprOp(const std::string& op) { return op.rfind("constexpr_", 0) == 0; }

void OpCtx::error(const std::string& message) const {
    // A malformed weight expression is a fault of the model file, found while loading.
    fail(folding && isConstexprOp(ins.op->name) ? MLErrorCode::malformedProgram : MLErrorCode::runtime, "op " + ins.op->name + " ('" + ins.name + "', model.mil line " + std::to_string(ins.line) +
                                   "): " + message);
}

const Tensor& OpCtx::req(int k) const {
    const Tensor* t = arg(k);
    if (!t) error("missing argument '" + ins.op->args[size_t(k)] + "'");
    return *t;
}

const Tensor& OpCtx::blockOutput(size_t k, size_t j) const {
    const Tensor& t = fn.slotValue(slots, ins.blocks[k].outputs[j]);
    if (!t.present) error("block " + std::to_string(k) + " did not produce its output " + std::to_string(j));
    return t;
}

std::vector<const Tensor*> OpCtx::tuple(int k) const {
    std::vector<const Tensor*> out;
    const ArgBinding& b = ins.args[size_t(k)];
    if (b.tuple >= 0) {
        for (int s : ins.tuples[size_t(b.tuple)]) out.push_back(&fn.slotValue(slots, s));
    } else if (b.slot != kAbsent) {
        out.push_back(&fn.slotValue(slots, b.slot));
    }
    for (const Tensor* t : out)
        if (!t->present) error("argument '" + ins.op->args[size_t(k)] + "' refers to a value that was not produced");
    return out;
}

Tensor& OpCtx::alloc(int j, const Shape& s) {
    Tensor& t = slots[size_t(ins.outs[size_t(j)])];
    t = Tensor::alloc(ins.outTypes[size_t(j)], s);
    return t;
}

Tensor& OpCtx::allocF(int j, const Shape& s) {
    if (!isFloatType(ins.outTypes[size_t(j)])) {
        error(std::string("result is declared ") + dtypeName(ins.outTypes[size_t(j)]) + ", but this op produces floating point values");
    }
    return alloc(j, s);
}

Tensor& OpCtx::zeros(int j, const Shape& s) {
    Tensor& t = slots[size_t(ins.outs[size_t(j)])];
    t = Tensor::zeros(ins.outTypes[size_t(j)], s);
    return t;
}

void OpCtx::set(int j, Tensor t) {
    DType declared = ins.outTypes[size_t(j)];
    if (t.isString() || isFloatType(declared) == t.isFloat()) {
        if (!t.isString()) t.dtype = declared;
        slots[size_t(ins.outs[size_t(j)])] = std::move(t);
        return;
    }
    // Storage kinds differ (float vs integer): convert.
    Tensor r = Tensor::alloc(declared, t.shape);
    int64_t n = t.count();
    if (r.isFloat()) {
        for (int64_t k = 0; k < n; ++k) r.f()[k] = float(t.i()[k]);
    } else {
        for (int64_t k = 0; k < n; ++k) r.i()[k] = int32_t(t.f()[k]);
    }
    slots[size_t(ins.outs[size_t(j)])] = std::move(r);
}

int64_t OpCtx::intArg(int k, int64_t fallback) const {
    const Tensor* t = arg(k);
    if (!t) return fallback;
    if (t->isString() || t->count() < 1) error("argument '" + ins.op->args[size_t(k)] + "' must be a number");
    return t->getI(0);
}

float OpCtx::floatArg(int k, float fallback) const {
    const Tensor* t = arg(k);
    if (!t) return fallback;
    if (t->isString() || t->count() < 1) error("argument '" + ins.op->args[size_t(k)] + "' must be a number");
    return t->getF(0);
}

bool OpCtx::boolArg(int k, bool fallback) const {
    const Tensor* t = arg(k);
    if (!t) return fallback;
    if (t->isString() || t->count() < 1) error("argument '" + ins.op->args[size_t(k)] + "' must be a boolean");
    return t->getF(0) != 0;
}

std::string OpCtx::stringArg(int k, const std::string& fallback) const {
    const Tensor* t = arg(k);
    if (!t) return fallback;
    if (!t->isString()) error("argument '" + ins.op->args[size_t(k)] + "' must be a string");
    return t->str;
}

std::vector<int64_t> OpCtx::intsArg(int k) const {
    std::vector<int64_t> out;
    const Tensor* t = arg(k);
    if (!t) return out;
    if (t->isString()) error("argument '" + ins.op->args[size_t(k)] + "' must be integers");
    out.resize(size_t(t->count()));
    for (int64_t q = 0; q < t->count(); ++q) out[size_t(q)] = t->getI(q);
    return out;
}

int OpCtx::axisArg(int k, int rank, int64_t fallback) const {
    int64_t a = intArg(k, fallback);
    int64_t r = std::max(rank, 1);
    if (a < -r || a >= r) error("axis " + std::to_string(a) + " is out of range for rank " + std::to_string(rank));
    return int(a < 0 ? a + r : a);
}

// ---- literals ----

namespace {

void flatten(const Payload& p, std::vector<const Payload*>& out) {
    if (p.kind == Payload::Kind::list || p.kind == Payload::Kind::tuple) {
        for (const auto& it : p.items) flatten(it, out);
    } else {
        out.push_back(&p);
    }
}

float fp8ToFloat(uint8_t v, bool e4m3) {
    int sign = v >> 7;
    int expBits = e4m3 ? 4 : 5;
    int mantBits = 7 - expBits;
    int bias = e4m3 ? 7 : 15;
    int e = (v >> mantBits) & ((1 << expBits) - 1);
    int m = v & ((1 << mantBits) - 1);
    float r;
    if (e4m3 && e == 15 && m == 7) return NAN;
    if (!e4m3 && e == 31) return m ? NAN : (sign ? -INFINITY : INFINITY);
    if (e == 0) r = std::ldexp(float(m), 1 - bias - mantBits);
    else r = std::ldexp(float(m + (1 << mantBits)), e - bias - mantBits);
    return sign ? -r : r;
}

std::filesystem::path resolveBlobPath(const std::string& text, const std::filesystem::path& folder) {
    const std::string prefix = "@model_path/";
    if (text.rfind(prefix, 0) != 0) fail(MLErrorCode::malformedProgram, "BLOBFILE path '" + text + "' does not start with @model_path/");
    std::filesystem::path rel = std::filesystem::path(text.substr(prefix.size())).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") {
        fail(MLErrorCode::malformedProgram, "BLOBFILE path '" + text + "' leaves the model folder");
    }
    return folder / rel;
}

}  // namespace

Tensor literalToTensor(const TypedLiteral& lit, const std::filesystem::path& folder,
                       std::map<std::string, std::shared_ptr<BlobFile>>& blobs) {
    const TypeSpec& ty = lit.type;
    if (ty.kind != TypeSpec::Kind::tensor) fail(MLErrorCode::malformedProgram, "unsupported literal of type " + ty.str());
    Shape shape;
    for (size_t i = 0; i < ty.dims.size(); ++i) {
        if (ty.dims[i] < 0) fail(MLErrorCode::malformedProgram, "constant of flexible type " + ty.str());
        shape.push(ty.dims[i]);
    }
    checkedCount(shape);
    const Payload& p = lit.value;
    if (ty.dtype == DType::string) {
        if (p.kind != Payload::Kind::string) fail(MLErrorCode::malformedProgram, "string constant without a string value");
        return Tensor::makeString(p.text);
    }
    DType storageType = ty.dtype;
    bool isF = isFloatType(ty.dtype);
    int64_t n = shape.count();
    if (p.kind == Payload::Kind::tensor) {
        // Shares the importer's buffer; its storage kind must be the declared one.
        if (!p.tensor || p.tensor->shape != shape || p.tensor->isFloat() != isF) {
            fail(MLErrorCode::malformedProgram, "in-memory constant does not match its type " + ty.str());
        }
        Tensor t = *p.tensor;
        t.dtype = ty.dtype;
        return t;
    }
    if (p.kind == Payload::Kind::blob) {
        std::filesystem::path path = resolveBlobPath(p.text, folder);
        auto& bf = blobs[path.string()];
        if (!bf) bf = BlobFile::open(path);
        uint64_t bytes = (uint64_t(n) * uint64_t(bitWidth(ty.dtype)) + 7) / 8;
        BlobFile::Blob b = bf->blobAt(p.offset, ty.dtype, bytes);
        if (ty.dtype == DType::fp32 && (reinterpret_cast<uintptr_t>(b.data) % 4) == 0) {
            // Zero copy: the constant points into the mapped file.
            Tensor t;
            t.dtype = DType::fp32;
            t.shape = shape;
            t.present = true;
            t.ptr = const_cast<uint8_t*>(b.data);
            t.mem = std::shared_ptr<void>(bf, t.ptr);
            return t;
        }
        Tensor t = Tensor::alloc(storageType, shape);
        const uint8_t* d = b.data;
        auto rd16 = [&](int64_t k) { uint16_t v; std::memcpy(&v, d + 2 * k, 2); return v; };
        auto rd32 = [&](int64_t k) { uint32_t v; std::memcpy(&v, d + 4 * k, 4); return v; };
        switch (ty.dtype) {
        case DType::fp16: for (int64_t k = 0; k < n; ++k) t.f()[k] = halfToFloat(rd16(k)); break;
        case DType::bf16: for (int64_t k = 0; k < n; ++k) t.f()[k] = bf16ToFloat(rd16(k)); break;
        case DType::fp32: for (int64_t k = 0; k < n; ++k) { uint32_t v = rd32(k); std::memcpy(t.f() + k, &v, 4); } break;
        case DType::fp8e4m3: for (int64_t k = 0; k < n; ++k) t.f()[k] = fp8ToFloat(d[k], true); break;
        case DType::fp8e5m2: for (int64_t k = 0; k < n; ++k) t.f()[k] = fp8ToFloat(d[k], false); break;
        case DType::int8: for (int64_t k = 0; k < n; ++k) t.i()[k] = int8_t(d[k]); break;
        case DType::uint8:
        case DType::boolean: for (int64_t k = 0; k < n; ++k) t.i()[k] = d[k]; break;
        case DType::int16: for (int64_t k = 0; k < n; ++k) t.i()[k] = int16_t(rd16(k)); break;
        case DType::uint16: for (int64_t k = 0; k < n; ++k) t.i()[k] = rd16(k); break;
        case DType::int32:
        case DType::uint32: for (int64_t k = 0; k < n; ++k) t.i()[k] = int32_t(rd32(k)); break;
        default:
            if (isSubByte(ty.dtype)) {
                int bits = bitWidth(ty.dtype);
                for (int64_t k = 0; k < n; ++k) {
                    uint64_t bit = uint64_t(k) * uint64_t(bits);
                    uint32_t v = 0;
                    for (int q = 0; q < bits; ++q) {
                        uint64_t pos = bit + uint64_t(q);
                        v |= uint32_t((d[pos >> 3] >> (pos & 7)) & 1u) << q;
                    }
                    int32_t sv = int32_t(v);
                    if (ty.dtype == DType::int4 && (v & 8u)) sv -= 16;
                    t.i()[k] = sv;
                }
            } else {
                fail(MLErrorCode::invalidWeights, std::string("weights of type ") + dtypeName(ty.dtype) + " are not supported");
            }
        }
        return t;
    }
    std::vector<const Payload*> flat;
    flatten(p, flat);
    if (int64_t(flat.size()) != n) {
        fail(MLErrorCode::malformedProgram, "constant of type " + ty.str() + " holds " + std::to_string(flat.size()) + " values");
    }
    Tensor t = Tensor::alloc(storageType, shape);
    for (int64_t k = 0; k < n; ++k) {
        const Payload* v = flat[size_t(k)];
        if (v->kind != Payload::Kind::number && v->kind != Payload::Kind::boolean) {
            fail(MLErrorCode::malformedProgram, "constant of type " + ty.str() + " holds a non-numeric value");
        }
        if (isF) {
            t.f()[k] = ty.dtype == DType::fp16 ? roundToHalf(float(v->number)) : float(v->number);
        } else {
            t.i()[k] = int32_t(std::llround(v->number));
        }
    }
    return t;
}

// ---- compile ----

namespace {
// A decompressed weight must have the shape the program declares for it.
void checkDeclaredShape(OpCtx& c, const TypeSpec& declared, const Shape& got, const std::string& name) {
    if (declared.kind != TypeSpec::Kind::tensor || declared.unknownRank) return;
    bool same = int(declared.dims.size()) == got.rank;
    for (int i = 0; same && i < got.rank; ++i) same = declared.dims[size_t(i)] < 0 || declared.dims[size_t(i)] == got[i];
    if (!same) c.error("operands give '" + name + "' the shape " + got.str() + ", but the program declares " + declared.str());
}

DType specType(const TypeSpec& t) { return t.kind == TypeSpec::Kind::tensor || t.kind == TypeSpec::Kind::state ? t.dtype : DType::fp32; }
}  // namespace

namespace {

// Folds an activation into the linear op before it when the activation is the product's only reader:
// one pass over the output instead of two.
void fuseActivations(std::vector<Instr>& code, const std::set<int>& outputSlots, int numSlots) {
    std::vector<int> uses(static_cast<size_t>(numSlots), 0);
    std::function<void(const Instr&)> count = [&](const Instr& ins) {
        for (const auto& b : ins.args)
            if (b.slot >= 0) ++uses[size_t(b.slot)];
        for (const auto& t : ins.tuples)
            for (int sl : t)
                if (sl >= 0) ++uses[size_t(sl)];
        for (const auto& blk : ins.blocks) {
            for (int sl : blk.outputs)
                if (sl >= 0) ++uses[size_t(sl)];
            for (const auto& inner : blk.code) count(inner);
        }
    };
    for (const auto& ins : code) count(ins);
    static const std::map<std::string, int> activations = {{"relu", 1}, {"silu", 2}, {"sigmoid", 3}, {"tanh", 4}};
    std::vector<Instr> out;
    out.reserve(code.size());
    for (size_t i = 0; i < code.size(); ++i) {
        Instr& ins = code[i];
        if (ins.op->name == "linear" && i + 1 < code.size() && ins.outs.size() == 1 && isFloatType(ins.outTypes[0])) {
            const Instr& next = code[i + 1];
            auto act = activations.find(next.op->name);
            const int slot = ins.outs[0];
            if (act != activations.end() && !next.args.empty() && next.args[0].slot == slot && uses[size_t(slot)] == 1 &&
                !outputSlots.count(slot) && next.outs.size() == 1 && isFloatType(next.outTypes[0])) {
                ins.fusedActivation = act->second;
                ins.outs = next.outs;
                ins.outTypes = next.outTypes;
                out.push_back(std::move(ins));
                ++i;
                continue;
            }
        }
        out.push_back(std::move(ins));
    }
    code = std::move(out);
}

// A linear op whose constant weight nothing else reads (no other op, block or output) may drop the plain
// weight once it is packed: the packed copy is all it needs from then on.
void markReleasableWeights(CompiledFunction& fn) {
    std::vector<int> uses(fn.consts.size(), 0);
    auto use = [&](int slot) {
        if (slot < 0 && slot != kAbsent) ++uses[size_t(-slot - 1)];
    };
    std::function<void(const Instr&)> count = [&](const Instr& ins) {
        for (const auto& b : ins.args) use(b.slot);
        for (const auto& t : ins.tuples)
            for (int sl : t) use(sl);
        for (const auto& blk : ins.blocks) {
            for (int sl : blk.outputs) use(sl);
            for (const auto& inner : blk.code) count(inner);
        }
    };
    for (const auto& ins : fn.code) count(ins);
    for (const auto& o : fn.outputs) {
        use(o.slot);
        use(o.slot);  // an output is never released
    }
    std::function<void(std::vector<Instr>&)> mark = [&](std::vector<Instr>& code) {
        for (auto& ins : code) {
            if (ins.cache && ins.args.size() > 1 && ins.args[1].slot < 0 && ins.args[1].slot != kAbsent &&
                uses[size_t(-ins.args[1].slot - 1)] == 1) {
                ins.releaseConst = -ins.args[1].slot - 1;
            }
            for (auto& blk : ins.blocks) mark(blk.code);
        }
    };
    mark(fn.code);
}

}  // namespace

std::shared_ptr<CompiledFunction> CompiledFunction::compile(const Function& f, const std::filesystem::path& folder) {
    auto fn = std::make_shared<CompiledFunction>();
    fn->name = f.name;
    fn->modelLabel = folder.filename().string();
    const OpRegistry& reg = OpRegistry::instance();
    std::map<std::string, int> names;
    std::map<std::string, DType> types;
    std::map<std::string, std::shared_ptr<BlobFile>> blobs;
    int nextSlot = 0;
    auto define = [&](const std::string& n, int slot, DType t, int line) {
        if (names.count(n)) fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(line) + ": value '" + n + "' is defined twice");
        names[n] = slot;
        types[n] = t;
    };
    for (const auto& p : f.params) {
        int slot = nextSlot++;
        if (p.type.kind == TypeSpec::Kind::state) {
            StateParam sp;
            sp.name = p.name;
            sp.slot = slot;
            sp.dtype = p.type.dtype;
            for (auto d : p.type.dims) {
                if (d < 0) fail(MLErrorCode::malformedProgram, "state '" + p.name + "' must have a fixed shape");
                sp.shape.push(d);
            }
            fn->states.push_back(sp);
        } else if (p.type.kind == TypeSpec::Kind::tensor) {
            Input in;
            in.name = p.name;
            in.slot = slot;
            in.dtype = p.type.dtype;
            in.dims = p.type.dims;
            if (p.type.unknownRank) fail(MLErrorCode::malformedProgram, "input '" + p.name + "' has no fixed rank");
            fn->inputs.push_back(in);
        } else {
            fail(MLErrorCode::malformedProgram, "input '" + p.name + "' has unsupported type " + p.type.str());
        }
        define(p.name, slot, p.type.dtype, f.line);
    }
    auto addConst = [&](Tensor t) {
        fn->consts.push_back(std::move(t));
        return -int(fn->consts.size());
    };
    auto resolve = [&](const ArgValue& v, const Statement& s) -> int {
        if (v.kind == ArgValue::Kind::ref) {
            auto it = names.find(v.ref);
            if (it == names.end()) {
                fail(MLErrorCode::malformedProgram,
                     "model.mil line " + std::to_string(s.line) + ": op " + s.op + " uses undefined value '" + v.ref + "'");
            }
            return it->second;
        }
        if (v.kind == ArgValue::Kind::literal) return addConst(literalToTensor(v.literal, folder, blobs));
        fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(s.line) + ": nested tuple in op " + s.op);
    };

    std::function<void(const std::vector<Statement>&, std::vector<Instr>&)> compileBody;
    // Nested blocks share the function's frame, so that they read outer values directly; their own
    // names are visible inside them only.
    auto compileBlock = [&](const Block& b, const Statement& s) {
        auto savedNames = names;
        auto savedTypes = types;
        CodeBlock cb;
        for (const auto& p : b.params) {
            int slot = nextSlot++;
            define(p.name, slot, p.typed ? specType(p.type) : DType::fp32, b.line);
            cb.params.push_back(slot);
        }
        compileBody(b.body, cb.code);
        for (const auto& o : b.outputs) {
            auto it = names.find(o);
            if (it == names.end()) {
                fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(b.line) + ": a block of " + s.op + " returns undefined value '" + o + "'");
            }
            cb.outputs.push_back(it->second);
        }
        names = std::move(savedNames);
        types = std::move(savedTypes);
        return cb;
    };
    compileBody = [&](const std::vector<Statement>& body, std::vector<Instr>& code) {
    for (const auto& s : body) {
        const OpSchema* schema = reg.find(s.op);
        if (!schema) {
            fail(MLErrorCode::unsupportedOperation, "unsupported op '" + s.op + "' (model.mil line " + std::to_string(s.line) +
                                                        ", value '" + (s.outputs.empty() ? "" : s.outputs[0].second) + "')");
        }
        fn->histogram[s.op]++;
        if (s.outputs.empty()) fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(s.line) + ": op without result");
        if (s.op == "const") {
            const ArgValue* val = s.attr("val");
            if (!val || val->kind != ArgValue::Kind::literal) {
                fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(s.line) + ": const without a value");
            }
            Tensor t = literalToTensor(val->literal, folder, blobs);
            if (!t.isString()) t.dtype = specType(s.outputs[0].first);
            define(s.outputs[0].second, addConst(std::move(t)), specType(s.outputs[0].first), s.line);
            continue;
        }
        Instr ins;
        ins.op = schema;
        if (schema->name == "linear") ins.cache = std::make_shared<OpCache>();
        ins.line = s.line;
        ins.name = s.outputs[0].second;
        ins.args.resize(schema->args.size());
        bool allConst = true;
        std::vector<bool> given(schema->args.size(), false);
        auto bind = [&](const NamedArg& a, size_t k) {
            if (given[k]) {
                fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(s.line) + ": op " + s.op + " ('" + ins.name +
                                                        "') is given operand '" + a.name + "' twice");
            }
            given[k] = true;
            try {
                if (a.value.kind == ArgValue::Kind::tuple) {
                    std::vector<int> slots;
                    for (const auto& e : a.value.tuple) {
                        int sl = resolve(e, s);
                        if (sl >= 0) allConst = false;
                        slots.push_back(sl);
                    }
                    ins.args[k].tuple = int(ins.tuples.size());
                    ins.tuples.push_back(std::move(slots));
                } else {
                    int sl = resolve(a.value, s);
                    if (sl >= 0) allConst = false;
                    ins.args[k].slot = sl;
                }
            } catch (const MLModelError& e) {
                if (a.value.kind == ArgValue::Kind::ref) throw;
                fail(e.code(), "op " + s.op + " ('" + ins.name + "', model.mil line " + std::to_string(s.line) + "), operand '" + a.name +
                                   "': " + e.what());
            }
        };
        auto slotOf = [&](const std::string& argName) {
            size_t k = 0;
            while (k < schema->args.size() && schema->args[k] != argName) ++k;
            return k;
        };
        for (const auto& a : s.args) {
            size_t k = slotOf(a.name);
            if (k == schema->args.size()) {
                fail(MLErrorCode::unsupportedOperation, "op " + s.op + " (model.mil line " + std::to_string(s.line) +
                                                            ") has unsupported argument '" + a.name + "'");
            }
            bind(a, k);
        }
        // The converter writes constant operands in the attribute list (every constexpr op, and some
        // others); an attribute named like an operand is that operand. Other attributes (name, ...) are
        // descriptive.
        for (const auto& a : s.attrs) {
            size_t k = slotOf(a.name);
            if (a.name != "name" && k < schema->args.size()) bind(a, k);
        }
        for (const auto& o : s.outputs) ins.outTypes.push_back(specType(o.first));
        for (const auto& b : s.blocks) ins.blocks.push_back(compileBlock(b, s));
        if (schema->checkBlocks) schema->checkBlocks(ins, s.outputs.size());
        else if (!s.blocks.empty()) fail(MLErrorCode::malformedProgram, "model.mil line " + std::to_string(s.line) + ": op " + s.op + " takes no blocks");
        if (schema->foldable && allConst) {
            // Constant inputs: evaluate once now (constexpr decompression, shape arithmetic on constants).
            std::vector<Tensor> tmp(s.outputs.size());
            for (size_t j = 0; j < s.outputs.size(); ++j) ins.outs.push_back(int(j));
            OpCtx ctx{*fn, ins, tmp, nullptr, true};
            bool weights = isConstexprOp(s.op);
            try {
                schema->kernel(ctx);
            } catch (const MLModelError&) {
                throw;
            } catch (const std::exception& e) {
                if (!weights) throw;
                ctx.error(e.what());
            }
            for (size_t j = 0; j < s.outputs.size(); ++j) {
                if (!tmp[j].present) fail(MLErrorCode::runtime, "op " + s.op + " produced no value for '" + s.outputs[j].second + "'");
                if (weights) {
                    checkDeclaredShape(ctx, s.outputs[j].first, tmp[j].shape, s.outputs[j].second);
                    // Decompressed into half-precision weights, as the program declares them.
                    if (ins.outTypes[j] == DType::fp16 && tmp[j].isFloat()) roundToHalfN(tmp[j].f(), size_t(tmp[j].count()));
                }
                define(s.outputs[j].second, addConst(std::move(tmp[j])), ins.outTypes[j], s.line);
            }
            continue;
        }
        if (isConstexprOp(s.op)) {
            fail(MLErrorCode::malformedProgram, "op " + s.op + " ('" + ins.name + "', model.mil line " + std::to_string(s.line) +
                                                    "): every operand must be a constant");
        }
        for (const auto& o : s.outputs) {
            int slot = nextSlot++;
            ins.outs.push_back(slot);
            define(o.second, slot, specType(o.first), s.line);
        }
        code.push_back(std::move(ins));
    }
    };
    compileBody(f.body, fn->code);
    fn->numSlots = nextSlot;
    std::set<int> outputSlots;
    for (const auto& o : f.outputs) {
        auto it = names.find(o);
        if (it == names.end()) fail(MLErrorCode::malformedProgram, "function " + f.name + " returns undefined value '" + o + "'");
        fn->outputs.push_back(Output{o, it->second, types[o]});
        if (it->second >= 0) outputSlots.insert(it->second);
    }
    fuseActivations(fn->code, outputSlots, nextSlot);
    markReleasableWeights(*fn);
    // Free each intermediate after its last reader.
    std::vector<int> lastUse(static_cast<size_t>(nextSlot), -1);
    // A slot used anywhere inside an instruction's blocks lives until that instruction is done.
    std::function<void(const Instr&, int)> markUses = [&](const Instr& ins, int i) {
        for (const auto& b : ins.args)
            if (b.slot >= 0) lastUse[size_t(b.slot)] = i;
        for (const auto& t : ins.tuples)
            for (int sl : t)
                if (sl >= 0) lastUse[size_t(sl)] = i;
        for (int o : ins.outs) lastUse[size_t(o)] = std::max(lastUse[size_t(o)], i);
        for (const auto& blk : ins.blocks) {
            for (int sl : blk.params) lastUse[size_t(sl)] = i;
            for (int sl : blk.outputs)
                if (sl >= 0) lastUse[size_t(sl)] = i;
            for (const auto& inner : blk.code) markUses(inner, i);
        }
    };
    for (size_t i = 0; i < fn->code.size(); ++i) markUses(fn->code[i], int(i));
    for (const auto& sp : fn->states) outputSlots.insert(sp.slot);
    // read_state -> slice_update -> coreml_update_state of one state, the read value used only there.
    for (size_t i = 0; i < fn->code.size(); ++i) {
        Instr& su = fn->code[i];
        if (su.op->name != "slice_update" || su.args.empty() || su.args[0].slot < 0) continue;
        int xSlot = su.args[0].slot;
        if (lastUse[size_t(xSlot)] != int(i) || outputSlots.count(xSlot)) continue;
        int stateSlot = kAbsent;
        for (size_t j = 0; j < i; ++j) {
            const Instr& rs = fn->code[j];
            if (rs.op->name == "read_state" && !rs.outs.empty() && rs.outs[0] == xSlot) stateSlot = rs.args[0].slot;
        }
        if (stateSlot == kAbsent) continue;
        bool written = false, readAgain = false;
        for (size_t j = i + 1; j < fn->code.size() && !written; ++j) {
            const Instr& u = fn->code[j];
            if ((u.op->name == "read_state" && u.args[0].slot == stateSlot) || !u.blocks.empty()) readAgain = true;
            if (u.op->name == "coreml_update_state" && u.args[0].slot == stateSlot && u.args.size() > 1 &&
                u.args[1].slot == su.outs[0]) {
                written = true;
            }
        }
        if (!written || readAgain) continue;
        for (size_t k = 0; k < fn->states.size(); ++k)
            if (fn->states[k].slot == stateSlot) su.inPlaceState = int(k);
    }
    for (int sl = 0; sl < nextSlot; ++sl) {
        if (lastUse[size_t(sl)] >= 0 && !outputSlots.count(sl)) fn->code[size_t(lastUse[size_t(sl)])].release.push_back(sl);
    }
    return fn;
}

void CompiledFunction::run(std::vector<Tensor>& slots, StateStore* state) const {
    PredictionScope scope(modelLabel);
    runCode(code, slots, state);
}

void CompiledFunction::runCode(const std::vector<Instr>& list, std::vector<Tensor>& slots, StateStore* state) const {
    for (const auto& ins : list) {
        OpCtx ctx{*this, ins, slots, state};
        try {
            if (profileOn()) {
                const auto t0 = std::chrono::steady_clock::now();
                ins.op->kernel(ctx);
                profileAdd(modelLabel, ins.op->name.c_str(), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            } else {
                ins.op->kernel(ctx);
            }
        } catch (const MLModelError&) {
            throw;
        } catch (const std::exception& e) {
            fail(MLErrorCode::runtime, "op " + ins.op->name + " ('" + ins.name + "'): " + e.what());
        }
        for (int r : ins.release) slots[size_t(r)] = Tensor();
    }
}

}  // namespace quill::ml::detail
