#include "Platform/MLRuntime/MLMultiArray.hpp"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Platform/MLRuntime/Float16.hpp"

namespace quill::ml {

const char* mlErrorCodeName(MLErrorCode code) {
    switch (code) {
    case MLErrorCode::fileNotFound: return "fileNotFound";
    case MLErrorCode::unsupportedFormat: return "unsupportedFormat";
    case MLErrorCode::malformedProgram: return "malformedProgram";
    case MLErrorCode::unsupportedOperation: return "unsupportedOperation";
    case MLErrorCode::invalidWeights: return "invalidWeights";
    case MLErrorCode::missingInput: return "missingInput";
    case MLErrorCode::typeMismatch: return "typeMismatch";
    case MLErrorCode::shapeMismatch: return "shapeMismatch";
    case MLErrorCode::outputBackingMismatch: return "outputBackingMismatch";
    case MLErrorCode::invalidState: return "invalidState";
    case MLErrorCode::invalidArgument: return "invalidArgument";
    case MLErrorCode::runtime: return "runtime";
    }
    return "unknown";
}

void halfToFloatN(const uint16_t* src, float* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = halfToFloat(src[i]);
}

void floatToHalfN(const float* src, uint16_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = floatToHalf(src[i]);
}

size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    default: return 4;
    }
}

const char* dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return "Float16";
    case MLMultiArrayDataType::float32: return "Float32";
    case MLMultiArrayDataType::float64: return "Float64";
    case MLMultiArrayDataType::int32: return "Int32";
    }
    return "Unknown";
}

bool isKnownDataType(int32_t code) {
    return code == 65552 || code == 65568 || code == 65600 || code == 131104;
}

std::vector<int64_t> contiguousStrides(const std::vector<int64_t>& shape) {
    std::vector<int64_t> s(shape.size());
    int64_t acc = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        s[i] = acc;
        acc *= shape[i];
    }
    return s;
}

std::string shapeToString(const std::vector<int64_t>& shape) {
    std::string out = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

namespace {

size_t spanElements(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides) {
    int64_t span = shape.empty() ? 1 : 0;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return 0;
        span = std::max<int64_t>(span, strides[i] * shape[i]);
    }
    return size_t(span);
}

std::shared_ptr<void> allocateAligned(size_t bytes) {
    size_t rounded = std::max<size_t>(64, (bytes + 63) / 64 * 64);
    void* p = std::aligned_alloc(64, rounded);
    if (!p) throw MLModelError(MLErrorCode::runtime, "cannot allocate " + std::to_string(rounded) + " bytes");
    std::memset(p, 0, rounded);
    return std::shared_ptr<void>(p, [](void* q) { std::free(q); });
}

}  // namespace

void MLMultiArray::init(std::vector<int64_t> shape, MLMultiArrayDataType type, std::vector<int64_t> strides) {
    if (!isKnownDataType(int32_t(type))) {
        throw MLModelError(MLErrorCode::invalidArgument, "unknown multi-array data type code " + std::to_string(int32_t(type)));
    }
    if (strides.empty()) strides = contiguousStrides(shape);
    if (strides.size() != shape.size()) {
        throw MLModelError(MLErrorCode::invalidArgument,
                           "strides " + shapeToString(strides) + " do not match shape " + shapeToString(shape));
    }
    int64_t count = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] < 0 || strides[i] < 0) {
            throw MLModelError(MLErrorCode::invalidArgument, "negative dimension or stride in shape " +
                                                                 shapeToString(shape) + " strides " + shapeToString(strides));
        }
        count *= shape[i];
    }
    shape_ = std::move(shape);
    strides_ = std::move(strides);
    type_ = type;
    count_ = count;
}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType type)
    : MLMultiArray(std::move(shape), type, std::vector<int64_t>{}) {}

MLMultiArray::MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType type, std::vector<int64_t> strides) {
    init(std::move(shape), type, std::move(strides));
    owner_ = allocateAligned(spanElements(shape_, strides_) * elementSize(type_));
    data_ = owner_.get();
}

MLMultiArray::MLMultiArray(void* data, std::vector<int64_t> shape, MLMultiArrayDataType type,
                           std::vector<int64_t> strides, Deallocator deallocator) {
    init(std::move(shape), type, std::move(strides));
    if (!data && count_ > 0) throw MLModelError(MLErrorCode::invalidArgument, "multi-array over null memory");
    data_ = data;
    if (deallocator) owner_ = std::shared_ptr<void>(data, std::move(deallocator));
}

std::shared_ptr<MLMultiArray> MLMultiArray::fromFloats(const std::vector<float>& values, std::vector<int64_t> shape,
                                                       MLMultiArrayDataType type) {
    auto a = std::make_shared<MLMultiArray>(std::move(shape), type);
    if (size_t(a->count()) != values.size()) {
        throw MLModelError(MLErrorCode::invalidArgument, "value count " + std::to_string(values.size()) +
                                                             " does not fill shape " + shapeToString(a->shape()));
    }
    a->writeFloats(values.data());
    return a;
}

