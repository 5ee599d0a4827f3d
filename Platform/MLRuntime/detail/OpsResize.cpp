// Image-style resampling over the last two axes (upsample, resize, crop, crop_resize), block moves between
// space, depth and batch, and sliding windows.
#include <algorithm>
#include <cmath>

#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

// Sample positions along one axis: output k blends input i0[k] and i1[k] with weight w[k] on i1.
struct Grid {
    std::vector<int64_t> i0, i1;
    std::vector<float> w;

    static Grid identity(int64_t n) {
        Grid g;
        for (int64_t k = 0; k < n; ++k) g.add(float(k), n, false);
        return g;
    }
    // Adds the point at input coordinate `at` (clamped into [0, in - 1]); nearest rounds it.
    void add(float at, int64_t in, bool nearest) {
        float p = std::min(std::max(at, 0.0f), float(in - 1));
        if (nearest) p = std::min(std::floor(p + 0.5f), float(in - 1));
        int64_t a = int64_t(std::floor(p));
        int64_t b = std::min(a + 1, in - 1);
        i0.push_back(a);
        i1.push_back(b);
        w.push_back(p - float(a));
    }
    int64_t size() const { return int64_t(i0.size()); }
};

// Input coordinate of output point k of `out` for the sampling modes of the resize ops.
float samplePoint(OpCtx& c, const std::string& mode, int64_t k, int64_t in, int64_t out) {
    float fin = float(in), fout = float(out), fk = float(k);
    if (mode == "STRICT_ALIGN_CORNERS" || mode == "ALIGN_CORNERS") {
        if (out == 1) return mode == "ALIGN_CORNERS" ? (fin - 1) / 2 : 0.0f;
        return fk * (fin - 1) / (fout - 1);
    }
    if (mode == "DEFAULT") return out == 1 ? 0.0f : fk * (fin - fin / fout) / (fout - 1);
    if (mode == "OFFSET_CORNERS") {
        float delta = std::max(1.0f, fin - 1) / fout;
        return 0.5f * delta + fk * delta;
    }
    if (mode == "UNALIGN_CORNERS") return (fk + 0.5f) * fin / fout - 0.5f;
    c.error("unknown sampling_mode " + mode);
}

Grid modeGrid(OpCtx& c, const std::string& mode, int64_t in, int64_t out, bool nearest) {
    Grid g;
    for (int64_t k = 0; k < out; ++k) g.add(samplePoint(c, mode, k, in, out), in, nearest);
    return g;
}

// Bilinear blend of the last two axes of x through the two grids.
void resample(OpCtx& c, const Tensor& xin, const Grid& gh, const Grid& gw) {
    Tensor x = asFloat(xin);
    int r = x.shape.rank;
    int64_t H = x.shape[r - 2], Wd = x.shape[r - 1], planes = x.count() / std::max<int64_t>(H * Wd, 1);
    Shape os = x.shape;
    os[r - 2] = gh.size();
    os[r - 1] = gw.size();
    Tensor& o = c.allocF(0, os);
    int64_t OH = gh.size(), OW = gw.size();
    for (int64_t p = 0; p < planes; ++p) {
        const float* src = x.f() + p * H * Wd;
        float* dst = o.f() + p * OH * OW;
        for (int64_t i = 0; i < OH; ++i) {
            const float* r0 = src + gh.i0[size_t(i)] * Wd;
            const float* r1 = src + gh.i1[size_t(i)] * Wd;
            float wy = gh.w[size_t(i)];
            for (int64_t j = 0; j < OW; ++j) {
                int64_t a = gw.i0[size_t(j)], b = gw.i1[size_t(j)];
                float wx = gw.w[size_t(j)];
                float top = r0[a] + (r0[b] - r0[a]) * wx, bottom = r1[a] + (r1[b] - r1[a]) * wx;
                dst[i * OW + j] = top + (bottom - top) * wy;
            }
        }
    }
}

void needSpatial(OpCtx& c, const Tensor& x) {
    if (x.shape.rank < 3) c.error("x must have rank 3 or more (channels, height, width), not " + x.shape.str());
}

