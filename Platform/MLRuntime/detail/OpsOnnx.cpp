// Ops of the ONNX front end that have no program-form equivalent: they follow ONNX's own semantics.
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

// Copies the elements the per-axis index lists pick (row-major), whatever the element type.
Tensor pick(const Tensor& x, const std::vector<std::vector<int64_t>>& maps) {
    Shape s;
    for (const auto& m : maps) s.push(int64_t(m.size()));
    Tensor o = Tensor::alloc(x.dtype, s);
    const int r = x.shape.rank;
    std::vector<int64_t> stride(size_t(r), 1);
    for (int i = r - 2; i >= 0; --i) stride[size_t(i)] = stride[size_t(i + 1)] * x.shape[i + 1];
    const int64_t n = s.count();
    std::vector<int64_t> at(size_t(r), 0);
    for (int64_t k = 0; k < n; ++k) {
        int64_t src = 0;
        for (int i = 0; i < r; ++i) src += maps[size_t(i)][size_t(at[size_t(i)])] * stride[size_t(i)];
        if (x.isFloat()) o.f()[k] = x.f()[src];
        else o.i()[k] = x.i()[src];
        for (int i = r - 1; i >= 0; --i) {
            if (++at[size_t(i)] < s[i]) break;
            at[size_t(i)] = 0;
        }
    }
    return o;
}

// ONNX Slice with the input's rank and the bounds known only when it runs.
// args: x, starts, ends, axes, steps
void onnxSliceK(OpCtx& c) {
    const Tensor& x = c.req(0);
    const int r = x.shape.rank;
    std::vector<int64_t> starts = c.intsArg(1), ends = c.intsArg(2), axes = c.intsArg(3), steps = c.intsArg(4);
    if (!c.has(3)) for (size_t k = 0; k < starts.size(); ++k) axes.push_back(int64_t(k));
    if (!c.has(4)) steps.assign(starts.size(), 1);
    if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size()) c.error("starts, ends, axes and steps differ in length");
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(r));
    std::vector<bool> sliced(size_t(r), false);
    for (size_t k = 0; k < axes.size(); ++k) {
        int64_t a = axes[k] < 0 ? axes[k] + r : axes[k];
        if (a < 0 || a >= r || sliced[size_t(a)]) c.error("axis " + std::to_string(axes[k]) + " is out of range or repeated for " + x.shape.str());
        sliced[size_t(a)] = true;
        const int64_t d = x.shape[int(a)], step = steps[k];
        if (step == 0) c.error("step 0");
        int64_t b = starts[k] < 0 ? starts[k] + d : starts[k], e = ends[k] < 0 ? ends[k] + d : ends[k];
        if (step > 0) {
            b = std::clamp<int64_t>(b, 0, d);
            e = std::clamp<int64_t>(e, 0, d);
            for (int64_t q = b; q < e; q += step) maps[size_t(a)].push_back(q);
        } else {
            b = std::clamp<int64_t>(b, 0, d - 1);
            e = std::clamp<int64_t>(e, -1, d - 1);
            for (int64_t q = b; q > e; q += step) maps[size_t(a)].push_back(q);
        }
    }
    for (int i = 0; i < r; ++i)
        if (!sliced[size_t(i)])
            for (int64_t q = 0; q < x.shape[i]; ++q) maps[size_t(i)].push_back(q);
    c.set(0, pick(x, maps));
}

}  // namespace

void registerOnnxOps(OpRegistry& r) {
    r.add("onnx_slice", {"x", "starts", "ends", "axes", "steps"}, onnxSliceK);
}

}  // namespace quill::ml::detail