size_t MLMultiArray::byteLength() const { return spanElements(shape_, strides_) * elementSize(type_); }

bool MLMultiArray::isContiguous() const { return strides_ == contiguousStrides(shape_) || count_ <= 1; }

bool MLMultiArray::ownsMemory() const { return owner_ != nullptr; }

int64_t MLMultiArray::offsetOf(int64_t linearIndex) const {
    int64_t off = 0;
    for (size_t i = shape_.size(); i-- > 0;) {
        int64_t d = shape_[i];
        off += (linearIndex % d) * strides_[i];
        linearIndex /= d;
    }
    return off;
}

int64_t MLMultiArray::offsetOf(const std::vector<int64_t>& index) const {
    if (index.size() != shape_.size()) {
        throw MLModelError(MLErrorCode::invalidArgument, "index rank does not match shape " + shapeToString(shape_));
    }
    int64_t off = 0;
    for (size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= shape_[i]) {
            throw MLModelError(MLErrorCode::invalidArgument, "index out of range for shape " + shapeToString(shape_));
        }
        off += index[i] * strides_[i];
    }
    return off;
}

namespace {
double loadAt(const void* base, MLMultiArrayDataType t, int64_t off) {
    switch (t) {
    case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const uint16_t*>(base)[off]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(base)[off];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(base)[off];
    case MLMultiArrayDataType::int32: return static_cast<const int32_t*>(base)[off];
    }
    return 0;
}
void storeAt(void* base, MLMultiArrayDataType t, int64_t off, double v) {
    switch (t) {
    case MLMultiArrayDataType::float16: static_cast<uint16_t*>(base)[off] = floatToHalf(float(v)); break;
    case MLMultiArrayDataType::float32: static_cast<float*>(base)[off] = float(v); break;
    case MLMultiArrayDataType::float64: static_cast<double*>(base)[off] = v; break;
    case MLMultiArrayDataType::int32: static_cast<int32_t*>(base)[off] = int32_t(v); break;
    }
}

// Calls f(elementOffset, runLength, logicalStart) for each innermost row (contiguous inner stride when 1).
template <typename F>
void forEachRow(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides, F&& f) {
    size_t r = shape.size();
    if (r == 0) {
        f(int64_t(0), int64_t(1), int64_t(1), int64_t(0));
        return;
    }
    for (auto d : shape)
        if (d == 0) return;
    int64_t inner = shape[r - 1];
    int64_t innerStride = strides[r - 1];
    std::vector<int64_t> idx(r, 0);
    int64_t logical = 0;
    while (true) {
        int64_t off = 0;
        for (size_t i = 0; i + 1 < r; ++i) off += idx[i] * strides[i];
        f(off, inner, innerStride, logical);
        logical += inner;
        size_t i = r - 1;
        while (i-- > 0) {
            if (++idx[i] < shape[i]) break;
            idx[i] = 0;
        }
        if (i == size_t(-1)) return;
    }
}
}  // namespace

double MLMultiArray::value(int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        throw MLModelError(MLErrorCode::invalidArgument, "linear index " + std::to_string(linearIndex) + " out of range");
    }
    return loadAt(data_, type_, offsetOf(linearIndex));
}

void MLMultiArray::setValue(int64_t linearIndex, double v) {
    if (linearIndex < 0 || linearIndex >= count_) {
        throw MLModelError(MLErrorCode::invalidArgument, "linear index " + std::to_string(linearIndex) + " out of range");
    }
    storeAt(data_, type_, offsetOf(linearIndex), v);
}

double MLMultiArray::value(const std::vector<int64_t>& index) const { return loadAt(data_, type_, offsetOf(index)); }

void MLMultiArray::setValue(const std::vector<int64_t>& index, double v) { storeAt(data_, type_, offsetOf(index), v); }

std::vector<float> MLMultiArray::toFloats() const {
    std::vector<float> out(static_cast<size_t>(count_));
    readFloats(out.data());
    return out;
}

void MLMultiArray::readFloats(float* dst) const {
    forEachRow(shape_, strides_, [&](int64_t off, int64_t n, int64_t st, int64_t logical) {
        float* o = dst + logical;
        switch (type_) {
        case MLMultiArrayDataType::float32: {
            const float* s = data<float>() + off;
            if (st == 1) std::memcpy(o, s, size_t(n) * 4);
            else for (int64_t i = 0; i < n; ++i) o[i] = s[i * st];
            break;
        }
        case MLMultiArrayDataType::float16: {
            const uint16_t* s = data<uint16_t>() + off;
            if (st == 1) halfToFloatN(s, o, size_t(n));
            else for (int64_t i = 0; i < n; ++i) o[i] = halfToFloat(s[i * st]);
            break;
        }
        case MLMultiArrayDataType::float64: {
            const double* s = data<double>() + off;
            for (int64_t i = 0; i < n; ++i) o[i] = float(s[i * st]);
            break;
        }
        case MLMultiArrayDataType::int32: {
            const int32_t* s = data<int32_t>() + off;
            for (int64_t i = 0; i < n; ++i) o[i] = float(s[i * st]);
            break;
        }
        }
    });
}

