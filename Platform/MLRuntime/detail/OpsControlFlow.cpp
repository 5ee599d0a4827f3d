// Control flow: cond and while_loop run nested blocks in the function's frame.
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

[[noreturn]] void blockError(const Instr& ins, const std::string& what) {
    fail(MLErrorCode::malformedProgram, "op " + ins.op->name + " ('" + ins.name + "', model.mil line " + std::to_string(ins.line) + "): " + what);
}

// Two blocks (taken when pred is true, when false) without parameters, each giving the op's results.
void checkCond(const Instr& ins, size_t numOutputs) {
    if (ins.blocks.size() != 2) blockError(ins, "needs two blocks, has " + std::to_string(ins.blocks.size()));
    for (const auto& b : ins.blocks) {
        if (!b.params.empty()) blockError(ins, "its blocks take no parameters");
        if (b.outputs.size() != numOutputs) blockError(ins, "a block returns " + std::to_string(b.outputs.size()) + " values for " + std::to_string(numOutputs) + " results");
    }
}

// args: pred
void condK(OpCtx& c) {
    const Tensor& p = c.req(0);
    if (p.isString() || p.count() != 1) c.error("pred must be a single boolean");
    size_t k = p.getF(0) != 0 ? 0 : 1;
    c.runBlock(k);
    for (size_t j = 0; j < c.numOutputs(); ++j) c.set(int(j), c.blockOutput(k, j));
}

// A condition block (loop variables -> one boolean) and a body block (loop variables -> new loop
// variables); the results are the loop variables when the condition turns false.
void checkWhile(const Instr& ins, size_t numOutputs) {
    if (ins.blocks.size() != 2) blockError(ins, "needs a condition block and a body block, has " + std::to_string(ins.blocks.size()) + " block(s)");
    const CodeBlock& cond = ins.blocks[0];
    const CodeBlock& body = ins.blocks[1];
    if (cond.params.size() != numOutputs || body.params.size() != numOutputs) {
        blockError(ins, "its blocks must take the " + std::to_string(numOutputs) + " loop variables");
    }
    if (cond.outputs.size() != 1) blockError(ins, "the condition block must return one boolean");
    if (body.outputs.size() != numOutputs) blockError(ins, "the body block must return the " + std::to_string(numOutputs) + " loop variables");
}

// args: loop_vars
void whileLoopK(OpCtx& c) {
    std::vector<Tensor> vars;
    for (const Tensor* t : c.tuple(0)) vars.push_back(*t);
    if (vars.size() != c.numOutputs()) c.error("has " + std::to_string(vars.size()) + " loop variables for " + std::to_string(c.numOutputs()) + " results");
    const CodeBlock& cond = c.ins.blocks[0];
    const CodeBlock& body = c.ins.blocks[1];
    auto bind = [&](const CodeBlock& b) {
        for (size_t q = 0; q < vars.size(); ++q) c.slots[size_t(b.params[q])] = vars[q];
    };
    while (true) {
        bind(cond);
        c.runBlock(0);
        const Tensor& p = c.blockOutput(0, 0);
        if (p.isString() || p.count() != 1) c.error("the condition block must return a single boolean");
        if (p.getF(0) == 0) break;
        bind(body);
        c.runBlock(1);
        // Loop variables may change shape from one iteration to the next (growing sequences).
        for (size_t q = 0; q < vars.size(); ++q) vars[q] = c.blockOutput(1, q);
    }
    for (size_t j = 0; j < vars.size(); ++j) c.set(int(j), vars[j]);
}

}  // namespace

void registerControlFlowOps(OpRegistry& r) {
    r.add("cond", {"pred"}, condK, false, checkCond);
    r.add("while_loop", {"loop_vars"}, whileLoopK, false, checkWhile);
}

}  // namespace quill::ml::detail
