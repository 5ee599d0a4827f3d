#include "Platform/Audio/FourierTransform.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

namespace quill::audio {

std::optional<ForwardDFT> ForwardDFT::make(size_t length) {
    if (length == 0) return std::nullopt;
    std::vector<size_t> radices;
    size_t rest = length;
    while (rest % 4 == 0) { radices.push_back(4); rest /= 4; }
    while (rest % 2 == 0) { radices.push_back(2); rest /= 2; }
    while (rest % 3 == 0) { radices.push_back(3); rest /= 3; }
    while (rest % 5 == 0) { radices.push_back(5); rest /= 5; }
    if (rest != 1) return std::nullopt;

    ForwardDFT dft;
    dft.length_ = length;
    size_t span = length, stride = 1;
    for (size_t radix : radices) {
        Stage stage{radix, span, stride, {}, {}};
        size_t m = span / radix;
        stage.twiddleRe.resize(m * radix);
        stage.twiddleIm.resize(m * radix);
        for (size_t p = 0; p < m; ++p) {
            for (size_t k = 0; k < radix; ++k) {
                double angle = -2.0 * std::numbers::pi * static_cast<double>(p * k) / static_cast<double>(span);
                stage.twiddleRe[p * radix + k] = static_cast<float>(std::cos(angle));
                stage.twiddleIm[p * radix + k] = static_cast<float>(std::sin(angle));
            }
        }
        if (radix == 3 || radix == 5) {
            for (size_t j = 0; j < radix; ++j) {
                for (size_t k = 0; k < radix; ++k) {
                    double angle = -2.0 * std::numbers::pi * static_cast<double>((j * k) % radix) / static_cast<double>(radix);
                    stage.rootRe.push_back(std::cos(angle));
                    stage.rootIm.push_back(std::sin(angle));
                }
            }
        }
        dft.stages_.push_back(std::move(stage));
        span /= radix;
        stride *= radix;
    }
    for (int i = 0; i < 2; ++i) {
        dft.re_[i].assign(length, 0.0f);
        dft.im_[i].assign(length, 0.0f);
    }
    return dft;
}

void ForwardDFT::execute(const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
    // Stockham autosort, decimation in frequency: each stage reads one scratch array and writes the other.
    std::memcpy(re_[0].data(), realIn, sizeof(float) * length_);
    std::memcpy(im_[0].data(), imagIn, sizeof(float) * length_);
    int from = 0;
    for (const Stage& st : stages_) {
        const float* xr = re_[from].data();
        const float* xi = im_[from].data();
        float* yr = re_[1 - from].data();
        float* yi = im_[1 - from].data();
        const size_t r = st.radix, m = st.span / r, s = st.stride;
        for (size_t p = 0; p < m; ++p) {
            const float* wr = &st.twiddleRe[p * r];
            const float* wi = &st.twiddleIm[p * r];
            for (size_t q = 0; q < s; ++q) {
                auto in = [&](size_t j) { return q + s * (p + j * m); };
                auto out = [&](size_t k) { return q + s * (r * p + k); };
                auto store = [&](size_t k, float br, float bi) {
                    yr[out(k)] = br * wr[k] - bi * wi[k];
                    yi[out(k)] = br * wi[k] + bi * wr[k];
                };
                if (r == 2) {
                    float ar = xr[in(0)], ai = xi[in(0)], br = xr[in(1)], bi = xi[in(1)];
                    yr[out(0)] = ar + br;
                    yi[out(0)] = ai + bi;
                    store(1, ar - br, ai - bi);
                } else if (r == 4) {
                    float ar = xr[in(0)], ai = xi[in(0)], br = xr[in(1)], bi = xi[in(1)];
                    float cr = xr[in(2)], ci = xi[in(2)], dr = xr[in(3)], di = xi[in(3)];
                    float s0r = ar + cr, s0i = ai + ci, d0r = ar - cr, d0i = ai - ci;
                    float s1r = br + dr, s1i = bi + di, d1r = br - dr, d1i = bi - di;
                    yr[out(0)] = s0r + s1r;
                    yi[out(0)] = s0i + s1i;
                    // −i·d1 for k = 1, +i·d1 for k = 3.
                    store(1, d0r + d1i, d0i - d1r);
                    store(2, s0r - s1r, s0i - s1i);
                    store(3, d0r - d1i, d0i + d1r);
                } else {
                    float ar[5], ai[5];
                    for (size_t j = 0; j < r; ++j) {
                        ar[j] = xr[in(j)];
                        ai[j] = xi[in(j)];
                    }
                    for (size_t k = 0; k < r; ++k) {
                        double sr = 0, si = 0;
                        for (size_t j = 0; j < r; ++j) {
                            double c = st.rootRe[j * r + k], sn = st.rootIm[j * r + k];
                            sr += ar[j] * c - ai[j] * sn;
                            si += ar[j] * sn + ai[j] * c;
                        }
                        if (k == 0) {
                            yr[out(0)] = static_cast<float>(sr);
                            yi[out(0)] = static_cast<float>(si);
                        } else {
                            store(k, static_cast<float>(sr), static_cast<float>(si));
                        }
                    }
                }
            }
        }
        from = 1 - from;
    }
    std::memcpy(realOut, re_[from].data(), sizeof(float) * length_);
    std::memcpy(imagOut, im_[from].data(), sizeof(float) * length_);
}

} // namespace quill::audio
