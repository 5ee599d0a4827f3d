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

// One discrete Fourier transform of n complex values read with a stride, into `bins` outputs; the input is
// cut or padded with zeros to `length`. Sums in double precision.
void transform(const float* re, const float* im, int64_t n, int64_t stride, int64_t length, int64_t bins, bool inverse, float* out,
               int64_t outStride) {
    const double sign = inverse ? 1.0 : -1.0;
    const int64_t used = std::min(n, length);
    for (int64_t k = 0; k < bins; ++k) {
        double sr = 0, si = 0;
        for (int64_t t = 0; t < used; ++t) {
            // k * t reduced modulo the length keeps the angle exact for long transforms.
            double angle = sign * 2.0 * M_PI * double((k * t) % length) / double(length);
            double c = std::cos(angle), s = std::sin(angle);
            double xr = re[t * stride], xi = im ? im[t * stride] : 0.0;
            sr += xr * c - xi * s;
            si += xr * s + xi * c;
        }
        if (inverse) sr /= double(length), si /= double(length);
        out[k * outStride] = float(sr);
        out[k * outStride + 1] = float(si);
    }
}

// ONNX DFT: x [..., n, ..., 1 or 2] (real or complex along the last axis) transformed along `axis`.
// args: x, dft_length, axis, inverse, onesided
void onnxDftK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    const int r = x.shape.rank;
    if (r < 2 || (x.shape[r - 1] != 1 && x.shape[r - 1] != 2)) c.error("the last axis must hold 1 (real) or 2 (complex) values, not " + x.shape.str());
    int64_t a = c.intArg(2, 1);
    if (a < 0) a += r;
    if (a < 0 || a >= r - 1) c.error("axis " + std::to_string(c.intArg(2, 1)) + " is out of range for " + x.shape.str());
    const int axis = int(a);
    const bool inverse = c.boolArg(3, false), onesided = c.boolArg(4, false);
    if (inverse && onesided) c.error("an inverse transform cannot be one-sided");
    const int64_t n = x.shape[axis], length = c.arg(1) ? c.intArg(1, n) : n;
    if (length < 1) c.error("dft_length must be at least 1");
    const int64_t bins = onesided ? length / 2 + 1 : length;
    const bool complex = x.shape[r - 1] == 2;
    Shape s = x.shape;
    s[axis] = bins;
    s[r - 1] = 2;
    Tensor& o = c.allocF(0, s);
    int64_t outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= x.shape[i];
    for (int i = axis + 1; i < r - 1; ++i) inner *= x.shape[i];
    const int64_t w = x.shape[r - 1];
    for (int64_t p = 0; p < outer; ++p)
        for (int64_t q = 0; q < inner; ++q) {
            const float* src = x.f() + (p * n * inner + q) * w;
            transform(src, complex ? src + 1 : nullptr, n, inner * w, length, bins, inverse, o.f() + (p * bins * inner + q) * 2, inner * 2);
        }
}

// ONNX STFT: signal [batch, length, 1 or 2] cut into frames of frame_length every frame_step, each weighted
// by the window and transformed: [batch, frames, bins, 2].
// args: signal, frame_step, window, frame_length, onesided
void onnxStftK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    if (x.shape.rank != 3 || (x.shape[2] != 1 && x.shape[2] != 2)) c.error("the signal must be [batch, length, 1 or 2], not " + x.shape.str());
    const int64_t step = c.intArg(1, 0);
    if (step < 1) c.error("frame_step must be at least 1");
    Tensor window;
    if (const Tensor* wt = c.arg(2)) {
        window = asFloat(*wt);
        if (window.shape.rank != 1) c.error("the window must be one-dimensional");
    }
    int64_t frameLength = c.arg(3) ? c.intArg(3, 0) : (window.present ? window.shape[0] : 0);
    if (frameLength < 1) c.error("frame_length or a window is required");
    if (window.present && window.shape[0] != frameLength) c.error("the window has " + std::to_string(window.shape[0]) + " values for frames of " + std::to_string(frameLength));
    const bool complex = x.shape[2] == 2, onesided = c.boolArg(4, true);
    if (complex && onesided) c.error("a one-sided transform needs a real signal");
    const int64_t B = x.shape[0], L = x.shape[1], w = x.shape[2];
    if (L < frameLength) c.error("the signal of " + std::to_string(L) + " samples is shorter than one frame of " + std::to_string(frameLength));
    const int64_t frames = (L - frameLength) / step + 1, bins = onesided ? frameLength / 2 + 1 : frameLength;
    Tensor& o = c.allocF(0, Shape{B, frames, bins, 2});
    std::vector<float> re(static_cast<size_t>(frameLength)), im(static_cast<size_t>(frameLength));
    for (int64_t b = 0; b < B; ++b)
        for (int64_t f = 0; f < frames; ++f) {
            const float* src = x.f() + (b * L + f * step) * w;
            for (int64_t t = 0; t < frameLength; ++t) {
                float g = window.present ? window.f()[t] : 1.0f;
                re[size_t(t)] = src[t * w] * g;
                im[size_t(t)] = complex ? src[t * w + 1] * g : 0.0f;
            }
            transform(re.data(), im.data(), frameLength, 1, frameLength, bins, false, o.f() + (b * frames + f) * bins * 2, 2);
        }
}

