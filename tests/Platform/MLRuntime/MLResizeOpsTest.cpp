// Resampling and block-move ops. Bilinear sampling of a function linear in the row and column reproduces
// it exactly, so each case's reference is that function at the sample coordinates the mode defines.
#include <gtest/gtest.h>

#include <numeric>

#include "MLTestUtil.hpp"

namespace quill::ml::test {
namespace {

using W = MLProgramWriter;

// x [1, C, H, W] with x = 10 c + 3 h + w.
std::vector<float> linearImage(int C, int H, int Wd) {
    std::vector<float> v;
    for (int c = 0; c < C; ++c)
        for (int h = 0; h < H; ++h)
            for (int w = 0; w < Wd; ++w) v.push_back(float(10 * c + 3 * h + w));
    return v;
}

double clampTo(double v, int n) { return std::min(std::max(v, 0.0), double(n - 1)); }

std::vector<float> sampleLinear(int C, const std::vector<double>& ys, const std::vector<double>& xs) {
    std::vector<float> out;
    for (int c = 0; c < C; ++c)
        for (double y : ys)
            for (double x : xs) out.push_back(float(10 * c + 3 * y + x));
    return out;
}

using Coord = double (*)(int k, int in, int out);

std::vector<double> coords(Coord f, int in, int out) {
    std::vector<double> v;
    for (int k = 0; k < out; ++k) v.push_back(clampTo(f(k, in, out), in));
    return v;
}

std::shared_ptr<MLDictionaryFeatureProvider> runOn(const std::string& xType, const std::vector<int64_t>& shape, const std::vector<float>& xv,
                                                   const std::string& body, const std::string& outs) {
    ModelBench bench;
    auto model = bench.load(W::program(xType + " x", body, outs));
    return model->prediction(MLDictionaryFeatureProvider{{"x", arr(shape, xv)}});
}

TEST(MLResizeOps, BilinearSamplingModes) {
    const int C = 2, H = 3, Wd = 4;
    auto xv = linearImage(C, H, Wd);
    struct Case {
        std::string call;  // producing [1, 2, OH, OW]
        int oh, ow;
        Coord f;
    } cases[] = {
        {"upsample_bilinear(x = x, scale_factor_height = fp32(2), scale_factor_width = fp32(1.5), align_corners = bool(true))", 6, 6,
         [](int k, int in, int out) { return double(k) * (in - 1) / (out - 1); }},
        {"upsample_bilinear(x = x, scale_factor_height = fp32(2), scale_factor_width = fp32(1.5), align_corners = bool(false))", 6, 6,
         [](int k, int in, int out) { return (k + 0.5) * in / out - 0.5; }},
        {"upsample_bilinear(x = x, scale_factor_height = fp32(2), scale_factor_width = fp32(1.5), align_corners = bool(false), half_pixel_centers = bool(false))",
         6, 6, [](int k, int in, int out) { return double(k) * in / out; }},
        {"resize_bilinear(x = x, target_size_height = int32(5), target_size_width = int32(2), sampling_mode = string(\"STRICT_ALIGN_CORNERS\"))", 5, 2,
         [](int k, int in, int out) { return double(k) * (in - 1) / (out - 1); }},
        {"resize_bilinear(x = x, target_size_height = int32(5), target_size_width = int32(1), sampling_mode = string(\"ALIGN_CORNERS\"))", 5, 1,
         [](int k, int in, int out) { return out == 1 ? (in - 1) / 2.0 : double(k) * (in - 1) / (out - 1); }},
        {"resize_bilinear(x = x, target_size_height = int32(5), target_size_width = int32(3), sampling_mode = string(\"DEFAULT\"))", 5, 3,
         [](int k, int in, int out) { return double(k) * (in - double(in) / out) / (out - 1); }},
        {"resize_bilinear(x = x, target_size_height = int32(5), target_size_width = int32(3), sampling_mode = string(\"OFFSET_CORNERS\"))", 5, 3,
         [](int k, int in, int out) {
             double delta = std::max(1.0, in - 1.0) / out;
             return 0.5 * delta + k * delta;
         }},
        {"resize_bilinear(x = x, target_size_height = int32(5), target_size_width = int32(3), sampling_mode = string(\"UNALIGN_CORNERS\"))", 5, 3,
         [](int k, int in, int out) { return (k + 0.5) * in / out - 0.5; }},
        {"resize(x = x, shape = tensor<int32, [2]>([5, 3]), resized_dims = uint32(2), interpolation_mode = string(\"LINEAR\"), sampling_mode = string(\"UNALIGN_CORNERS\"))",
         5, 3, [](int k, int in, int out) { return (k + 0.5) * in / out - 0.5; }},
    };
    for (const auto& cs : cases) {
        std::string outType = W::tensorType("fp32", {1, C, cs.oh, cs.ow});
        auto out = runOn("tensor<fp32, [1, 2, 3, 4]>", {1, C, H, Wd}, xv, "        " + outType + " y = " + cs.call + "[name = string(\"y\")];\n", "y");
        SCOPED_TRACE(cs.call);
        EXPECT_EQ(out->multiArray("y")->shape(), (std::vector<int64_t>{1, C, cs.oh, cs.ow}));
        expectNear(outputFloats(*out, "y"), sampleLinear(C, coords(cs.f, H, cs.oh), coords(cs.f, Wd, cs.ow)), 1e-5f);
    }
}

TEST(MLResizeOps, NearestResizesAndCrop) {
    const int H = 3, Wd = 4;
    std::vector<float> xv(H * Wd);
    std::iota(xv.begin(), xv.end(), 0.0f);
    std::string body =
        "        tensor<fp32, [1, 5, 2]> nn = resize_nearest_neighbor(x = x, target_size_height = int32(5), target_size_width = int32(2))[name = string(\"nn\")];\n"
        "        tensor<fp32, [1, 3, 7]> rz = resize(x = x, shape = tensor<int32, [2]>([0, 7]), resized_dims = uint32(2), interpolation_mode = string(\"NEAREST_NEIGHBOR\"), sampling_mode = string(\"ALIGN_CORNERS\"))[name = string(\"rz\")];\n"
        "        tensor<fp32, [1, 1, 2]> cr = crop(x = x, crop_height = tensor<int32, [2]>([1, 1]), crop_width = tensor<int32, [2]>([2, 0]))[name = string(\"cr\")];\n"
        "        tensor<fp32, [1, 6, 8]> un = upsample_nearest_neighbor(x = x, scale_factor_height = fp32(2), scale_factor_width = fp32(2))[name = string(\"un\")];\n";
    auto out = runOn("tensor<fp32, [1, 3, 4]>", {1, H, Wd}, xv, body, "nn, rz, cr, un");
    std::vector<float> nn, rz, un;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 2; ++j) nn.push_back(xv[size_t((i * H / 5) * Wd + j * Wd / 2)]);
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < 7; ++j) rz.push_back(xv[size_t(i * Wd + int(std::floor(j * 3.0 / 6 + 0.5)))]);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 8; ++j) un.push_back(xv[size_t((i / 2) * Wd + j / 2)]);
    expectNear(outputFloats(*out, "nn"), nn);
    expectNear(outputFloats(*out, "rz"), rz);
    expectNear(outputFloats(*out, "cr"), {xv[6], xv[7]});
    expectNear(outputFloats(*out, "un"), un);
}

