#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/MLRuntime/MLError.hpp"

namespace quill::ml::detail {

// Value types of the program text. Floats compute in 32-bit storage, integers and booleans in 32-bit
// integer storage; the declared type decides what leaves the model.
enum class DType : uint8_t {
    fp16, fp32, fp64, bf16, int8, uint8, int16, uint16, int32, uint32, int64, uint64, boolean, string,
    int4, uint1, uint2, uint3, uint4, uint6, fp8e4m3, fp8e5m2, invalid
};

DType parseDType(std::string_view name);
const char* dtypeName(DType t);
bool isFloatType(DType t);
bool isSubByte(DType t);
int bitWidth(DType t);

constexpr int kMaxRank = 8;

struct Shape {
    int rank = 0;
    int64_t d[kMaxRank] = {};

    Shape() = default;
    Shape(std::initializer_list<int64_t> dims);
    static Shape of(const std::vector<int64_t>& dims);
    int64_t count() const {
        int64_t c = 1;
        for (int i = 0; i < rank; ++i) c *= d[i];
        return c;
    }
    int64_t operator[](int i) const { return d[i]; }
    int64_t& operator[](int i) { return d[i]; }
    void push(int64_t v);
    std::vector<int64_t> vec() const { return std::vector<int64_t>(d, d + rank); }
    bool operator==(const Shape& o) const {
        if (rank != o.rank) return false;
        for (int i = 0; i < rank; ++i)
            if (d[i] != o.d[i]) return false;
        return true;
    }
    bool operator!=(const Shape& o) const { return !(*this == o); }
    std::string str() const;
};

struct Tensor {
    DType dtype = DType::fp32;
    Shape shape;
    std::shared_ptr<void> mem;  // owner of the storage (shared by reshapes)
    void* ptr = nullptr;
    std::string str;            // string scalars only
    bool present = false;

    bool isFloat() const { return isFloatType(dtype); }
    bool isString() const { return dtype == DType::string; }
    int64_t count() const { return shape.count(); }
    float* f() const { return static_cast<float*>(ptr); }
    int32_t* i() const { return static_cast<int32_t*>(ptr); }

    static Tensor alloc(DType t, const Shape& s);  // uninitialised, 64-byte aligned
    static Tensor zeros(DType t, const Shape& s);
    static Tensor scalarF(float v, DType t = DType::fp32);
    static Tensor scalarI(int32_t v, DType t = DType::int32);
    static Tensor makeString(std::string v);
    Tensor reshaped(const Shape& s) const {
        Tensor r = *this;
        r.shape = s;
        return r;
    }
    // Value of element k as float / int whatever the storage.
    float getF(int64_t k) const { return isFloat() ? f()[k] : float(i()[k]); }
    int64_t getI(int64_t k) const { return isFloat() ? int64_t(f()[k]) : int64_t(i()[k]); }
};

[[noreturn]] void fail(MLErrorCode code, const std::string& message);

}  // namespace quill::ml::detail
