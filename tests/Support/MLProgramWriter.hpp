#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill::testing {

// Writes tiny compiled-model folders for tests: the program text, a weight blob file with constants
// appended by blob() and an optional metadata.json.
class MLProgramWriter {
public:
    // Appends values as the given element type ("fp16", "fp32", "int8", "uint8", "int16", "uint16",
    // "int32", "uint32", or a packed sub-byte type "uint1", "uint2", "uint4", "int4", ...) and returns the
    // literal "tensor<T, [dims]>(BLOBFILE(...))".
    std::string blob(const std::string& dtype, const std::vector<int64_t>& shape, const std::vector<float>& values);
    // A whole const statement backed by the blob file.
    std::string constBlob(const std::string& name, const std::string& dtype, const std::vector<int64_t>& shape,
                          const std::vector<float>& values);
    // A const statement with the values written inline.
    static std::string constInline(const std::string& name, const std::string& dtype, const std::vector<int64_t>& shape,
                                   const std::vector<double>& values);
    static std::string constScalar(const std::string& name, const std::string& dtype, double value);
    static std::string constString(const std::string& name, const std::string& value);
    static std::string tensorType(const std::string& dtype, const std::vector<int64_t>& shape);
    static std::string literal(const std::string& dtype, const std::vector<int64_t>& shape, const std::vector<double>& values);

    // A one-function program text.
    static std::string program(const std::string& params, const std::string& body, const std::string& outputs,
                               const std::string& opset = "ios18", const std::string& functionName = "main");

    void setProgram(std::string text) { program_ = std::move(text); }
    void setMetadata(nlohmann::json metadata) { metadata_ = std::move(metadata); }
    std::vector<uint8_t>& weights() { return weights_; }

    // Writes <folder>/model.mil, <folder>/weights/weight.bin (when a blob was added) and metadata.json.
    std::filesystem::path write(const std::filesystem::path& folder) const;

private:
    std::string program_;
    nlohmann::json metadata_;
    std::vector<uint8_t> weights_;
    uint32_t blobCount_ = 0;
};

}  // namespace quill::testing