TEST(MLResizeOps, CropResizeBoxes) {
    const int C = 2, H = 5, Wd = 6;
    auto xv = linearImage(C, H, Wd);
    // Two boxes with batch indices (corners, height first), one of them reaching past the image.
    std::string body =
        "        tensor<fp32, [2, 1, 2, 3, 4]> y = crop_resize(x = x, roi = tensor<fp32, [2, 1, 5, 1, 1]>([0, 1, 1, 3, 4, 0, 0, 2, 4, 7]), target_height = int32(3), target_width = int32(4), normalized_coordinates = bool(false), spatial_scale = fp32(1), box_coordinate_mode = string(\"CORNERS_HEIGHT_FIRST\"), sampling_mode = string(\"ALIGN_CORNERS\"), pad_value = fp32(-1))[name = string(\"y\")];\n"
        "        tensor<fp32, [1, 1, 2, 2, 2]> n = crop_resize(x = x, roi = tensor<fp32, [1, 1, 4, 1, 1]>([0.5, 0.5, 0.5, 1]), target_height = int32(2), target_width = int32(2), normalized_coordinates = bool(true), box_coordinate_mode = string(\"CENTER_SIZE_WIDTH_FIRST\"), sampling_mode = string(\"ALIGN_CORNERS\"))[name = string(\"n\")];\n";
    auto out = runOn("tensor<fp32, [1, 2, 5, 6]>", {1, C, H, Wd}, xv, body, "y, n");
    auto spread = [](double a, double b, int n) {
        std::vector<double> v;
        for (int k = 0; k < n; ++k) v.push_back(a + (b - a) * k / (n - 1));
        return v;
    };
    std::vector<float> y = sampleLinear(C, spread(1, 3, 3), spread(1, 4, 4));
    std::vector<double> ys = spread(0, 4, 3), xs = spread(2, 7, 4);
    for (int c = 0; c < C; ++c)
        for (double py : ys)
            for (double px : xs) y.push_back(px > Wd - 1 ? -1.0f : float(10 * c + 3 * py + px));
    expectNear(outputFloats(*out, "y"), y, 1e-5f);
    // Centre (x 0.5, y 0.5), size (w 0.5, h 1), scaled by (W - 1, H - 1).
    expectNear(outputFloats(*out, "n"), sampleLinear(C, spread(0, 4, 2), spread(1.25, 3.75, 2)), 1e-5f);
}