int64_t scaledSize(OpCtx& c, int64_t in, float scale) {
    if (!(scale > 0) || !std::isfinite(scale)) c.error("scale factors must be positive");
    return int64_t(std::floor(double(in) * scale));
}

// align_corners: corners map onto corners; otherwise half-pixel centres (the default without
// align_corners) or, with half_pixel_centers false, plain output / scale positions.
// args: x, scale_factor_height, scale_factor_width, align_corners, half_pixel_centers
void upsampleBilinearK(OpCtx& c) {
    const Tensor& x = c.req(0);
    needSpatial(c, x);
    int r = x.shape.rank;
    bool align = c.boolArg(3, true);
    bool halfPixel = c.boolArg(4, !align);
    if (align && halfPixel) c.error("align_corners and half_pixel_centers cannot both be true");
    auto grid = [&](int64_t in, float scale) {
        int64_t out = scaledSize(c, in, scale);
        Grid g;
        for (int64_t k = 0; k < out; ++k) {
            float at = align ? (out > 1 ? float(k) * float(in - 1) / float(out - 1) : 0.0f)
                             : (halfPixel ? (float(k) + 0.5f) / scale - 0.5f : float(k) / scale);
            g.add(at, in, false);
        }
        return g;
    };
    resample(c, x, grid(x.shape[r - 2], c.floatArg(1, 1.0f)), grid(x.shape[r - 1], c.floatArg(2, 1.0f)));
}

// Height and width from target_size_height and target_size_width (arguments 1 and 2).
std::pair<int64_t, int64_t> targetSize(OpCtx& c, const Tensor& x) {
    needSpatial(c, x);
    int64_t oh = c.intArg(1, 1), ow = c.intArg(2, 1);
    if (oh < 1 || ow < 1) c.error("target sizes must be positive");
    return {oh, ow};
}

// args: x, target_size_height, target_size_width, sampling_mode
void resizeBilinearK(OpCtx& c) {
    const Tensor& x = c.req(0);
    auto [oh, ow] = targetSize(c, x);
    int r = x.shape.rank;
    std::string mode = c.stringArg(3, "DEFAULT");
    resample(c, x, modeGrid(c, mode, x.shape[r - 2], oh, false), modeGrid(c, mode, x.shape[r - 1], ow, false));
}

// Output k takes input floor(k * in / out).
// args: x, target_size_height, target_size_width
void resizeNearestK(OpCtx& c) {
    const Tensor& x = c.req(0);
    auto [oh, ow] = targetSize(c, x);
    int r = x.shape.rank;
    auto grid = [](int64_t in, int64_t out) {
        Grid g;
        for (int64_t k = 0; k < out; ++k) g.add(float(k * in / out), in, false);
        return g;
    };
    resample(c, x, grid(x.shape[r - 2], oh), grid(x.shape[r - 1], ow));
}

// The last `resized_dims` (1 or 2) axes take their sizes from `shape` (0 keeps a size).
// args: x, shape, resized_dims, interpolation_mode, sampling_mode
void resizeK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::vector<int64_t> target = c.intsArg(1);
    int64_t k = c.intArg(2, int64_t(target.size()));
    int r = x.shape.rank;
    if (k < 1 || k > 2 || int64_t(target.size()) < k || r < k) c.error("resizes one or two trailing axes; shape " + Shape::of(target).str() + " and resized_dims " + std::to_string(k) + " do not fit");
    std::string interp = c.stringArg(3, "LINEAR"), mode = c.stringArg(4, "DEFAULT");
    if (interp != "LINEAR" && interp != "NEAREST_NEIGHBOR") c.error("unknown interpolation_mode " + interp);
    bool nearest = interp == "NEAREST_NEIGHBOR";
    Grid g[2];
    for (int q = 0; q < 2; ++q) {
        int axis = r - 2 + q;
        if (axis < 0) continue;
        int64_t in = x.shape[axis];
        int64_t want = q >= 2 - k ? target[target.size() - size_t(2 - q)] : 0;
        if (want < 0) c.error("negative target size");
        g[q] = want == 0 || want == in ? Grid::identity(in) : modeGrid(c, mode, in, want, nearest);
    }
    if (r >= 2) {
        resample(c, x, g[0], g[1]);
        return;
    }
    // Rank 1: resample as a single row.
    Tensor row = x.reshaped(Shape{1, x.shape[0]});
    Grid one = Grid::identity(1);
    resample(c, row, one, g[1]);
    c.set(0, c.slots[size_t(c.ins.outs[0])].reshaped(Shape{g[1].size()}));
}