void MLMultiArray::writeFloats(const float* src) {
    forEachRow(shape_, strides_, [&](int64_t off, int64_t n, int64_t st, int64_t logical) {
        const float* s = src + logical;
        switch (type_) {
        case MLMultiArrayDataType::float32: {
            float* o = data<float>() + off;
            if (st == 1) std::memcpy(o, s, size_t(n) * 4);
            else for (int64_t i = 0; i < n; ++i) o[i * st] = s[i];
            break;
        }
        case MLMultiArrayDataType::float16: {
            uint16_t* o = data<uint16_t>() + off;
            if (st == 1) floatToHalfN(s, o, size_t(n));
            else for (int64_t i = 0; i < n; ++i) o[i * st] = floatToHalf(s[i]);
            break;
        }
        case MLMultiArrayDataType::float64: {
            double* o = data<double>() + off;
            for (int64_t i = 0; i < n; ++i) o[i * st] = s[i];
            break;
        }
        case MLMultiArrayDataType::int32: {
            int32_t* o = data<int32_t>() + off;
            for (int64_t i = 0; i < n; ++i) o[i * st] = int32_t(s[i]);
            break;
        }
        }
    });
}

void MLMultiArray::readInt32(int32_t* dst) const {
    forEachRow(shape_, strides_, [&](int64_t off, int64_t n, int64_t st, int64_t logical) {
        int32_t* o = dst + logical;
        for (int64_t i = 0; i < n; ++i) {
            int64_t e = off + i * st;
            switch (type_) {
            case MLMultiArrayDataType::int32: o[i] = data<int32_t>()[e]; break;
            case MLMultiArrayDataType::float32: o[i] = int32_t(data<float>()[e]); break;
            case MLMultiArrayDataType::float16: o[i] = int32_t(halfToFloat(data<uint16_t>()[e])); break;
            case MLMultiArrayDataType::float64: o[i] = int32_t(data<double>()[e]); break;
            }
        }
    });
}

void MLMultiArray::writeInt32(const int32_t* src) {
    forEachRow(shape_, strides_, [&](int64_t off, int64_t n, int64_t st, int64_t logical) {
        const int32_t* s = src + logical;
        for (int64_t i = 0; i < n; ++i) storeAt(data_, type_, off + i * st, double(s[i]));
    });
}

std::shared_ptr<MLMultiArray> MLMultiArray::view(int64_t elementOffset, std::vector<int64_t> shape,
                                                 std::vector<int64_t> strides) const {
    if (strides.empty()) strides = contiguousStrides(shape);
    if (strides.size() != shape.size() || elementOffset < 0) {
        throw MLModelError(MLErrorCode::invalidArgument, "invalid view of " + description());
    }
    int64_t viewSpan = int64_t(spanElements(shape, strides));
    int64_t srcSpan = int64_t(spanElements(shape_, strides_));
    if (elementOffset + viewSpan > srcSpan) {
        throw MLModelError(MLErrorCode::invalidArgument, "view at offset " + std::to_string(elementOffset) + " of shape " +
                                                             shapeToString(shape) + " reaches past " + description());
    }
    auto v = std::shared_ptr<MLMultiArray>(new MLMultiArray());
    v->init(std::move(shape), type_, std::move(strides));
    v->data_ = static_cast<char*>(data_) + elementOffset * int64_t(elementSize(type_));
    v->owner_ = owner_;
    return v;
}

std::shared_ptr<MLMultiArray> MLMultiArray::copy() const { return copy(type_); }

std::shared_ptr<MLMultiArray> MLMultiArray::copy(MLMultiArrayDataType type) const {
    auto c = std::make_shared<MLMultiArray>(shape_, type);
    if (type == type_ && isContiguous()) {
        std::memcpy(c->dataPointer(), data_, size_t(count_) * elementSize(type_));
    } else if (type == MLMultiArrayDataType::int32 && type_ == MLMultiArrayDataType::int32) {
        readInt32(c->data<int32_t>());
    } else if (type == MLMultiArrayDataType::float64 || type_ == MLMultiArrayDataType::float64) {
        for (int64_t i = 0; i < count_; ++i) c->setValue(i, value(i));
    } else {
        std::vector<float> tmp = toFloats();
        c->writeFloats(tmp.data());
    }
    return c;
}

std::string MLMultiArray::description() const {
    std::ostringstream os;
    os << dataTypeName(type_) << " " << shapeToString(shape_) << " strides " << shapeToString(strides_);
    return os.str();
}

}  // namespace quill::ml
