#pragma once
// Matrix products on the CPU's widest vectors (AVX-512 or AVX2, picked at run time by the kernel library).
#include <cstdint>
#include <memory>
#include <mutex>

namespace quill::ml::detail {

// C = op(A) op(B) + beta C, row-major (op transposes when asked), on this thread's share of the pool.
void sgemm(bool ta, bool tb, int64_t m, int64_t n, int64_t k, const float* a, const float* b, float* c, float beta);

// Activation applied in the product's output pass.
enum class PostOp { none, relu, silu, sigmoid, tanh };

// y = act(x W^T + bias) over the m rows of x, for a constant weight W [n, k]. The weight is reordered into
// the kernel's blocked layout on the first call and kept: never repacked per prediction. `weight` is read
// only during that first call; a later layout (another row count or thread share may want one) is made
// from the first. Any number of threads may run it at once.
class PackedLinear {
public:
    PackedLinear(const float* weight, int64_t n, int64_t k);
    ~PackedLinear();
    void run(const float* x, int64_t m, const float* bias, float* y, PostOp act) const;
    int64_t outFeatures() const { return n_; }
    int64_t inFeatures() const { return k_; }
    // Weight layouts packed so far (one unless row counts or thread shares need another).
    size_t packedLayouts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int64_t n_, k_;
};

}  // namespace quill::ml::detail
