// Elementwise ops: binary arithmetic and comparisons with broadcasting, select, unary math,
// activations and cast.
#include <algorithm>
#include <cmath>

#include "Platform/MLRuntime/Float16.hpp"
#include "Platform/MLRuntime/detail/Compute.hpp"
#include "Platform/MLRuntime/detail/Kernels.hpp"

namespace quill::ml::detail {
namespace {

// Large arrays are split over the pool in parts of at least this many elements: a parallel region costs
// a wake-up and a join, worth it only for work of a few hundred microseconds.
constexpr int64_t kElementsPerPart = int64_t(1) << 18;

template <typename TA, typename TB, typename TO, typename F>
void binaryLoop(const Shape& outShape, const Tensor& a, const Tensor& b, TO* o, F f) {
    const TA* pa = static_cast<const TA*>(a.ptr);
    const TB* pb = static_cast<const TB*>(b.ptr);
    int64_t n = outShape.count();
    if (a.shape == outShape && b.shape == outShape) {
        parallelFor(n, kElementsPerPart, [&](int64_t k0, int64_t k1) {
            for (int64_t k = k0; k < k1; ++k) o[k] = f(pa[k], pb[k]);
        });
        return;
    }
    if (b.count() == 1 && a.shape == outShape) {
        TB y = pb[0];
        parallelFor(n, kElementsPerPart, [&](int64_t k0, int64_t k1) {
            for (int64_t k = k0; k < k1; ++k) o[k] = f(pa[k], y);
        });
        return;
    }
    if (a.count() == 1 && b.shape == outShape) {
        TA x = pa[0];
        parallelFor(n, kElementsPerPart, [&](int64_t k0, int64_t k1) {
            for (int64_t k = k0; k < k1; ++k) o[k] = f(x, pb[k]);
        });
        return;
    }
    BroadcastPlan plan;
    const Shape* ins[2] = {&a.shape, &b.shape};
    plan.build(outShape, ins, 2);
    plan.forEachRun([&](int64_t oo, const int64_t* off, int64_t len, const int64_t* st) {
        const TA* x = pa + off[0];
        const TB* y = pb + off[1];
        TO* z = o + oo;
        if (st[0] == 1 && st[1] == 1) for (int64_t k = 0; k < len; ++k) z[k] = f(x[k], y[k]);
        else if (st[0] == 1 && st[1] == 0) { TB yv = *y; for (int64_t k = 0; k < len; ++k) z[k] = f(x[k], yv); }
        else if (st[0] == 0 && st[1] == 1) { TA xv = *x; for (int64_t k = 0; k < len; ++k) z[k] = f(xv, y[k]); }
        else for (int64_t k = 0; k < len; ++k) z[k] = f(x[k * st[0]], y[k * st[1]]);
    });
}

enum class Bin { add, sub, mul, div, floordiv, mod, pow, max, min, eq, ne, lt, le, gt, ge, land, lor, lxor };

template <Bin op>
struct BinF {
    static float f(float x, float y) {
        if constexpr (op == Bin::add) return x + y;
        else if constexpr (op == Bin::sub) return x - y;
        else if constexpr (op == Bin::mul) return x * y;
        else if constexpr (op == Bin::div) return x / y;
        else if constexpr (op == Bin::floordiv) return std::floor(x / y);
        else if constexpr (op == Bin::mod) { float r = std::fmod(x, y); return (r != 0 && ((r < 0) != (y < 0))) ? r + y : r; }
        else if constexpr (op == Bin::pow) return std::pow(x, y);
        else if constexpr (op == Bin::max) return x > y ? x : y;
        else if constexpr (op == Bin::min) return x < y ? x : y;
        else return 0;
    }
    static int32_t i(int32_t x, int32_t y) {
        if constexpr (op == Bin::add) return x + y;
        else if constexpr (op == Bin::sub) return x - y;
        else if constexpr (op == Bin::mul) return x * y;
        else if constexpr (op == Bin::div || op == Bin::floordiv) {
            if (y == 0) return 0;
            int32_t q = x / y;
            return ((x % y != 0) && ((x < 0) != (y < 0))) ? q - 1 : q;
        } else if constexpr (op == Bin::mod) {
            if (y == 0) return 0;
            int32_t r = x % y;
            return (r != 0 && ((r < 0) != (y < 0))) ? r + y : r;
        } else if constexpr (op == Bin::pow) return int32_t(std::pow(double(x), double(y)));
        else if constexpr (op == Bin::max) return x > y ? x : y;
        else if constexpr (op == Bin::min) return x < y ? x : y;
        else return 0;
    }
    template <typename T>
    static int32_t cmp(T x, T y) {
        if constexpr (op == Bin::eq) return x == y;
        else if constexpr (op == Bin::ne) return x != y;
        else if constexpr (op == Bin::lt) return x < y;
        else if constexpr (op == Bin::le) return x <= y;
        else if constexpr (op == Bin::gt) return x > y;
        else if constexpr (op == Bin::ge) return x >= y;
        else if constexpr (op == Bin::land) return (x != 0) && (y != 0);
        else if constexpr (op == Bin::lor) return (x != 0) || (y != 0);
        else if constexpr (op == Bin::lxor) return (x != 0) != (y != 0);
        else return 0;
    }
};

template <Bin op>
void binaryKernel(OpCtx& c) {
    constexpr bool isCmp = op >= Bin::eq;
    Tensor a = c.req(0), b = c.req(1);
    if (a.isString() || b.isString()) c.error("string operands are not supported");
    Shape out = broadcastShape(c, a.shape, b.shape);
    bool intMath = !a.isFloat() && !b.isFloat();
    if (!intMath && (!a.isFloat() || !b.isFloat())) {
        a = asFloat(a);
        b = asFloat(b);
    }
    Tensor& o = c.alloc(0, out);
    if constexpr (isCmp) {
        if (o.isFloat()) c.error("a comparison must produce bool");
        if (intMath) binaryLoop<int32_t, int32_t, int32_t>(out, a, b, o.i(), [](int32_t x, int32_t y) { return BinF<op>::cmp(x, y); });
        else binaryLoop<float, float, int32_t>(out, a, b, o.i(), [](float x, float y) { return BinF<op>::cmp(x, y); });
    } else {
        if (intMath && !o.isFloat()) {
            binaryLoop<int32_t, int32_t, int32_t>(out, a, b, o.i(), [](int32_t x, int32_t y) { return BinF<op>::i(x, y); });
        } else {
            if (intMath) {
                a = asFloat(a);
                b = asFloat(b);
            }
            if (o.isFloat()) {
                binaryLoop<float, float, float>(out, a, b, o.f(), [](float x, float y) { return BinF<op>::f(x, y); });
            } else {
                binaryLoop<float, float, int32_t>(out, a, b, o.i(), [](float x, float y) { return int32_t(BinF<op>::f(x, y)); });
            }
        }
    }
}

void selectKernel(OpCtx& c) {
    const Tensor& cond = c.req(0);
    Tensor a = c.req(1), b = c.req(2);
    Shape s = broadcastShape(c, broadcastShape(c, cond.shape, a.shape), b.shape);
    bool fl = isFloatType(c.outType(0));
    if (fl) {
        a = asFloat(a);
        b = asFloat(b);
    } else {
        a = asInt(a);
        b = asInt(b);
    }
    Tensor cf = asFloat(cond);
    Tensor& o = c.alloc(0, s);
    BroadcastPlan plan;
    const Shape* ins[3] = {&cf.shape, &a.shape, &b.shape};
    plan.build(s, ins, 3);
    plan.forEachRun([&](int64_t oo, const int64_t* off, int64_t len, const int64_t* st) {
        const float* pc = cf.f() + off[0];
        if (fl) {
            const float* pa = a.f() + off[1];
            const float* pb = b.f() + off[2];
            float* z = o.f() + oo;
            for (int64_t k = 0; k < len; ++k) z[k] = pc[k * st[0]] != 0 ? pa[k * st[1]] : pb[k * st[2]];
        } else {
            const int32_t* pa = a.i() + off[1];
            const int32_t* pb = b.i() + off[2];
            int32_t* z = o.i() + oo;
            for (int64_t k = 0; k < len; ++k) z[k] = pc[k * st[0]] != 0 ? pa[k * st[1]] : pb[k * st[2]];
        }
    });
}

// ---- unary ----

template <typename F>
void unaryApply(OpCtx& c, F f) {
    const Tensor& x = c.req(0);
    if (x.isString()) c.error("string operand");
    Tensor& o = c.alloc(0, x.shape);
    int64_t n = x.count();
    if (x.isFloat() && o.isFloat()) {
        const float* s = x.f();
        float* d = o.f();
        parallelFor(n, kElementsPerPart, [&](int64_t k0, int64_t k1) { mapFloats(s + k0, d + k0, k1 - k0, f); });
    } else {
        for (int64_t k = 0; k < n; ++k) {
            float v = f(x.getF(k));
            if (o.isFloat()) o.f()[k] = v;
            else o.i()[k] = int32_t(v);
        }
    }
}

#define UNARY(NAME, EXPR) \
    void NAME(OpCtx& c) { unaryApply(c, [](float x) { return EXPR; }); }

UNARY(absK, std::fabs(x))
UNARY(acosK, std::acos(x))
UNARY(asinK, std::asin(x))
UNARY(atanK, std::atan(x))
UNARY(atanhK, std::atanh(x))
UNARY(acoshK, std::acosh(x))
UNARY(asinhK, std::asinh(x))
UNARY(ceilK, std::ceil(x))
UNARY(cosK, std::cos(x))
UNARY(coshK, std::cosh(x))
UNARY(erfK, std::erf(x))
UNARY(exp2K, std::exp2(x))
UNARY(floorK, std::floor(x))
UNARY(roundK, std::nearbyint(x))
UNARY(signK, float((x > 0) - (x < 0)))
UNARY(sinK, std::sin(x))
UNARY(sinhK, std::sinh(x))
UNARY(sqrtK, std::sqrt(x))
UNARY(squareK, x* x)
UNARY(tanK, std::tan(x))
UNARY(reluK, x > 0 ? x : 0.0f)
UNARY(relu6K, std::min(std::max(x, 0.0f), 6.0f))
UNARY(softplusK, x > 20 ? x : std::log1p(fastExp(x)))
UNARY(softsignK, x / (1.0f + std::fabs(x)))
UNARY(logicalNotK, float(x == 0))
#undef UNARY

// Transcendental activations: vectorized when input and output are float.
template <VecFn fn>
void vecUnaryK(OpCtx& c) {
    const Tensor& x = c.req(0);
    if (x.isFloat() && isFloatType(c.outType(0))) {
        Tensor& o = c.alloc(0, x.shape);
        parallelFor(x.count(), kElementsPerPart, [&](int64_t k0, int64_t k1) { vecMap(fn, x.f() + k0, o.f() + k0, k1 - k0); });
        return;
    }
    unaryApply(c, [](float v) {
        switch (fn) {
        case VecFn::exp: return fastExp(v);
        case VecFn::sigmoid: return sigmoidF(v);
        case VecFn::silu: return v * sigmoidF(v);
        case VecFn::tanh: return tanhF(v);
        }
        return v;
    });
}

void identityK(OpCtx& c) { c.set(0, c.req(0)); }

void logK(OpCtx& c) {
    float eps = c.floatArg(1, 1e-45f);
    unaryApply(c, [eps](float x) { return std::log(x + eps); });
}
void rsqrtK(OpCtx& c) {
    float eps = c.floatArg(1, 1e-12f);
    unaryApply(c, [eps](float x) { return 1.0f / std::sqrt(x + eps); });
}
void inverseK(OpCtx& c) {
    float eps = c.floatArg(1, 1e-4f);
    unaryApply(c, [eps](float x) { return 1.0f / (x + eps); });
}
void clipK(OpCtx& c) {
    float lo = c.floatArg(1, -INFINITY), hi = c.floatArg(2, INFINITY);
    unaryApply(c, [lo, hi](float x) { return std::min(std::max(x, lo), hi); });
}
void thresholdK(OpCtx& c) {
    float a = c.floatArg(1, 1.0f);
    unaryApply(c, [a](float x) { return std::max(x, a); });
}
void leakyReluK(OpCtx& c) {
    float a = c.floatArg(1, 0.01f);
    unaryApply(c, [a](float x) { return x > 0 ? x : a * x; });
}
void eluK(OpCtx& c) {
    float a = c.floatArg(1, 1.0f);
    unaryApply(c, [a](float x) { return x > 0 ? x : a * (fastExp(x) - 1.0f); });
}
void thresholdedReluK(OpCtx& c) {
    float a = c.floatArg(1, 1.0f);
    unaryApply(c, [a](float x) { return x > a ? x : 0.0f; });
}
void sigmoidHardK(OpCtx& c) {
    float a = c.floatArg(1, 0.2f), b = c.floatArg(2, 0.5f);
    unaryApply(c, [a, b](float x) { return std::min(std::max(a * x + b, 0.0f), 1.0f); });
}
void linearActivationK(OpCtx& c) {
    float a = c.floatArg(1, 1.0f), b = c.floatArg(2, 0.0f);
    unaryApply(c, [a, b](float x) { return a * x + b; });
}
void scaledTanhK(OpCtx& c) {
    float a = c.floatArg(1, 1.0f), b = c.floatArg(2, 1.0f);
    unaryApply(c, [a, b](float x) { return a * tanhF(b * x); });
}
void clampedReluK(OpCtx& c) {
    float a = c.floatArg(1, 0.0f), b = c.floatArg(2, 1.0f);
    unaryApply(c, [a, b](float x) { return std::min(x > 0 ? x : a * x, b); });
}
void geluK(OpCtx& c) {
    std::string mode = c.stringArg(1, "EXACT");
    if (mode == "EXACT") {
        unaryApply(c, [](float x) { return 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f)); });
    } else if (mode == "TANH_APPROXIMATION") {
        unaryApply(c, [](float x) { return 0.5f * x * (1.0f + tanhF(0.7978845608028654f * (x + 0.044715f * x * x * x))); });
    } else if (mode == "SIGMOID_APPROXIMATION") {
        unaryApply(c, [](float x) { return x * sigmoidF(1.702f * x); });
    } else {
        c.error("unknown gelu mode " + mode);
    }
}