// ONNX HannWindow: 0.5 - 0.5 cos(2 pi n / N), N the size (periodic) or the size minus one (symmetric).
// args: size, periodic
void onnxHannWindowK(OpCtx& c) {
    const int64_t size = c.intArg(0, 0);
    if (size < 0) c.error("the size must not be negative");
    const double N = c.boolArg(1, true) ? double(size) : double(size - 1);
    Tensor& o = c.allocF(0, Shape{size});
    for (int64_t k = 0; k < size; ++k) o.f()[k] = N > 0 ? float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(k) / N)) : 1.0f;
}

// ONNX MelWeightMatrix: [dft_length / 2 + 1, num_mel_bins] triangular filters whose edges are the mel-spaced
// frequencies between the two edges, rounded down to spectrum bins as the operator defines.
// args: num_mel_bins, dft_length, sample_rate, lower_edge_hertz, upper_edge_hertz
void onnxMelWeightMatrixK(OpCtx& c) {
    const int64_t mels = c.intArg(0, 0), dft = c.intArg(1, 0), rate = c.intArg(2, 0);
    const double low = c.floatArg(3, 0.0f), high = c.floatArg(4, 0.0f);
    if (mels < 1 || dft < 1 || rate < 1) c.error("num_mel_bins, dft_length and sample_rate must be positive");
    if (!(low >= 0 && low < high)) c.error("the edges must satisfy 0 <= lower < upper");
    const int64_t spectrum = dft / 2 + 1;
    auto toMel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const double lowMel = toMel(low), step = (toMel(high) - lowMel) / double(mels + 1);
    std::vector<int64_t> edge(size_t(mels + 2));
    for (int64_t k = 0; k < mels + 2; ++k) {
        double hz = 700.0 * (std::pow(10.0, (double(k) * step + lowMel) / 2595.0) - 1.0);
        edge[size_t(k)] = int64_t(std::floor(double(dft + 1) * hz / double(rate)));
        if (edge[size_t(k)] < 0 || edge[size_t(k)] >= spectrum) c.error("the upper edge lies beyond the spectrum of " + std::to_string(spectrum) + " bins");
    }
    Tensor& o = c.zeros(0, Shape{spectrum, mels});
    for (int64_t m = 0; m < mels; ++m) {
        const int64_t left = edge[size_t(m)], centre = edge[size_t(m + 1)], right = edge[size_t(m + 2)];
        if (centre == left) o.f()[centre * mels + m] = 1.0f;
        else
            for (int64_t j = left; j <= centre; ++j) o.f()[j * mels + m] = float(double(j - left) / double(centre - left));
        for (int64_t j = centre; j < right; ++j) o.f()[j * mels + m] = float(double(right - j) / double(right - centre));
    }
}

}  // namespace

void registerOnnxOps(OpRegistry& r) {
    r.add("onnx_slice", {"x", "starts", "ends", "axes", "steps"}, onnxSliceK);
    r.add("onnx_dft", {"x", "dft_length", "axis", "inverse", "onesided"}, onnxDftK);
    r.add("onnx_stft", {"signal", "frame_step", "window", "frame_length", "onesided"}, onnxStftK);
    r.add("onnx_hann_window", {"size", "periodic"}, onnxHannWindowK);
    r.add("onnx_mel_weight_matrix", {"num_mel_bins", "dft_length", "sample_rate", "lower_edge_hertz", "upper_edge_hertz"}, onnxMelWeightMatrixK);
}

}  // namespace quill::ml::detail
