#pragma once
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/MLRuntime/detail/BlobFile.hpp"
#include "Platform/MLRuntime/detail/MILParser.hpp"
#include "Platform/MLRuntime/detail/Tensor.hpp"

namespace quill::ml::detail {

struct OpCtx;
struct Instr;
using Kernel = void (*)(OpCtx&);
// Validates the nested blocks of a control-flow op at load (count, parameters, outputs); throws.
using BlockCheck = void (*)(const Instr&, size_t numOutputs);

struct OpSchema {
    std::string name;
    std::vector<std::string> args;
    Kernel kernel = nullptr;
    bool foldable = true;  // may run once at load when every argument is constant
    BlockCheck checkBlocks = nullptr;  // set for the ops that take blocks
};

class OpRegistry {
public:
    static const OpRegistry& instance();
    const OpSchema* find(const std::string& name) const;
    std::vector<std::string> names() const;
    void add(std::string name, std::vector<std::string> args, Kernel kernel, bool foldable = true, BlockCheck checkBlocks = nullptr);

private:
    std::map<std::string, OpSchema> ops_;
};

void registerElementwiseOps(OpRegistry& r);
void registerTensorOps(OpRegistry& r);
void registerNeuralOps(OpRegistry& r);
void registerConstexprOps(OpRegistry& r);
void registerResizeOps(OpRegistry& r);
void registerControlFlowOps(OpRegistry& r);
void registerOnnxOps(OpRegistry& r);

constexpr int kAbsent = INT_MIN;

// Weight decompression ops (constexpr_*): their operands are constants and may be written as attributes.
bool isConstexprOp(const std::string& op);

struct ArgBinding {
    int slot = kAbsent;  // >= 0: frame slot; < 0: constant -slot-1
    int tuple = -1;      // index into Instr::tuples when the argument is a tuple
};

// A compiled nested block: its parameters and outputs are frame slots (outputs may be constants).
struct CodeBlock {
    std::vector<int> params;
    std::vector<Instr> code;
    std::vector<int> outputs;
};

// What an op keeps between predictions (packed weights), made on first use; shared by every thread.
struct OpCache {
    std::mutex mutex;
    std::shared_ptr<void> value;
};

struct Instr {
    const OpSchema* op = nullptr;
    std::shared_ptr<OpCache> cache;  // set for the ops that pack constant weights
    // linear: an activation folded into its output pass (1 relu, 2 silu, 3 sigmoid, 4 tanh), when the
    // program applied one to the product and used the product for nothing else.
    int fusedActivation = 0;
    // linear: the constant weight's index when this op is its only reader; dropped once packed.
    int releaseConst = -1;
    std::vector<CodeBlock> blocks;
    std::vector<ArgBinding> args;
    std::vector<std::vector<int>> tuples;
    std::vector<int> outs;
    std::vector<DType> outTypes;
    std::vector<int> release;  // frame slots whose last use is this instruction
    // slice_update of a state read only to be written back: the state's index, so that the update may
    // write into the state's buffer when nothing else holds it (key/value caches without a copy per call).
    int inPlaceState = -1;
    std::string name;
    int line = 0;
};

struct StateStore {
    std::vector<Tensor> tensors;
};

class CompiledFunction {
public:
    struct Input {
        std::string name;
        int slot = 0;
        DType dtype = DType::fp32;
        std::vector<int64_t> dims;  // -1 flexible
    };
    struct StateParam {
        std::string name;
        int slot = 0;
        DType dtype = DType::fp32;
        Shape shape;
    };
    struct Output {
        std::string name;
        int slot = 0;
        DType dtype = DType::fp32;
    };

    static std::shared_ptr<CompiledFunction> compile(const Function& f, const std::filesystem::path& folder);

    void run(std::vector<Tensor>& slots, StateStore* state) const;
    void runCode(const std::vector<Instr>& list, std::vector<Tensor>& slots, StateStore* state) const;
    const Tensor& slotValue(const std::vector<Tensor>& slots, int slot) const {
        return slot >= 0 ? slots[size_t(slot)] : consts[size_t(-slot - 1)];
    }

    std::string name;
    std::string modelLabel;  // the model folder's name, for the profile
    std::vector<Tensor> consts;
    int numSlots = 0;
    std::vector<Instr> code;
    std::vector<Input> inputs;
    std::vector<StateParam> states;
    std::vector<Output> outputs;
    std::map<std::string, int64_t> histogram;
};

struct OpCtx {
    const CompiledFunction& fn;
    const Instr& ins;
    std::vector<Tensor>& slots;
    StateStore* state;
    bool folding = false;  // running once while the model loads

    const Tensor* arg(int k) const {
        const ArgBinding& b = ins.args[size_t(k)];
        if (b.slot == kAbsent) return nullptr;
        const Tensor& t = fn.slotValue(slots, b.slot);
        return t.present ? &t : nullptr;
    }
    const Tensor& req(int k) const;
    std::vector<const Tensor*> tuple(int k) const;
    bool has(int k) const { return ins.args[size_t(k)].slot != kAbsent || ins.args[size_t(k)].tuple >= 0; }
    DType outType(int j) const { return ins.outTypes[size_t(j)]; }
    size_t numOutputs() const { return ins.outs.size(); }
    Tensor& alloc(int j, const Shape& s);
    Tensor& zeros(int j, const Shape& s);
    // For kernels that only produce floats: errors when the program declares another type.
    Tensor& allocF(int j, const Shape& s);
    void set(int j, Tensor t);
    [[noreturn]] void error(const std::string& message) const;
    // Runs nested block k of this op in the same frame.
    void runBlock(size_t k) const { fn.runCode(ins.blocks[k].code, slots, state); }
    const Tensor& blockOutput(size_t k, size_t j) const;

    // Argument helpers (constants or computed values).
    int64_t intArg(int k, int64_t fallback) const;
    float floatArg(int k, float fallback) const;
    bool boolArg(int k, bool fallback) const;
    std::string stringArg(int k, const std::string& fallback) const;
    std::vector<int64_t> intsArg(int k) const;  // empty when absent
    int axisArg(int k, int rank, int64_t fallback) const;
};

Tensor literalToTensor(const TypedLiteral& lit, const std::filesystem::path& folder,
                       std::map<std::string, std::shared_ptr<BlobFile>>& blobs);

}  // namespace quill::ml::detail