// Per-channel parameters (axis 1): prelu, softplus_parametric.
void preluK(OpCtx& c) {
    const Tensor& x = c.req(0);
    Tensor alpha = asFloat(c.req(1));
    if (x.shape.rank < 2) c.error("prelu needs rank >= 2");
    int64_t outer, ch, inner;
    splitAround(x.shape, 1, 2, outer, ch, inner);
    if (alpha.count() != ch && alpha.count() != 1) c.error("alpha does not match the channel count");
    Tensor xf = asFloat(x);
    Tensor& o = c.allocF(0, x.shape);
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t k = 0; k < ch; ++k) {
            float al = alpha.f()[alpha.count() == 1 ? 0 : k];
            const float* s = xf.f() + (a * ch + k) * inner;
            float* d = o.f() + (a * ch + k) * inner;
            for (int64_t q = 0; q < inner; ++q) d[q] = s[q] > 0 ? s[q] : al * s[q];
        }
}

void softplusParametricK(OpCtx& c) {
    Tensor x = asFloat(c.req(0));
    Tensor alpha = asFloat(c.req(1)), beta = asFloat(c.req(2));
    int64_t outer, ch, inner;
    splitAround(x.shape, 1, 2, outer, ch, inner);
    if (alpha.count() != ch || beta.count() != ch) c.error("alpha and beta must have one value per channel");
    Tensor& o = c.allocF(0, x.shape);
    for (int64_t a = 0; a < outer; ++a)
        for (int64_t k = 0; k < ch; ++k)
            for (int64_t q = 0; q < inner; ++q) {
                int64_t i = (a * ch + k) * inner + q;
                o.f()[i] = alpha.f()[k] * std::log1p(std::exp(beta.f()[k] * x.f()[i]));
            }
}

