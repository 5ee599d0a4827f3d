#include "Support/MLProgramWriter.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quill::testing {

namespace {

uint16_t toHalf(float f) {
    // Reference conversion through double rounding-free bit manipulation (round to nearest even).
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000u;
    float a = std::fabs(f);
    if (std::isnan(f)) return uint16_t(sign | 0x7e00u);
    if (a >= 65520.0f) return uint16_t(sign | 0x7c00u);
    if (a < 6.103515625e-05f) {  // subnormal half: multiples of 2^-24
        double q = std::nearbyint(double(a) * 16777216.0);
        return uint16_t(sign | uint32_t(q));
    }
    int e;
    double m = std::frexp(double(a), &e);  // a = m * 2^e, m in [0.5, 1)
    double mant = std::nearbyint((m * 2.0 - 1.0) * 1024.0);
    int he = e - 1 + 15;
    if (mant >= 1024.0) {
        mant = 0;
        ++he;
    }
    return uint16_t(sign | uint32_t(he) << 10 | uint32_t(mant));
}

struct TypeInfo {
    uint32_t code;
    int bits;
};

TypeInfo typeInfo(const std::string& t) {
    if (t == "fp16") return {1, 16};
    if (t == "fp32") return {2, 32};
    if (t == "uint8") return {3, 8};
    if (t == "int8") return {4, 8};
    if (t == "bf16") return {5, 16};
    if (t == "int16") return {6, 16};
    if (t == "uint16") return {7, 16};
    if (t == "int4") return {8, 4};
    if (t == "uint1") return {9, 1};
    if (t == "uint2") return {10, 2};
    if (t == "uint4") return {11, 4};
    if (t == "uint3") return {12, 3};
    if (t == "uint6") return {13, 6};
    if (t == "int32") return {14, 32};
    if (t == "uint32") return {15, 32};
    throw std::invalid_argument("unsupported blob type " + t);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::string number(double v) {
    std::ostringstream os;
    os.precision(9);
    os << v;
    return os.str();
}

}  // namespace

std::string MLProgramWriter::tensorType(const std::string& dtype, const std::vector<int64_t>& shape) {
    std::string s = "tensor<" + dtype + ", [";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    return s + "]>";
}

std::string MLProgramWriter::blob(const std::string& dtype, const std::vector<int64_t>& shape, const std::vector<float>& values) {
    if (weights_.empty()) weights_.assign(64, 0);
    TypeInfo ti = typeInfo(dtype);
    size_t count = 1;
    for (auto d : shape) count *= size_t(d);
    if (count != values.size()) throw std::invalid_argument("blob value count does not match its shape");
    size_t bytes = (count * size_t(ti.bits) + 7) / 8;
    // Metadata record, then the data, 64-byte aligned.
    size_t meta = (weights_.size() + 63) / 64 * 64;
    size_t data = meta + 64;
    weights_.resize(data + (bytes + 63) / 64 * 64, 0);
    put32(weights_, meta, 0xDEADBEEFu);
    put32(weights_, meta + 4, ti.code);
    put64(weights_, meta + 8, bytes);
    put64(weights_, meta + 16, data);
    uint8_t* out = weights_.data() + data;
    for (size_t i = 0; i < count; ++i) {
        float v = values[i];
        switch (ti.code) {
        case 1: { uint16_t h = toHalf(v); std::memcpy(out + 2 * i, &h, 2); break; }
        case 2: std::memcpy(out + 4 * i, &v, 4); break;
        case 3: out[i] = uint8_t(int(v)); break;
        case 4: out[i] = uint8_t(int8_t(int(v))); break;
        case 5: { uint32_t x; std::memcpy(&x, &v, 4); uint16_t h = uint16_t(x >> 16); std::memcpy(out + 2 * i, &h, 2); break; }
        case 6: { int16_t s = int16_t(v); std::memcpy(out + 2 * i, &s, 2); break; }
        case 7: { uint16_t s = uint16_t(v); std::memcpy(out + 2 * i, &s, 2); break; }
        case 14: { int32_t s = int32_t(v); std::memcpy(out + 4 * i, &s, 4); break; }
        case 15: { uint32_t s = uint32_t(v); std::memcpy(out + 4 * i, &s, 4); break; }
        default: {
            uint32_t bits = uint32_t(int32_t(v)) & ((1u << ti.bits) - 1u);
            for (int q = 0; q < ti.bits; ++q) {
                size_t pos = i * size_t(ti.bits) + size_t(q);
                if (bits >> q & 1u) out[pos / 8] |= uint8_t(1u << (pos % 8));
            }
        }
        }
    }
    ++blobCount_;
    put32(weights_, 0, blobCount_);
    put32(weights_, 4, 2);
    return tensorType(dtype, shape) + "(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
           std::to_string(meta) + ")))";
}

std::string MLProgramWriter::constBlob(const std::string& name, const std::string& dtype, const std::vector<int64_t>& shape,
                                       const std::vector<float>& values) {
    return tensorType(dtype, shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = " + blob(dtype, shape, values) + "];\n";
}

std::string MLProgramWriter::literal(const std::string& dtype, const std::vector<int64_t>& shape, const std::vector<double>& values) {
    std::string v;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) v += ", ";
        v += dtype == "bool" ? (values[i] != 0 ? "true" : "false") : number(values[i]);
    }
    if (shape.empty()) return dtype + "(" + v + ")";
    return tensorType(dtype, shape) + "([" + v + "])";
}

std::string MLProgramWriter::constInline(const std::string& name, const std::string& dtype, const std::vector<int64_t>& shape,
                                         const std::vector<double>& values) {
    std::string type = shape.empty() ? dtype : tensorType(dtype, shape);
    return type + " " + name + " = const()[name = string(\"" + name + "\"), val = " + literal(dtype, shape, values) + "];\n";
}

std::string MLProgramWriter::constScalar(const std::string& name, const std::string& dtype, double value) {
    return constInline(name, dtype, {}, {value});
}

std::string MLProgramWriter::constString(const std::string& name, const std::string& value) {
    return "string " + name + " = const()[name = string(\"" + name + "\"), val = string(\"" + value + "\")];\n";
}

std::string MLProgramWriter::program(const std::string& params, const std::string& body, const std::string& outputs,
                                     const std::string& opset, const std::string& functionName) {
    return "program(1.3)\n[buildInfo = dict<string, string>({{\"writer\", \"tests\"}})]\n{\n    func " + functionName + "<" + opset +
           ">(" + params + ") {\n" + body + "    } -> (" + outputs + ");\n}\n";
}

std::filesystem::path MLProgramWriter::write(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder);
    {
        std::ofstream f(folder / "model.mil", std::ios::binary);
        f << program_;
    }
    if (!weights_.empty()) {
        std::filesystem::create_directories(folder / "weights");
        std::ofstream f(folder / "weights" / "weight.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(weights_.data()), std::streamsize(weights_.size()));
    }
    if (!metadata_.is_null()) {
        std::ofstream f(folder / "metadata.json", std::ios::binary);
        f << metadata_.dump(2);
    }
    return folder;
}

}  // namespace quill::testing