TEST(MLResizeOps, BlockMovesBetweenSpaceDepthAndBatch) {
    const int N = 2, C = 8, H = 2, Wd = 4;
    std::vector<float> xv(N * C * H * Wd);
    std::iota(xv.begin(), xv.end(), 0.0f);
    auto X = [&](int n, int c, int h, int w) { return xv[size_t(((n * C + c) * H + h) * Wd + w)]; };
    std::string body =
        "        tensor<fp32, [2, 2, 4, 8]> d2s = depth_to_space(x = x, block_size = int32(2))[name = string(\"d2s\")];\n"
        "        tensor<fp32, [2, 8, 2, 4]> back = space_to_depth(x = d2s, block_size = int32(2))[name = string(\"back\")];\n"
        "        tensor<fp32, [2, 2, 4, 8]> ps = pixel_shuffle(x = x, upscale_factor = uint32(2))[name = string(\"ps\")];\n"
        "        tensor<fp32, [2, 8, 2, 4]> pu = pixel_unshuffle(x = ps, downscale_factor = uint32(2))[name = string(\"pu\")];\n"
        "        tensor<fp32, [8, 8, 1, 3]> sb = space_to_batch(x = x, block_shape = tensor<int32, [2]>([2, 2]), paddings = tensor<int32, [4]>([0, 0, 1, 1]))[name = string(\"sb\")];\n"
        "        tensor<fp32, [2, 8, 2, 4]> bs = batch_to_space(x = sb, block_shape = tensor<int32, [2]>([2, 2]), crops = tensor<int32, [4]>([0, 0, 1, 1]))[name = string(\"bs\")];\n";
    auto out = runOn("tensor<fp32, [2, 8, 2, 4]>", {N, C, H, Wd}, xv, body, "d2s, back, ps, pu, sb, bs");
    std::vector<float> d2s, ps, sb;
    for (int n = 0; n < N; ++n)
        for (int c = 0; c < 2; ++c)
            for (int h = 0; h < 4; ++h)
                for (int w = 0; w < 8; ++w) {
                    int i = h % 2, j = w % 2;
                    d2s.push_back(X(n, (i * 2 + j) * 2 + c, h / 2, w / 2));
                    ps.push_back(X(n, c * 4 + i * 2 + j, h / 2, w / 2));
                }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int n = 0; n < N; ++n)
                for (int c = 0; c < C; ++c)
                    for (int w = 0; w < 3; ++w) {
                        int pw = w * 2 + j - 1;  // padded column -> input column
                        sb.push_back(pw < 0 || pw >= Wd ? 0.0f : X(n, c, i, pw));
                    }
    expectNear(outputFloats(*out, "d2s"), d2s);
    expectNear(outputFloats(*out, "ps"), ps);
    expectNear(outputFloats(*out, "sb"), sb);
    expectNear(outputFloats(*out, "back"), xv);
    expectNear(outputFloats(*out, "pu"), xv);
    expectNear(outputFloats(*out, "bs"), xv);
}

TEST(MLResizeOps, SlidingWindowsOverAnAxis) {
    std::vector<float> xv(2 * 7 * 3);
    std::iota(xv.begin(), xv.end(), 0.0f);
    std::string body =
        "        tensor<fp32, [2, 3, 3, 3]> y = sliding_windows(x = x, axis = int32(1), size = int32(3), stride = int32(2))[name = string(\"y\")];\n"
        "        tensor<int32, [2, 7, 2, 2]> i = sliding_windows(x = xi, axis = int32(-1), size = int32(2))[name = string(\"i\")];\n";
    ModelBench bench;
    auto model = bench.load(W::program("tensor<fp32, [2, 7, 3]> x",
                                       "        tensor<int32, [2, 7, 3]> xi = cast(x = x, dtype = string(\"int32\"))[name = string(\"xi\")];\n" + body, "y, i"));
    auto out = model->prediction(MLDictionaryFeatureProvider{{"x", arr({2, 7, 3}, xv)}});
    std::vector<float> y, iv;
    for (int a = 0; a < 2; ++a)
        for (int w = 0; w < 3; ++w)
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c) y.push_back(xv[size_t((a * 7 + w * 2 + k) * 3 + c)]);
    for (int a = 0; a < 2; ++a)
        for (int t = 0; t < 7; ++t)
            for (int w = 0; w < 2; ++w)
                for (int k = 0; k < 2; ++k) iv.push_back(xv[size_t((a * 7 + t) * 3 + w + k)]);
    expectNear(outputFloats(*out, "y"), y);
    expectNear(outputFloats(*out, "i"), iv);
    EXPECT_EQ(out->multiArray("i")->dataType(), MLMultiArrayDataType::int32);
}

}  // namespace
}  // namespace quill::ml::test