void castK(OpCtx& c) {
    const Tensor& x = c.req(0);
    std::string dt = c.stringArg(1, "fp32");
    DType target = parseDType(dt);
    if (target == DType::invalid || target == DType::string) c.error("cannot cast to " + dt);
    Tensor& o = c.alloc(0, x.shape);
    int64_t n = x.count();
    if (o.isFloat()) {
        bool toHalf = target == DType::fp16;
        for (int64_t k = 0; k < n; ++k) {
            float v = x.getF(k);
            o.f()[k] = toHalf ? roundToHalf(v) : v;
        }
    } else if (target == DType::boolean) {
        for (int64_t k = 0; k < n; ++k) o.i()[k] = x.getF(k) != 0;
    } else {
        for (int64_t k = 0; k < n; ++k) {
            int64_t v = x.isFloat() ? int64_t(std::trunc(double(x.f()[k]))) : x.i()[k];
            switch (target) {
            case DType::int8: v = int8_t(v); break;
            case DType::uint8: v = uint8_t(v); break;
            case DType::int16: v = int16_t(v); break;
            case DType::uint16: v = uint16_t(v); break;
            default: break;
            }
            o.i()[k] = int32_t(v);
        }
    }
}

}  // namespace

void registerElementwiseOps(OpRegistry& r) {
    const std::vector<std::string> xy = {"x", "y"};
    r.add("add", xy, binaryKernel<Bin::add>);
    r.add("sub", xy, binaryKernel<Bin::sub>);
    r.add("mul", xy, binaryKernel<Bin::mul>);
    r.add("real_div", xy, binaryKernel<Bin::div>);
    r.add("floor_div", xy, binaryKernel<Bin::floordiv>);
    r.add("mod", xy, binaryKernel<Bin::mod>);
    r.add("pow", xy, binaryKernel<Bin::pow>);
    r.add("maximum", xy, binaryKernel<Bin::max>);
    r.add("minimum", xy, binaryKernel<Bin::min>);
    r.add("equal", xy, binaryKernel<Bin::eq>);
    r.add("not_equal", xy, binaryKernel<Bin::ne>);
    r.add("less", xy, binaryKernel<Bin::lt>);
    r.add("less_equal", xy, binaryKernel<Bin::le>);
    r.add("greater", xy, binaryKernel<Bin::gt>);
    r.add("greater_equal", xy, binaryKernel<Bin::ge>);
    r.add("logical_and", xy, binaryKernel<Bin::land>);
    r.add("logical_or", xy, binaryKernel<Bin::lor>);
    r.add("logical_xor", xy, binaryKernel<Bin::lxor>);
    r.add("select", {"cond", "a", "b"}, selectKernel);

    const std::vector<std::string> x = {"x"};
    r.add("abs", x, absK);
    r.add("acos", x, acosK);
    r.add("asin", x, asinK);
    r.add("atan", x, atanK);
    r.add("atanh", x, atanhK);
    r.add("acosh", x, acoshK);
    r.add("asinh", x, asinhK);
    r.add("ceil", x, ceilK);
    r.add("cos", x, cosK);
    r.add("cosh", x, coshK);
    r.add("erf", x, erfK);
    r.add("exp", x, vecUnaryK<VecFn::exp>);
    r.add("exp2", x, exp2K);
    r.add("floor", x, floorK);
    r.add("round", x, roundK);
    r.add("sign", x, signK);
    r.add("sin", x, sinK);
    r.add("sinh", x, sinhK);
    r.add("sqrt", x, sqrtK);
    r.add("square", x, squareK);
    r.add("tan", x, tanK);
    r.add("tanh", x, vecUnaryK<VecFn::tanh>);
    r.add("relu", x, reluK);
    r.add("relu6", x, relu6K);
    r.add("sigmoid", x, vecUnaryK<VecFn::sigmoid>);
    r.add("silu", x, vecUnaryK<VecFn::silu>);
    r.add("softplus", x, softplusK);
    r.add("softsign", x, softsignK);
    r.add("logical_not", x, logicalNotK);
    r.add("identity", x, identityK);
    r.add("log", {"x", "epsilon"}, logK);
    r.add("rsqrt", {"x", "epsilon"}, rsqrtK);
    r.add("inverse", {"x", "epsilon"}, inverseK);
    r.add("clip", {"x", "alpha", "beta"}, clipK);
    r.add("threshold", {"x", "alpha"}, thresholdK);
    r.add("leaky_relu", {"x", "alpha"}, leakyReluK);
    r.add("elu", {"x", "alpha"}, eluK);
    r.add("thresholded_relu", {"x", "alpha"}, thresholdedReluK);
    r.add("sigmoid_hard", {"x", "alpha", "beta"}, sigmoidHardK);
    r.add("linear_activation", {"x", "alpha", "beta"}, linearActivationK);
    r.add("scaled_tanh", {"x", "alpha", "beta"}, scaledTanhK);
    r.add("clamped_relu", {"x", "alpha", "beta"}, clampedReluK);
    r.add("gelu", {"x", "mode"}, geluK);
    r.add("prelu", {"x", "alpha"}, preluK);
    r.add("softplus_parametric", {"x", "alpha", "beta"}, softplusParametricK);
    r.add("cast", {"x", "dtype"}, castK);
}

}  // namespace quill::ml::detail
