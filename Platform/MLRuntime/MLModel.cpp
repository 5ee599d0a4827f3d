#include "Platform/MLRuntime/MLModel.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Platform/MLRuntime/Float16.hpp"
#include "Platform/MLRuntime/detail/Interpreter.hpp"

namespace quill::ml {

using detail::CompiledFunction;
using detail::DType;
using detail::Shape;
using detail::Tensor;

// ---- description ----

std::string MLMultiArrayConstraint::checkShape(const std::vector<int64_t>& s) const {
    if (s.size() != shape.size()) {
        return "rank " + std::to_string(s.size()) + " where the model expects " + shapeToString(shape);
    }
    if (constraintType == MLMultiArrayShapeConstraintType::enumerated && !enumeratedShapes.empty()) {
        for (const auto& e : enumeratedShapes)
            if (e == s) return {};
        return "shape " + shapeToString(s) + " is not one of the model's enumerated shapes";
    }
    for (size_t i = 0; i < s.size(); ++i) {
        if (constraintType == MLMultiArrayShapeConstraintType::range && i < sizeRanges.size()) {
            const auto& r = sizeRanges[i];
            if (s[i] < r.lower || (r.upper >= 0 && s[i] > r.upper)) {
                return "dimension " + std::to_string(i) + " of shape " + shapeToString(s) + " is outside " +
                       std::to_string(r.lower) + "..." + (r.upper < 0 ? std::string("unbounded") : std::to_string(r.upper));
            }
        } else if (shape[i] >= 0 && shape[i] != s[i]) {
            return "shape " + shapeToString(s) + " where the model expects " + shapeToString(shape);
        }
    }
    return {};
}

namespace {
const MLFeatureDescription* findIn(const std::vector<MLFeatureDescription>& v, const std::string& name) {
    for (const auto& d : v)
        if (d.name == name) return &d;
    return nullptr;
}
}  // namespace

const MLFeatureDescription* MLModelDescription::input(const std::string& n) const { return findIn(inputs, n); }
const MLFeatureDescription* MLModelDescription::output(const std::string& n) const { return findIn(outputs, n); }
const MLFeatureDescription* MLModelDescription::state(const std::string& n) const { return findIn(states, n); }

namespace {

MLMultiArrayDataType arrayTypeOf(DType t) {
    switch (t) {
    case DType::fp16: return MLMultiArrayDataType::float16;
    case DType::fp64: return MLMultiArrayDataType::float64;
    default: return detail::isFloatType(t) ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::int32;
    }
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw MLModelError(MLErrorCode::fileNotFound, "cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// metadata.json stores most values as strings holding JSON; accept either.
nlohmann::json jsonField(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return nullptr;
    const auto& v = obj[key];
    if (v.is_string()) {
        auto parsed = nlohmann::json::parse(v.get<std::string>(), nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    return v;
}

std::string stringField(const nlohmann::json& obj, const char* key) {
    if (obj.is_object() && obj.contains(key) && obj[key].is_string()) return obj[key].get<std::string>();
    return {};
}

std::vector<int64_t> intList(const nlohmann::json& j) {
    std::vector<int64_t> out;
    if (!j.is_array()) return out;
    for (const auto& v : j)
        if (v.is_number()) out.push_back(v.get<int64_t>());
    return out;
}

void applySchema(std::vector<MLFeatureDescription>& features, const nlohmann::json& schema) {
    if (!schema.is_array()) return;
    for (const auto& entry : schema) {
        std::string name = stringField(entry, "name");
        MLFeatureDescription* f = nullptr;
        for (auto& d : features)
            if (d.name == name) f = &d;
        if (!f) continue;
        f->shortDescription = stringField(entry, "shortDescription");
        f->isOptional = stringField(entry, "isOptional") == "1";
        if (!f->multiArrayConstraint) continue;
        auto& c = *f->multiArrayConstraint;
        nlohmann::json ranges = jsonField(entry, "shapeRange");
        nlohmann::json enums = jsonField(entry, "enumeratedShapes");
        if (enums.is_array() && !enums.empty()) {
            c.constraintType = MLMultiArrayShapeConstraintType::enumerated;
            for (const auto& e : enums) {
                auto s = intList(e);
                if (s.size() == c.shape.size()) c.enumeratedShapes.push_back(s);
            }
        } else if (ranges.is_array() && ranges.size() == c.shape.size()) {
            c.constraintType = MLMultiArrayShapeConstraintType::range;
            for (const auto& r : ranges) {
                auto b = intList(r);
                MLSizeRange sr;
                if (b.size() == 2) {
                    sr.lower = b[0];
                    sr.upper = b[1];
                }
                c.sizeRanges.push_back(sr);
            }
        }
        auto s = intList(jsonField(entry, "shape"));
        if (s.size() == c.shape.size()) {
            // The default shape; keep -1 for dimensions the program leaves open unless constrained.
            for (size_t i = 0; i < s.size(); ++i)
                if (c.shape[i] < 0 && c.constraintType == MLMultiArrayShapeConstraintType::unspecified) c.shape[i] = -1;
        }
    }
}

MLFeatureDescription describe(const std::string& name, DType t, const std::vector<int64_t>& dims) {
    MLFeatureDescription d;
    d.name = name;
    d.type = MLFeatureType::multiArray;
    MLMultiArrayConstraint c;
    c.shape = dims;
    c.dataType = arrayTypeOf(t);
    d.multiArrayConstraint = c;
    return d;
}

}  // namespace

// ---- state ----

namespace detail {
// (StateStore is defined in the interpreter header.)
}

MLState::~MLState() = default;

std::vector<std::string> MLState::names() const {
    std::vector<std::string> out;
    for (const auto& s : function_->states) out.push_back(s.name);
    return out;
}

namespace {
int findState(const CompiledFunction& fn, const std::string& name) {
    for (size_t k = 0; k < fn.states.size(); ++k)
        if (fn.states[k].name == name) return int(k);
    throw MLModelError(MLErrorCode::invalidState, "the model has no state named '" + name + "'");
}

// Inside withMultiArray the state's lock is held by this thread: any other use from there would deadlock.
void refuseReentry(const std::atomic<std::thread::id>& accessor) {
    if (accessor.load() == std::this_thread::get_id()) {
        throw MLModelError(MLErrorCode::invalidState, "the state is open for in-place access");
    }
}

bool sameStateDeclarations(const CompiledFunction& a, const CompiledFunction& b) {
    if (a.states.size() != b.states.size()) return false;
    for (size_t k = 0; k < a.states.size(); ++k) {
        const auto& x = a.states[k];
        const auto& y = b.states[k];
        if (x.name != y.name || x.dtype != y.dtype || x.shape != y.shape) return false;
    }
    return true;
}

std::string folderKey(const std::filesystem::path& folder) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(folder, ec);
    return (ec ? folder : canonical).string();
}

MLMultiArrayPtr tensorToArray(const Tensor& t, DType declared) {
    auto a = std::make_shared<MLMultiArray>(t.shape.vec(), arrayTypeOf(declared));
    if (t.isFloat()) a->writeFloats(t.f());
    else a->writeInt32(t.i());
    return a;
}
}  // namespace

MLMultiArrayPtr MLState::read(const std::string& name) const {
    refuseReentry(accessor_);
    std::lock_guard<std::mutex> lock(mutex_);
    int k = findState(*function_, name);
    return tensorToArray(store_->tensors[size_t(k)], function_->states[size_t(k)].dtype);
}

void MLState::write(const std::string& name, const MLMultiArray& value) {
    refuseReentry(accessor_);
    std::lock_guard<std::mutex> lock(mutex_);
    int k = findState(*function_, name);
    const auto& sp = function_->states[size_t(k)];
    if (value.shape() != sp.shape.vec()) {
        throw MLModelError(MLErrorCode::shapeMismatch, "state '" + name + "' has shape " + sp.shape.str() + ", not " +
                                                           shapeToString(value.shape()));
    }
    Tensor t = Tensor::alloc(sp.dtype, sp.shape);
    if (t.isFloat()) value.readFloats(t.f());
    else value.readInt32(t.i());
    // A half-precision state holds half-precision values, whatever the array handed in.
    if (sp.dtype == detail::DType::fp16) roundToHalfN(t.f(), size_t(t.count()));
    store_->tensors[size_t(k)] = std::move(t);
}

void MLState::reset() {
    refuseReentry(accessor_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t k = 0; k < function_->states.size(); ++k) {
        store_->tensors[k] = Tensor::zeros(function_->states[k].dtype, function_->states[k].shape);
    }
}

std::shared_ptr<MLState> MLState::copy() const {
    refuseReentry(accessor_);
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = std::shared_ptr<MLState>(new MLState());
    s->function_ = function_;
    s->folder_ = folder_;
    // Tensors are never written in place, so sharing them is a copy-on-write copy.
    s->store_ = std::make_unique<detail::StateStore>(*store_);
    return s;
}

void MLState::withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body) {
    refuseReentry(accessor_);
    if (predicting_.load()) throw MLModelError(MLErrorCode::invalidState, "the state is held by a running prediction");
    std::lock_guard<std::mutex> lock(mutex_);
    int k = findState(*function_, name);
    const auto& sp = function_->states[size_t(k)];
    Tensor& t = store_->tensors[size_t(k)];
    // Copies made by copy() share buffers until one side writes: take a private buffer first.
    if (t.mem.use_count() > 1) {
        Tensor own = Tensor::alloc(t.dtype, t.shape);
        std::memcpy(own.ptr, t.ptr, size_t(t.count()) * 4);
        t = std::move(own);
    }
    struct Release {
        std::atomic<std::thread::id>& accessor;
        ~Release() { accessor.store(std::thread::id{}); }
    } release{accessor_};
    accessor_.store(std::this_thread::get_id());
    std::vector<int64_t> shape = sp.shape.vec();
    if (sp.dtype == DType::fp16) {
        // The interpreter keeps half-precision states as single floats; the caller sees (and writes)
        // half precision through a staging buffer that goes back into the state after the call.
        MLMultiArray half(shape, MLMultiArrayDataType::float16);
        half.writeFloats(t.f());
        body(half);
        half.readFloats(t.f());
        return;
    }
    MLMultiArrayDataType type = arrayTypeOf(sp.dtype);
    if (t.isFloat() != (type != MLMultiArrayDataType::int32) || sp.dtype == DType::fp64) {
        // Storage and declared type differ (a double state is held as single floats): stage as well.
        MLMultiArray staged(shape, type);
        if (t.isFloat()) staged.writeFloats(t.f());
        else staged.writeInt32(t.i());
        body(staged);
        if (t.isFloat()) staged.readFloats(t.f());
        else staged.readInt32(t.i());
        return;
    }
    MLMultiArray view(t.ptr, shape, type, contiguousStrides(shape));
    body(view);
}

// ---- model ----

MLModel::~MLModel() = default;

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& folder, const MLModelConfiguration& configuration) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        throw MLModelError(MLErrorCode::fileNotFound, "model folder not found: " + folder.string());
    }
    std::filesystem::path mil = folder / "model.mil";
    if (!std::filesystem::exists(mil, ec)) {
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            if (e.path().filename().string().rfind("model.espresso", 0) == 0) {
                throw MLModelError(MLErrorCode::unsupportedFormat,
                                   "model " + folder.string() + " is a neural-network model (model.espresso.*), which is not supported");
            }
        }
        throw MLModelError(MLErrorCode::fileNotFound, "model program not found: " + mil.string());
    }
    detail::Program program = detail::parseProgram(readFile(mil));
    if (program.functions.empty()) throw MLModelError(MLErrorCode::malformedProgram, "model.mil holds no function");

    auto model = std::shared_ptr<MLModel>(new MLModel());
    model->path_ = folder;
    model->configuration_ = configuration;
    std::string wanted = configuration.functionName.value_or("main");
    const detail::Function* fn = nullptr;
    for (const auto& f : program.functions) {
        model->description_.functionNames.push_back(f.name);
        if (f.name == wanted) fn = &f;
    }
    if (!fn && !configuration.functionName && program.functions.size() == 1) fn = &program.functions[0];
    if (!fn) {
        std::string names;
        for (const auto& n : model->description_.functionNames) names += (names.empty() ? "" : ", ") + n;
        throw MLModelError(MLErrorCode::invalidArgument, "model has no function '" + wanted + "' (functions: " + names + ")");
    }
    model->function_ = CompiledFunction::compile(*fn, folder);
    model->folder_ = folderKey(folder);
    const CompiledFunction& cf = *model->function_;

    MLModelDescription& d = model->description_;
    for (const auto& in : cf.inputs) d.inputs.push_back(describe(in.name, in.dtype, in.dims));
    for (const auto& st : cf.states) d.states.push_back(describe(st.name, st.dtype, st.shape.vec()));
    std::map<std::string, std::vector<int64_t>> outDims;
    for (const auto& s : fn->body)
        for (const auto& o : s.outputs) outDims[o.second] = o.first.dims;
    for (const auto& p : fn->params) outDims[p.name] = p.type.dims;
    for (const auto& o : cf.outputs) d.outputs.push_back(describe(o.name, o.dtype, outDims[o.name]));
    d.operationHistogram = cf.histogram;

    std::filesystem::path metaPath = folder / "metadata.json";
    if (std::filesystem::exists(metaPath, ec)) {
        auto meta = nlohmann::json::parse(readFile(metaPath), nullptr, false);
        if (meta.is_discarded()) throw MLModelError(MLErrorCode::malformedProgram, "metadata.json is not valid JSON: " + metaPath.string());
        const nlohmann::json& m = meta.is_array() && !meta.empty() ? meta[0] : meta;
        if (m.is_object()) {
            if (m.contains("userDefinedMetadata") && m["userDefinedMetadata"].is_object()) {
                for (const auto& [k, v] : m["userDefinedMetadata"].items()) {
                    d.userDefinedMetadata[k] = v.is_string() ? v.get<std::string>() : v.dump();
                }
            }
            d.author = stringField(m, "author");
            d.license = stringField(m, "license");
            d.shortDescription = stringField(m, "shortDescription");
            d.versionString = stringField(m, "version");
            applySchema(d.inputs, m.contains("inputSchema") ? m["inputSchema"] : nlohmann::json());
            applySchema(d.outputs, m.contains("outputSchema") ? m["outputSchema"] : nlohmann::json());
        }
    }
    return model;
}