// Removes crop_height[0] rows at the top and crop_height[1] at the bottom, likewise columns.
// args: x, crop_height, crop_width
void cropK(OpCtx& c) {
    const Tensor& x = c.req(0);
    needSpatial(c, x);
    int r = x.shape.rank;
    std::vector<int64_t> ch = c.intsArg(1), cw = c.intsArg(2);
    if (ch.size() != 2 || cw.size() != 2) c.error("crop_height and crop_width need two values each");
    int64_t H = x.shape[r - 2], Wd = x.shape[r - 1];
    if (ch[0] < 0 || ch[1] < 0 || cw[0] < 0 || cw[1] < 0 || ch[0] + ch[1] >= H || cw[0] + cw[1] >= Wd) {
        c.error("crops leave nothing of " + x.shape.str());
    }
    Grid gh, gw;
    for (int64_t k = ch[0]; k < H - ch[1]; ++k) gh.add(float(k), H, false);
    for (int64_t k = cw[0]; k < Wd - cw[1]; ++k) gw.add(float(k), Wd, false);
    if (x.isFloat()) {
        resample(c, x, gh, gw);
        return;
    }
    // Integers: copy exactly.
    Shape os = x.shape;
    os[r - 2] = gh.size();
    os[r - 1] = gw.size();
    Tensor& o = c.alloc(0, os);
    int64_t planes = x.count() / (H * Wd);
    for (int64_t p = 0; p < planes; ++p)
        for (int64_t i = 0; i < gh.size(); ++i)
            for (int64_t j = 0; j < gw.size(); ++j) o.i()[(p * gh.size() + i) * gw.size() + j] = x.i()[(p * H + gh.i0[size_t(i)]) * Wd + gw.i0[size_t(j)]];
}

