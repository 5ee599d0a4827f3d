#include "Platform/MLRuntime/detail/Tensor.hpp"

#include <mutex>
#include <vector>

#include <cstdlib>

namespace quill::ml::detail {

namespace {
struct DTypeName {
    const char* name;
    DType type;
};
constexpr DTypeName kNames[] = {
    {"fp16", DType::fp16},     {"fp32", DType::fp32},     {"fp64", DType::fp64},       {"bf16", DType::bf16},
    {"int8", DType::int8},     {"uint8", DType::uint8},   {"int16", DType::int16},     {"uint16", DType::uint16},
    {"int32", DType::int32},   {"uint32", DType::uint32}, {"int64", DType::int64},     {"uint64", DType::uint64},
    {"bool", DType::boolean},  {"string", DType::string}, {"int4", DType::int4},       {"uint1", DType::uint1},
    {"uint2", DType::uint2},   {"uint3", DType::uint3},   {"uint4", DType::uint4},     {"uint6", DType::uint6},
    {"fp8e4m3fn", DType::fp8e4m3}, {"fp8e5m2", DType::fp8e5m2},
    // Names used by the type argument of cast and by older files.
    {"float16", DType::fp16},  {"float32", DType::fp32},  {"float64", DType::fp64},    {"bfloat16", DType::bf16},
    {"fp8e4m3", DType::fp8e4m3},
};
}  // namespace

DType parseDType(std::string_view name) {
    for (const auto& n : kNames)
        if (name == n.name) return n.type;
    return DType::invalid;
}

const char* dtypeName(DType t) {
    for (const auto& n : kNames)
        if (n.type == t) return n.name;
    return "invalid";
}

bool isFloatType(DType t) {
    return t == DType::fp16 || t == DType::fp32 || t == DType::fp64 || t == DType::bf16 || t == DType::fp8e4m3 ||
           t == DType::fp8e5m2;
}

bool isSubByte(DType t) {
    return t == DType::int4 || t == DType::uint1 || t == DType::uint2 || t == DType::uint3 || t == DType::uint4 ||
           t == DType::uint6;
}

int bitWidth(DType t) {
    switch (t) {
    case DType::uint1: return 1;
    case DType::uint2: return 2;
    case DType::uint3: return 3;
    case DType::int4:
    case DType::uint4: return 4;
    case DType::uint6: return 6;
    case DType::int8:
    case DType::uint8:
    case DType::boolean:
    case DType::fp8e4m3:
    case DType::fp8e5m2: return 8;
    case DType::fp16:
    case DType::bf16:
    case DType::int16:
    case DType::uint16: return 16;
    case DType::fp64:
    case DType::int64:
    case DType::uint64: return 64;
    default: return 32;
    }
}

Shape::Shape(std::initializer_list<int64_t> dims) {
    for (auto v : dims) push(v);
}

Shape Shape::of(const std::vector<int64_t>& dims) {
    Shape s;
    for (auto v : dims) s.push(v);
    return s;
}

void Shape::push(int64_t v) {
    if (rank >= kMaxRank) fail(MLErrorCode::shapeMismatch, "tensors of rank above 8 are not supported");
    d[rank++] = v;
}

std::string Shape::str() const {
    std::string out = "[";
    for (int i = 0; i < rank; ++i) {
        if (i) out += ", ";
        out += std::to_string(d[i]);
    }
    return out + "]";
}

namespace {

// Large buffers are kept after use and handed out again to the next request of the same size: a model
// runs the same shapes prediction after prediction, and fresh large blocks come from the kernel as
// untouched pages whose first-touch faults serialize the threads of a process. Small blocks stay with
// malloc. The pool holds at most kPoolBytes; the least recently returned blocks go first.
constexpr size_t kPoolMinBytes = size_t(256) << 10;
constexpr size_t kPoolBytes = size_t(768) << 20;

class BufferPool {
public:
    void* take(size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            for (size_t i = free_.size(); i-- > 0;) {
                if (free_[i].first != bytes) continue;
                void* p = free_[i].second;
                free_.erase(free_.begin() + long(i));
                held_ -= bytes;
                return p;
            }
        }
        return std::aligned_alloc(64, bytes);
    }
    void give(void* p, size_t bytes) {
        std::vector<void*> evicted;
        {
            std::lock_guard lock(mutex_);
            free_.emplace_back(bytes, p);
            held_ += bytes;
            size_t drop = 0;
            while (held_ > kPoolBytes && drop < free_.size()) {
                held_ -= free_[drop].first;
                evicted.push_back(free_[drop].second);
                ++drop;
            }
            free_.erase(free_.begin(), free_.begin() + long(drop));
        }
        for (void* q : evicted) std::free(q);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<size_t, void*>> free_;  // oldest first
    size_t held_ = 0;
};

BufferPool& bufferPool() {
    static BufferPool* pool = new BufferPool;  // never destroyed: tensors may be released while statics die
    return *pool;
}

}  // namespace

Tensor Tensor::alloc(DType t, const Shape& s) {
    Tensor r;
    r.dtype = t;
    r.shape = s;
    r.present = true;
    checkedCount(s);
    size_t bytes = size_t(s.count()) * 4;
    size_t rounded = std::max<size_t>(64, (bytes + 63) / 64 * 64);
    const bool pooled = rounded >= kPoolMinBytes;
    void* p = pooled ? bufferPool().take(rounded) : std::aligned_alloc(64, rounded);
    if (!p) fail(MLErrorCode::runtime, "out of memory allocating " + std::to_string(rounded) + " bytes");
    if (pooled) r.mem = std::shared_ptr<void>(p, [rounded](void* q) { bufferPool().give(q, rounded); });
    else r.mem = std::shared_ptr<void>(p, [](void* q) { std::free(q); });
    r.ptr = p;
    return r;
}

int64_t checkedCount(const Shape& s) {
    // Bounded well below overflow of any byte count computed from it.
    constexpr int64_t kLimit = int64_t(1) << 40;
    int64_t c = 1;
    for (int k = 0; k < s.rank; ++k) {
        if (s.d[k] < 0) fail(MLErrorCode::shapeMismatch, "negative dimension in shape " + s.str());
        if (s.d[k] > kLimit || (s.d[k] > 0 && c > kLimit / s.d[k])) fail(MLErrorCode::shapeMismatch, "shape " + s.str() + " is too large");
        c *= s.d[k];
    }
    return c;
}

Tensor Tensor::zeros(DType t, const Shape& s) {
    Tensor r = alloc(t, s);
    std::memset(r.ptr, 0, size_t(s.count()) * 4);
    return r;
}

Tensor Tensor::scalarF(float v, DType t) {
    Tensor r = alloc(t, Shape{});
    r.f()[0] = v;
    return r;
}

Tensor Tensor::scalarI(int32_t v, DType t) {
    Tensor r = alloc(t, Shape{});
    r.i()[0] = v;
    return r;
}

Tensor Tensor::makeString(std::string v) {
    // A zeroed scalar buffer behind it, so that a kernel given a string where it expects numbers reads
    // zeros instead of a null pointer.
    Tensor r = zeros(DType::int32, Shape{});
    r.dtype = DType::string;
    r.present = true;
    r.str = std::move(v);
    return r;
}

void fail(MLErrorCode code, const std::string& message) { throw MLModelError(code, message); }

}  // namespace quill::ml::detail