bool MLModel::isStateful() const { return !function_->states.empty(); }

MLStatePtr MLModel::makeState() const {
    if (function_->states.empty()) throw MLModelError(MLErrorCode::invalidState, "model " + path_.string() + " has no state");
    auto s = std::shared_ptr<MLState>(new MLState());
    s->function_ = function_;
    s->folder_ = folder_;
    s->store_ = std::make_unique<detail::StateStore>();
    for (const auto& sp : function_->states) s->store_->tensors.push_back(Tensor::zeros(sp.dtype, sp.shape));
    return s;
}

std::shared_ptr<MLDictionaryFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                                 const MLPredictionOptions& options) const {
    if (isStateful()) throw MLModelError(MLErrorCode::invalidState, "model " + path_.string() + " needs a state object");
    return run(input, nullptr, options);
}

std::shared_ptr<MLDictionaryFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                                 const MLPredictionOptions& options) const {
    if (state.function_ != function_ &&
        (state.folder_ != folder_ || !sameStateDeclarations(*state.function_, *function_))) {
        throw MLModelError(MLErrorCode::invalidState, "the state was made by another model");
    }
    refuseReentry(state.accessor_);
    std::lock_guard<std::mutex> lock(state.mutex_);
    state.predicting_.store(true);
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{state.predicting_};
    return run(input, &state, options);
}