// x [B, C, H, W], roi [N, 1, 4 or 5, 1, 1] (with 5 values the first is the batch index): output
// [N, B or 1, C, target_height, target_width], bilinear samples spread over each box corner to corner.
// args: x, roi, target_height, target_width, normalized_coordinates, spatial_scale, box_coordinate_mode,
//       sampling_mode, pad_value
void cropResizeK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    Tensor roi = asFloat(c.req(1));
    if (x.shape.rank != 4) c.error("x must be [batch, channels, height, width], not " + x.shape.str());
    int64_t B = x.shape[0], C = x.shape[1], H = x.shape[2], Wd = x.shape[3];
    int64_t per = roi.shape.rank >= 3 ? roi.shape[2] : 0;
    if ((per != 4 && per != 5) || roi.count() != roi.shape[0] * per) c.error("roi must be [N, 1, 4 or 5, 1, 1], not " + roi.shape.str());
    int64_t N = roi.shape[0], th = c.intArg(2, 1), tw = c.intArg(3, 1);
    if (th < 1 || tw < 1) c.error("target sizes must be positive");
    bool normalized = c.boolArg(4, false);
    float scale = c.floatArg(5, 1.0f), pad = c.floatArg(8, 0.0f);
    std::string boxMode = c.stringArg(6, "CORNERS_HEIGHT_FIRST"), mode = c.stringArg(7, "DEFAULT");
    if (mode != "ALIGN_CORNERS" && mode != "STRICT_ALIGN_CORNERS") {
        c.error("sampling_mode " + mode + " is not supported here (ALIGN_CORNERS and STRICT_ALIGN_CORNERS are)");
    }
    int64_t outB = per == 5 ? 1 : B;
    Tensor& o = c.allocF(0, Shape{N, outB, C, th, tw});
    for (int64_t n = 0; n < N; ++n) {
        const float* box = roi.f() + n * per;
        int64_t bIndex = 0;
        if (per == 5) {
            bIndex = int64_t(box[0]);
            if (bIndex < 0 || bIndex >= B) c.error("roi " + std::to_string(n) + " names batch " + std::to_string(bIndex) + " of " + std::to_string(B));
            ++box;
        }
        float y1, x1, y2, x2;
        if (boxMode == "CORNERS_HEIGHT_FIRST") y1 = box[0], x1 = box[1], y2 = box[2], x2 = box[3];
        else if (boxMode == "CORNERS_WIDTH_FIRST") x1 = box[0], y1 = box[1], x2 = box[2], y2 = box[3];
        else if (boxMode == "CENTER_SIZE_HEIGHT_FIRST") y1 = box[0] - box[2] / 2, x1 = box[1] - box[3] / 2, y2 = box[0] + box[2] / 2, x2 = box[1] + box[3] / 2;
        else if (boxMode == "CENTER_SIZE_WIDTH_FIRST") x1 = box[0] - box[2] / 2, y1 = box[1] - box[3] / 2, x2 = box[0] + box[2] / 2, y2 = box[1] + box[3] / 2;
        else c.error("unknown box_coordinate_mode " + boxMode);
        float sy = normalized ? float(H - 1) : scale, sx = normalized ? float(Wd - 1) : scale;
        y1 *= sy, y2 *= sy, x1 *= sx, x2 *= sx;
        auto at = [](float a, float b, int64_t k, int64_t n) { return n > 1 ? a + (b - a) * float(k) / float(n - 1) : (a + b) / 2; };
        for (int64_t b = 0; b < outB; ++b) {
            int64_t src = per == 5 ? bIndex : b;
            for (int64_t ch = 0; ch < C; ++ch) {
                const float* plane = x.f() + (src * C + ch) * H * Wd;
                float* dst = o.f() + (((n * outB + b) * C + ch) * th) * tw;
                for (int64_t i = 0; i < th; ++i) {
                    float py = at(y1, y2, i, th);
                    for (int64_t j = 0; j < tw; ++j) {
                        float px = at(x1, x2, j, tw);
                        if (py < 0 || py > float(H - 1) || px < 0 || px > float(Wd - 1)) {
                            dst[i * tw + j] = pad;
                            continue;
                        }
                        int64_t a = int64_t(py), l = int64_t(px);
                        int64_t a1 = std::min(a + 1, H - 1), l1 = std::min(l + 1, Wd - 1);
                        float wy = py - float(a), wx = px - float(l);
                        float top = plane[a * Wd + l] + (plane[a * Wd + l1] - plane[a * Wd + l]) * wx;
                        float bottom = plane[a1 * Wd + l] + (plane[a1 * Wd + l1] - plane[a1 * Wd + l]) * wx;
                        dst[i * tw + j] = top + (bottom - top) * wy;
                    }
                }
            }
        }
    }
}

// ---- block moves: each is a reshape, a transpose and a reshape ----

void permuteInto(OpCtx& c, const Tensor& x, const std::vector<int64_t>& view, const std::vector<int>& perm, const Shape& out) {
    Shape vs = Shape::of(view);
    if (vs.count() != x.count()) c.error("internal shape mismatch for " + x.shape.str());
    Tensor& o = c.alloc(0, out);
    Tensor src = o.isFloat() == x.isFloat() ? x : (o.isFloat() ? asFloat(x) : asInt(x));
    transposeIntoI(src.i(), o.i(), vs, perm.data());
}

struct Nchw {
    int64_t n, c, h, w;
};

Nchw rank4(OpCtx& c, const Tensor& x) {
    if (x.shape.rank != 4) c.error("x must be [batch, channels, height, width], not " + x.shape.str());
    return {x.shape[0], x.shape[1], x.shape[2], x.shape[3]};
}

int64_t blockArg(OpCtx& c, int k) {
    int64_t b = c.intArg(k, 0);
    if (b < 1) c.error("block size must be positive");
    return b;
}

