#pragma once
// Small ONNX models for tests: written in ONNX's textual syntax, given initializers, checked with the ONNX
// checker and saved. ONNX's headers stay inside the implementation.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace onnx {
class ModelProto;
}

namespace quill::testing {

class OnnxModelWriter {
public:
    // Parses the textual form; throws std::runtime_error with the parser's message.
    explicit OnnxModelWriter(const std::string& text);
    static OnnxModelWriter fromFile(const std::filesystem::path& path);
    ~OnnxModelWriter();
    OnnxModelWriter(const OnnxModelWriter&);
    OnnxModelWriter& operator=(const OnnxModelWriter&);

    OnnxModelWriter& floats(const std::string& name, std::vector<int64_t> dims, const std::vector<float>& values, bool raw = true);
    OnnxModelWriter& ints(const std::string& name, std::vector<int64_t> dims, const std::vector<int64_t>& values);
    // Faults for error tables.
    OnnxModelWriter& externalData(const std::string& initializer);
    OnnxModelWriter& nodeDomain(int node, const std::string& domain);
    OnnxModelWriter& renameInput(const std::string& from, const std::string& to);
    OnnxModelWriter& renameOutput(const std::string& from, const std::string& to);
    OnnxModelWriter& swapNodes(int a, int b);
    // Makes an intermediate float value a graph output too (to look inside a model).
    OnnxModelWriter& addOutput(const std::string& name);

    // Throws std::runtime_error when the ONNX checker refuses the model.
    void check() const;
    std::string bytes() const;
    void save(const std::filesystem::path& path) const;

private:
    OnnxModelWriter() = default;
    std::unique_ptr<onnx::ModelProto> model_;
};

}  // namespace quill::testing