std::vector<std::shared_ptr<MLDictionaryFeatureProvider>> MLModel::predictions(const MLArrayBatchProvider& batch,
                                                                               const MLPredictionOptions& options) const {
    std::vector<std::shared_ptr<MLDictionaryFeatureProvider>> out;
    out.reserve(batch.count());
    for (size_t i = 0; i < batch.count(); ++i) out.push_back(prediction(batch.features(i), options));
    return out;
}

std::shared_ptr<MLDictionaryFeatureProvider> MLModel::run(const MLFeatureProvider& input, MLState* state,
                                                          const MLPredictionOptions& options) const {
    const CompiledFunction& fn = *function_;
    std::vector<Tensor> slots(static_cast<size_t>(fn.numSlots));
    for (size_t i = 0; i < fn.inputs.size(); ++i) {
        const auto& in = fn.inputs[i];
        auto value = input.featureValue(in.name);
        if (!value) throw MLModelError(MLErrorCode::missingInput, "missing input '" + in.name + "'");
        if (value->type() != MLFeatureType::multiArray || !value->multiArrayValue()) {
            throw MLModelError(MLErrorCode::typeMismatch, "input '" + in.name + "' must be a multi-array");
        }
        const MLMultiArray& a = *value->multiArrayValue();
        const auto& constraint = *description_.inputs[i].multiArrayConstraint;
        std::string why = constraint.checkShape(a.shape());
        if (!why.empty()) throw MLModelError(MLErrorCode::shapeMismatch, "input '" + in.name + "': " + why);
        Shape s = Shape::of(a.shape());
        Tensor t;
        bool wantFloat = detail::isFloatType(in.dtype);
        if (wantFloat && a.dataType() == MLMultiArrayDataType::float32 && a.isContiguous()) {
            // Borrow the caller's memory for the call.
            t.dtype = in.dtype;
            t.shape = s;
            t.present = true;
            t.ptr = a.dataPointer();
            t.mem = std::shared_ptr<void>(value->multiArrayValue(), a.dataPointer());
        } else if (!wantFloat && a.dataType() == MLMultiArrayDataType::int32 && a.isContiguous()) {
            t.dtype = in.dtype;
            t.shape = s;
            t.present = true;
            t.ptr = a.dataPointer();
            t.mem = std::shared_ptr<void>(value->multiArrayValue(), a.dataPointer());
        } else {
            t = Tensor::alloc(in.dtype, s);
            if (wantFloat) a.readFloats(t.f());
            else a.readInt32(t.i());
        }
        slots[size_t(in.slot)] = std::move(t);
    }
    if (state) {
        for (size_t k = 0; k < fn.states.size(); ++k) slots[size_t(fn.states[k].slot)] = state->store_->tensors[k];
    }
    detail::StateStore scratch;
    fn.run(slots, state ? state->store_.get() : &scratch);

    auto result = std::make_shared<MLDictionaryFeatureProvider>();
    for (const auto& o : fn.outputs) {
        const Tensor& t = fn.slotValue(slots, o.slot);
        if (!t.present || t.isString()) throw MLModelError(MLErrorCode::runtime, "output '" + o.name + "' was not produced");
        auto backing = options.outputBackings.find(o.name);
        if (backing != options.outputBackings.end() && backing->second) {
            MLMultiArray& b = *backing->second;
            if (b.shape() != t.shape.vec()) {
                throw MLModelError(MLErrorCode::outputBackingMismatch, "output backing for '" + o.name + "' has shape " +
                                                                           shapeToString(b.shape()) + " but the output has shape " +
                                                                           t.shape.str());
            }
            if (t.isFloat()) b.writeFloats(t.f());
            else b.writeInt32(t.i());
            result->set(o.name, backing->second);
            continue;
        }
        MLMultiArrayDataType at = arrayTypeOf(o.dtype);
        if ((at == MLMultiArrayDataType::float32 && t.isFloat()) || (at == MLMultiArrayDataType::int32 && !t.isFloat())) {
            if (t.mem && t.mem.use_count() == 1 && t.count() > 0) {
                // Nobody else holds the result buffer: hand it over without a copy.
                std::shared_ptr<void> keep = t.mem;
                result->set(o.name, std::make_shared<MLMultiArray>(t.ptr, t.shape.vec(), at, std::vector<int64_t>{},
                                                                   [keep](void*) mutable { keep.reset(); }));
            } else {
                // Shared with an input, a constant, the state or another output: copy.
                result->set(o.name, tensorToArray(t, o.dtype));
            }
        } else {
            result->set(o.name, tensorToArray(t, o.dtype));
        }
    }
    return result;
}

}  // namespace quill::ml