// Channels into space blocks. Blocks outermost (depth_to_space): out[n, c, h*b+i, w*b+j] =
// x[n, (i*b + j)*C' + c, h, w]; channel-major (pixel_shuffle): x[n, c*b*b + i*b + j, h, w].
void toSpace(OpCtx& c, bool channelMajor) {
    const Tensor& x = c.req(0);
    Nchw s = rank4(c, x);
    int64_t b = blockArg(c, 1);
    if (s.c % (b * b)) c.error("channels " + std::to_string(s.c) + " are not a multiple of the block size squared");
    int64_t cc = s.c / (b * b);
    Shape out{s.n, cc, s.h * b, s.w * b};
    if (channelMajor) permuteInto(c, x, {s.n, cc, b, b, s.h, s.w}, {0, 1, 4, 2, 5, 3}, out);
    else permuteInto(c, x, {s.n, b, b, cc, s.h, s.w}, {0, 3, 4, 1, 5, 2}, out);
}

// The inverses: space blocks into channels (space_to_depth, pixel_unshuffle).
void toDepth(OpCtx& c, bool channelMajor) {
    const Tensor& x = c.req(0);
    Nchw s = rank4(c, x);
    int64_t b = blockArg(c, 1);
    if (s.h % b || s.w % b) c.error("height and width must be multiples of the block size");
    std::vector<int> perm = channelMajor ? std::vector<int>{0, 1, 3, 5, 2, 4} : std::vector<int>{0, 3, 5, 1, 2, 4};
    permuteInto(c, x, {s.n, s.c, s.h / b, b, s.w / b, b}, perm, Shape{s.n, s.c * b * b, s.h / b, s.w / b});
}

void depthToSpaceK(OpCtx& c) { toSpace(c, false); }
void pixelShuffleK(OpCtx& c) { toSpace(c, true); }
void spaceToDepthK(OpCtx& c) { toDepth(c, false); }
void pixelUnshuffleK(OpCtx& c) { toDepth(c, true); }

std::vector<int64_t> pairArg(OpCtx& c, int k, size_t n) {
    std::vector<int64_t> v = c.intsArg(k);
    if (v.size() != n) c.error("argument '" + c.ins.op->args[size_t(k)] + "' needs " + std::to_string(n) + " values");
    for (int64_t e : v)
        if (e < 0) c.error("argument '" + c.ins.op->args[size_t(k)] + "' holds a negative value");
    return v;
}

// Pads height and width, then moves the blocks into the batch: out[(i*bw + j)*B + b, c, h, w] =
// padded[b, c, h*bh + i, w*bw + j].
// args: x, block_shape, paddings
void spaceToBatchK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Nchw s = rank4(c, x);
    std::vector<int64_t> bs = pairArg(c, 1, 2), pd = pairArg(c, 2, 4);
    if (bs[0] < 1 || bs[1] < 1) c.error("block_shape must be positive");
    int64_t H = s.h + pd[0] + pd[1], Wd = s.w + pd[2] + pd[3];
    if (H % bs[0] || Wd % bs[1]) c.error("padded height and width must be multiples of block_shape");
    Tensor padded = Tensor::zeros(x.dtype, Shape{s.n, s.c, H, Wd});
    for (int64_t p = 0; p < s.n * s.c; ++p)
        for (int64_t h = 0; h < s.h; ++h)
            std::memcpy(padded.i() + (p * H + h + pd[0]) * Wd + pd[2], x.i() + (p * s.h + h) * s.w, size_t(s.w) * 4);
    permuteInto(c, padded, {s.n, s.c, H / bs[0], bs[0], Wd / bs[1], bs[1]}, {3, 5, 0, 1, 2, 4},
                Shape{s.n * bs[0] * bs[1], s.c, H / bs[0], Wd / bs[1]});
}

