#pragma once
// ONNX models on the runtime's own kernels: the graph is translated into the program form the interpreter
// compiles (initializers become in-memory constants, constant subgraphs fold at load).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/MLRuntime/MLError.hpp"

namespace quill::ml {

namespace detail {
class CompiledFunction;
}

struct OnnxTensor {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

enum class OnnxLogLevel { verbose, info, warning, error, fatal };

// One per process, created on first use under a lock and kept; a failed creation is tried again next time.
class OnnxEnvironment {
public:
    static std::shared_ptr<OnnxEnvironment> shared(OnnxLogLevel level = OnnxLogLevel::warning);
    OnnxLogLevel logLevel() const { return level_; }
    explicit OnnxEnvironment(OnnxLogLevel level) : level_(level) {}

private:
    OnnxLogLevel level_;
};

struct OnnxSessionOptions {
    enum class Optimization { disabled, basic, extended, all };
    // 1: matrix products stay on the calling thread and wake no BLAS pool; otherwise OpenBLAS's threads.
    int intraOpThreads = 1;
    // Recorded; constant subgraphs always fold at load (that is what `all` asks for).
    Optimization optimization = Optimization::all;
    // Accepted and recorded ("session.intra_op.allow_spinning", ...); nothing here spins.
    std::map<std::string, std::string> configEntries;
    void addConfigEntry(const std::string& key, const std::string& value) { configEntries[key] = value; }
};

class OnnxSession {
public:
    // Largest model file read.
    static constexpr uintmax_t kMaxFileBytes = uintmax_t(512) << 20;

    // Throws MLModelError: fileNotFound, unsupportedFormat (not a readable model, external data, custom
    // domain), malformedProgram (graph faults), unsupportedOperation (every missing op with its opset).
    static std::shared_ptr<OnnxSession> load(std::shared_ptr<OnnxEnvironment> environment,
                                             const std::filesystem::path& path, const OnnxSessionOptions& options = {});
    // From serialized bytes (tests, fuzzing).
    static std::shared_ptr<OnnxSession> loadFromBytes(std::shared_ptr<OnnxEnvironment> environment, const void* data,
                                                      size_t size, const OnnxSessionOptions& options = {});

    // Runs the graph and returns the one named output, or none when the model has no output of that name.
    // Every graph input must be given; integer inputs take the values rounded.
    std::optional<OnnxTensor> run(const std::vector<std::pair<std::string, OnnxTensor>>& inputs,
                                  const std::string& outputName) const;

    std::vector<std::string> inputNames() const;
    std::vector<std::string> outputNames() const;
    const OnnxSessionOptions& options() const { return options_; }
    const std::shared_ptr<OnnxEnvironment>& environment() const { return environment_; }
    int64_t opsetVersion() const { return opset_; }

    OnnxSession() = default;

private:
    std::shared_ptr<OnnxEnvironment> environment_;
    OnnxSessionOptions options_;
    std::shared_ptr<detail::CompiledFunction> fn_;
    int64_t opset_ = 0;
};

}  // namespace quill::ml