// The inverse of space_to_batch, then crops [top, bottom, left, right].
// args: x, block_shape, crops
void batchToSpaceK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Nchw s = rank4(c, x);
    std::vector<int64_t> bs = pairArg(c, 1, 2), cr = pairArg(c, 2, 4);
    if (bs[0] < 1 || bs[1] < 1 || s.n % (bs[0] * bs[1])) c.error("batch must be a multiple of the block_shape product");
    int64_t B = s.n / (bs[0] * bs[1]), H = s.h * bs[0], Wd = s.w * bs[1];
    if (cr[0] + cr[1] >= H || cr[2] + cr[3] >= Wd) c.error("crops leave nothing");
    Tensor full = Tensor::alloc(x.dtype, Shape{B, s.c, H, Wd});
    std::vector<int> perm = {2, 3, 4, 0, 5, 1};
    transposeIntoI(x.i(), full.i(), Shape{bs[0], bs[1], B, s.c, s.h, s.w}, perm.data());
    int64_t oh = H - cr[0] - cr[1], ow = Wd - cr[2] - cr[3];
    Tensor& o = c.alloc(0, Shape{B, s.c, oh, ow});
    Tensor src = o.isFloat() == full.isFloat() ? full : (o.isFloat() ? asFloat(full) : asInt(full));
    for (int64_t p = 0; p < B * s.c; ++p)
        for (int64_t h = 0; h < oh; ++h) std::memcpy(o.i() + (p * oh + h) * ow, src.i() + (p * H + h + cr[0]) * Wd + cr[2], size_t(ow) * 4);
}

// Axis `axis` of length L becomes two axes [(L - size) / stride + 1, size]:
// out[..., w, k, ...] = x[..., w*stride + k, ...].
// args: x, axis, size, stride
void slidingWindowsK(OpCtx& c) {
    const Tensor& x = c.req(0);
    int r = x.shape.rank;
    int axis = c.axisArg(1, r, 0);
    int64_t size = c.intArg(2, 0), stride = c.intArg(3, 1);
    int64_t L = x.shape[axis];
    if (size < 1 || size > L || stride < 1) c.error("size must be within 1.." + std::to_string(L) + " and stride positive");
    int64_t windows = (L - size) / stride + 1;
    if (r + 1 > kMaxRank) c.error("the result would have rank above 8");
    Shape os;
    for (int i = 0; i < r; ++i) {
        if (i == axis) {
            os.push(windows);
            os.push(size);
        } else {
            os.push(x.shape[i]);
        }
    }
    int64_t outer, mid, inner;
    splitAround(x.shape, axis, axis + 1, outer, mid, inner);
    Tensor& o = c.alloc(0, os);
    Tensor src = o.isFloat() == x.isFloat() ? x : (o.isFloat() ? asFloat(x) : asInt(x));
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t w = 0; w < windows; ++w)
            std::memcpy(o.i() + (a * windows + w) * size * inner, src.i() + (a * L + w * stride) * inner, size_t(size * inner) * 4);
}

}  // namespace

void registerResizeOps(OpRegistry& r) {
    r.add("upsample_bilinear", {"x", "scale_factor_height", "scale_factor_width", "align_corners", "half_pixel_centers"}, upsampleBilinearK);
    r.add("resize_bilinear", {"x", "target_size_height", "target_size_width", "sampling_mode"}, resizeBilinearK);
    r.add("resize_nearest_neighbor", {"x", "target_size_height", "target_size_width"}, resizeNearestK);
    r.add("resize", {"x", "shape", "resized_dims", "interpolation_mode", "sampling_mode"}, resizeK);
    r.add("crop", {"x", "crop_height", "crop_width"}, cropK);
    r.add("crop_resize", {"x", "roi", "target_height", "target_width", "normalized_coordinates", "spatial_scale", "box_coordinate_mode",
                          "sampling_mode", "pad_value"},
          cropResizeK);
    r.add("depth_to_space", {"x", "block_size"}, depthToSpaceK);
    r.add("space_to_depth", {"x", "block_size"}, spaceToDepthK);
    r.add("pixel_shuffle", {"x", "upscale_factor"}, pixelShuffleK);
    r.add("pixel_unshuffle", {"x", "downscale_factor"}, pixelUnshuffleK);
    r.add("space_to_batch", {"x", "block_shape", "paddings"}, spaceToBatchK);
    r.add("batch_to_space", {"x", "block_shape", "crops"}, batchToSpaceK);
    r.add("sliding_windows", {"x", "axis", "size", "stride"}, slidingWindowsK);
}

}  // namespace quill::ml::detail
