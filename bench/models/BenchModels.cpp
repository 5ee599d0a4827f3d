#include "BenchModels.hpp"

#include <cblas.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <nlohmann/json.hpp>
#include "Brooksound/ASR/AsrManager.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/MLRuntime/MLModel.hpp"
#include "ModelBuilder.hpp"

namespace fs = std::filesystem;

namespace benchmodels {

namespace {

constexpr int kD = 1024, kMel = 128;
constexpr int kT = 188, kMelT = 1501, kVocab = 8192, kPred = 640;
// Shaping of the random prediction network and joint (see writeJoint).
constexpr float kLstmGain = 3.0f;
constexpr float kTokenGain = 14.0f, kBlankGain = 14.0f, kDurationGain = 2.0f;
constexpr double kEmitFraction = 0.88;
constexpr float kCommonWordLift = 10.0f, kPunctuationLift = 14.0f;

} // namespace

std::mt19937 rng;

std::vector<float> randomWeights(size_t n, int fanIn, float gain) {
    std::normal_distribution<float> d(0.0f, gain / std::sqrt(float(fanIn)));
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Speech-like audio: phrases of voiced and unvoiced syllables (harmonics of a wandering pitch shaped by
// two formants, or hissing noise) under a raised-cosine envelope, with short pauses at a low noise floor.
std::vector<float> speechLikeAudio(double seconds, uint32_t seed) {
    const size_t total = size_t(seconds * 16000);
    std::vector<float> out(total);
    std::mt19937 r(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(r); };
    std::normal_distribution<float> floorNoise(0.0f, 0.002f), hiss(0.0f, 1.0f);
    for (auto& x : out) x = floorNoise(r);
    size_t at = size_t(uniform(0.1, 0.3) * 16000);
    while (at < total) {
        const double phraseEnd = double(at) / 16000 + uniform(1.5, 4.0);
        const double pitch = uniform(95, 210);
        while (at < total && double(at) / 16000 < phraseEnd) {
            const size_t length = size_t(uniform(0.12, 0.28) * 16000);
            const double amplitude = uniform(0.04, 0.2), f1 = uniform(300, 900), f2 = uniform(900, 2500);
            const bool voiced = r() % 4 != 0;
            double f0 = pitch * uniform(0.85, 1.2), phase = 0;
            float previous = 0;
            for (size_t i = 0; i < length && at + i < total; ++i) {
                const double env = std::pow(std::sin(M_PI * double(i) / double(length)), 2.0);
                double v = 0;
                if (voiced) {
                    phase += 2 * M_PI * f0 / 16000;
                    for (int k = 1; k <= 24 && k * f0 < 7600; ++k) {
                        const double f = k * f0;
                        const double g = std::exp(-std::pow((f - f1) / 120, 2)) + 0.7 * std::exp(-std::pow((f - f2) / 180, 2)) + 0.03;
                        v += g * std::sin(k * phase);
                    }
                    v *= 0.5;
                } else {
                    const float n = hiss(r);
                    v = 0.4 * (n - previous);  // first difference: a high-pass hiss
                    previous = n;
                }
                out[at + i] += float(amplitude * env * v);
            }
            at += length;
        }
        at += size_t(uniform(0.15, 0.6) * 16000);
    }
    return out;
}

std::string shape(std::initializer_list<int64_t> dims) {
    std::string s = "[";
    size_t i = 0;
    for (auto d : dims) s += (i++ ? ", " : "") + std::to_string(d);
    return s + "]";
}
std::string f32(std::initializer_list<int64_t> dims) { return "tensor<fp32, " + shape(dims) + ">"; }
std::string ints(std::initializer_list<int64_t> v) {
    std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
    size_t i = 0;
    for (auto x : v) s += (i++ ? ", " : "") + std::to_string(x);
    return s + "])";
}
std::string op(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}




// Word pieces that read like text: whole common words, syllable words and word-inner pieces, with the
// word mark on pieces that begin a word, and the sentence marks at the ids the decoder treats as such.
std::vector<std::string> makeVocabulary(int size) {
    static const char* common[] = {
        "the", "and", "of", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on", "are", "with",
        "as", "I", "his", "they", "be", "at", "one", "have", "this", "from", "or", "had", "by", "not", "word",
        "but", "what", "some", "we", "can", "out", "other", "were", "all", "there", "when", "up", "use", "your",
        "how", "said", "an", "each", "she", "which", "do", "their", "time", "if", "will", "way", "about", "many",
        "then", "them", "would", "like", "so", "these", "her", "long", "make", "thing", "see", "him", "two",
        "has", "look", "more", "day", "could", "go", "come", "did", "number", "sound", "no", "most", "people",
        "my", "over", "know", "water", "than", "call", "first", "who", "may", "down", "side", "been", "now",
        "find", "The", "It", "We", "So", "And", "But", "This", "They", "You", "What"};
    static const char* onsets[] = {"",  "b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",  "n",
                                   "p", "r",  "s",  "t",  "v",  "w",  "y",  "z",  "ch", "sh", "th", "st",
                                   "tr", "pl", "br", "gr", "cl", "sp", "fr", "wh"};
    static const char* nuclei[] = {"a", "e", "i", "o", "u", "ou", "ea", "ai", "ee", "oo", "ie", "y"};
    static const char* codas[] = {"", "", "n", "r", "s", "t", "l", "d", "m", "ng", "ck", "nd", "st", "rt", "x"};
    static const char* suffixes[] = {"ing", "ed", "s", "er", "ly", "tion", "ment", "al", "es", "ness", "ful",
                                     "able", "est", "ity", "ous", "ive", "'s", "n't", "'re", "'ll"};
    const std::string mark = "\u2581";
    std::vector<std::string> pieces(static_cast<size_t>(size));
    std::set<std::string> used;
    auto put = [&](int id, const std::string& piece) {
        pieces[size_t(id)] = piece;
        used.insert(piece);
    };
    if (size == kVocab) {  // the sentence marks where the decoder expects them
        put(7883, ".");
        put(7956, "?");
        put(8020, "!");
    }
    int id = 0;
    auto next = [&] {
        while (!pieces[size_t(id)].empty()) ++id;
        return id;
    };
    for (const char* p : {",", "-", "'", ":", ";", "\"", mark.c_str()}) put(next(), p);
    for (const char* w : common)
        if (next() < size) put(id, mark + w);
    for (const char* s : suffixes)
        if (next() < size) put(id, s);
    std::mt19937 pick(99);
    auto syllable = [&] {
        return std::string(onsets[pick() % std::size(onsets)]) + nuclei[pick() % std::size(nuclei)] +
               codas[pick() % std::size(codas)];
    };
    while (next() < size) {
        // About two pieces in three begin a word, as in an English piece inventory.
        bool starts = pick() % 3 != 0;
        std::string piece = syllable();
        if (starts && pick() % 2) piece += syllable();
        if (starts) {
            if (pick() % 12 == 0) piece[0] = char(std::toupper(static_cast<unsigned char>(piece[0])));
            piece = mark + piece;
        }
        if (piece.size() < 2 || used.count(piece)) continue;
        put(id, piece);
    }
    return pieces;
}

namespace {

void writeVocabulary(const fs::path& file) {
    nlohmann::json v = nlohmann::json::array();
    for (const auto& piece : makeVocabulary(kVocab)) v.push_back(piece);
    std::ofstream(file) << v.dump();
}

} // namespace

// Short-time spectrum as a strided convolution with a Hann-windowed DFT basis (257 bins, cosine and sine
// rows), power, triangular mel filters, log, and normalization of each mel bin over the window. The filters
// must not be negative: the log of a negative mel energy is NaN, and the encoder's relus turn NaN input into
// the same output for every frame, so the joint would see one frame throughout and never leave blank.
void writeFrontEnd(const fs::path& folder, const FrontEnd& f) {
    Builder b;
    const int bins = 257, fft = 512, win = 400;
    std::vector<float> basis(size_t(2 * bins) * win);
    for (int k = 0; k < bins; ++k)
        for (int n = 0; n < win; ++n) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * n / win), angle = 2 * M_PI * k * n / fft;
            basis[size_t(k) * win + size_t(n)] = float(hann * std::cos(angle));
            basis[size_t(bins + k) * win + size_t(n)] = float(-hann * std::sin(angle));
        }
    // Mel filters on both halves: |X|^2 = re^2 + im^2.
    auto melOf = [](double hz) { return 2595 * std::log10(1 + hz / 700); };
    const double top = melOf(8000);
    std::vector<float> filters(size_t(kMel) * 2 * bins, 0.0f);
    for (int m = 0; m < kMel; ++m) {
        const double lo = top * m / (kMel + 1), mid = top * (m + 1) / (kMel + 1), hi = top * (m + 2) / (kMel + 1);
        for (int k = 0; k < bins; ++k) {
            const double x = melOf(8000.0 * k / (bins - 1));
            const double w = x <= lo || x >= hi ? 0 : x <= mid ? (x - lo) / (mid - lo) : (hi - x) / (hi - mid);
            filters[size_t(m) * 2 * bins + size_t(k)] = filters[size_t(m) * 2 * bins + size_t(bins + k)] = float(w);
        }
    }
    auto basisW = b.blob({2 * bins, 1, win}, basis);
    auto melW = b.blob({kMel, 2 * bins}, filters);
    b.body += op(f32({1, 1, 240000}), "x", "reshape(x = " + f.audio + ", shape = " + ints({1, 1, 240000}) + ")");
    if (f.reflect) {
        // Centred frames: the signal reflected by half a transform at both ends, each window in the middle
        // of its 512 samples.
        b.body += op(f32({1, 1, 240512}), "xr", "pad(x = x, pad = " + ints({256, 256}) + ", mode = string(\"reflect\"))");
        b.body += op(f32({1, 1, 240456}), "xs", "slice_by_index(x = xr, begin = " + ints({0, 0, 56}) + ", end = " + ints({1, 1, 240512}) + ")");
        b.body += op(f32({1, 2 * bins, kMelT}), "spectrum",
                     "conv(x = xs, weight = " + basisW + ", strides = " + ints({160}) + ", pad_type = string(\"valid\"), dilations = " +
                         ints({1}) + ", groups = int32(1))");
    } else {
        b.body += op(f32({1, 2 * bins, kMelT}), "spectrum",
                     "conv(x = x, weight = " + basisW + ", strides = " + ints({160}) + ", pad_type = string(\"custom\"), pad = " +
                         ints({200, 200}) + ", dilations = " + ints({1}) + ", groups = int32(1))");
    }
    b.body += op(f32({1, 2 * bins, kMelT}), "pw", "square(x = spectrum)");
    b.body += op(f32({1, kMelT, 2 * bins}), "pt", "transpose(x = pw, perm = " + ints({0, 2, 1}) + ")");
    b.body += op(f32({1, kMelT, kMel}), "mw", "linear(x = pt, weight = " + melW + ")");
    b.body += op(f32({1, kMelT, kMel}), "mp", "add(x = mw, y = fp32(1e-6))");
    b.body += op(f32({1, kMelT, kMel}), "ml", "log(x = mp)");
    b.body += op(f32({1, 1, kMel}), "mmean", "reduce_mean(x = ml, axes = " + ints({1}) + ", keep_dims = bool(true))");
    b.body += op(f32({1, kMelT, kMel}), "mc", "sub(x = ml, y = mmean)");
    b.body += op(f32({1, kMelT, kMel}), "mc2", "square(x = mc)");
    b.body += op(f32({1, 1, kMel}), "mvar", "reduce_mean(x = mc2, axes = " + ints({1}) + ", keep_dims = bool(true))");
    b.body += op(f32({1, 1, kMel}), "mvare", "add(x = mvar, y = fp32(1e-5))");
    b.body += op(f32({1, 1, kMel}), "msd", "sqrt(x = mvare)");
    b.body += op(f32({1, kMelT, kMel}), "mn", "real_div(x = mc, y = msd)");
    b.body += op(f32({1, kMel, kMelT}), f.features, "transpose(x = mn, perm = " + ints({0, 2, 1}) + ")");
    b.body += op("tensor<int32, [1]>", "hops", "floor_div(x = audio_length, y = int32(160))");
    b.body += op("tensor<int32, [1]>", f.length, "add(x = hops, y = int32(1))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 240000]> " + f.audio + ", tensor<int32, [1]> audio_length",
                                            b.body, f.features + ", " + f.length));
    b.w.write(folder / f.file);
}

std::string subsample(Builder& b, const std::string& mel, int melFrames) {
    const int kSubCh = b.sh.subsamplingChannels;
    const int padded = (melFrames + 7) / 8 * 8, t1 = padded / 2, t2 = padded / 4, t3 = padded / 8;
    // 8x subsampling: three stride-2 convolutions over (time, frequency), then a projection.
    const std::string p = b.tmp(), t = b.tmp(), m4 = b.tmp();
    b.body += op(f32({1, kMel, padded}), p, "pad(x = " + mel + ", pad = " + ints({0, padded - melFrames}) + ", mode = string(\"constant\"), constant_val = fp32(0))");
    b.body += op(f32({1, padded, kMel}), t, "transpose(x = " + p + ", perm = " + ints({0, 2, 1}) + ")");
    b.body += op(f32({1, 1, padded, kMel}), m4, "reshape(x = " + t + ", shape = " + ints({1, 1, padded, kMel}) + ")");
    auto conv2d = [&](const std::string& x, int cin, int cout, int groups, int k, int stride, int tOut, int fOut) {
        auto wt = b.weight({cout, cin / groups, k, k}, cin / groups * k * k);
        auto y = b.tmp();
        int pad = k / 2;
        b.body += op(f32({1, cout, tOut, fOut}), y,
                     "conv(x = " + x + ", weight = " + wt + ", strides = " + ints({stride, stride}) +
                         ", pad_type = string(\"custom\"), pad = " + ints({pad, pad, pad, pad}) +
                         ", dilations = " + ints({1, 1}) + ", groups = int32(" + std::to_string(groups) + "))");
        b.flops += 2.0 * cout * (cin / groups) * k * k * tOut * fOut;
        return y;
    };
    auto c1 = b.unary("relu", conv2d(m4, 1, kSubCh, 1, 3, 2, t1, 64), f32({1, kSubCh, t1, 64}));
    auto c2 = conv2d(c1, kSubCh, kSubCh, kSubCh, 3, 2, t2, 32);
    auto p2 = b.unary("relu", conv2d(c2, kSubCh, kSubCh, 1, 1, 1, t2, 32), f32({1, kSubCh, t2, 32}));
    auto c3 = conv2d(p2, kSubCh, kSubCh, kSubCh, 3, 2, t3, 16);
    auto p3 = b.unary("relu", conv2d(c3, kSubCh, kSubCh, 1, 1, 1, t3, 16), f32({1, kSubCh, t3, 16}));
    const std::string st = b.tmp(), sf = b.tmp();
    b.body += op(f32({1, t3, kSubCh, 16}), st, "transpose(x = " + p3 + ", perm = " + ints({0, 2, 1, 3}) + ")");
    b.body += op(f32({1, t3, kSubCh * 16}), sf, "reshape(x = " + st + ", shape = " + ints({1, t3, kSubCh * 16}) + ")");
    b.sh.T = t3;
    return b.linear(sf, t3, kSubCh * 16, b.sh.D);
}

std::string conformerLayers(Builder& b, std::string x) {
    for (int l = 0; l < b.sh.layers; ++l) {
        x = b.feedForward(x);
        x = b.attention(x);
        x = b.convolution(x);
        x = b.feedForward(x);
        x = b.layerNorm(x);
    }
    return x;
}

void writeDecoder(const fs::path& model, int vocabulary, int layers) {
    rng.seed(2);
    Builder b;
    // Unit-variance embeddings and LSTM gains above one keep the gates away from zero, so the prediction
    // network's output moves with every token as a trained one does.
    auto embedding = b.weight({vocabulary + 1, kPred}, 1);
    b.body += op("tensor<int32, [1]>", "tf", "reshape(x = targets, shape = " + ints({1}) + ")");
    b.body += op(f32({1, kPred}), "emb", "gather(x = " + embedding + ", indices = tf, axis = int32(0))");
    b.body += op(f32({1, 1, kPred}), "x0", "reshape(x = emb, shape = " + ints({1, 1, kPred}) + ")");
    std::string x = "x0";
    std::string hs, cs;
    for (int l = 0; l < layers; ++l) {
        auto L = std::to_string(l);
        auto wih = b.weight({4 * kPred, kPred}, kPred, kLstmGain), whh = b.weight({4 * kPred, kPred}, kPred, kLstmGain);
        auto bias = b.zeros({4 * kPred});
        b.body += op(f32({1, kPred}), "h" + L, "slice_by_index(x = h_in, begin = " + ints({l, 0, 0}) + ", end = " + ints({l + 1, 1, kPred}) +
                                                   ", squeeze_mask = tensor<bool, [3]>([true, false, false]))");
        b.body += op(f32({1, kPred}), "c" + L, "slice_by_index(x = c_in, begin = " + ints({l, 0, 0}) + ", end = " + ints({l + 1, 1, kPred}) +
                                                   ", squeeze_mask = tensor<bool, [3]>([true, false, false]))");
        b.body += "        (" + f32({1, 1, kPred}) + " y" + L + ", " + f32({1, kPred}) + " ho" + L + ", " + f32({1, kPred}) + " co" + L +
                  ") = lstm(x = " + x + ", initial_h = h" + L + ", initial_c = c" + L + ", weight_ih = " + wih + ", weight_hh = " + whh +
                  ", bias = " + bias + ", direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = "
                  "string(\"sigmoid\"), cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"l" + L + "\")];\n";
        x = "y" + L;
        hs += (l ? ", " : "") + std::string("ho") + L;
        cs += (l ? ", " : "") + std::string("co") + L;
    }
    b.body += op(f32({layers, kPred}), "hcat", "stack(values = (" + hs + "), axis = int32(0))");
    b.body += op(f32({layers, kPred}), "ccat", "stack(values = (" + cs + "), axis = int32(0))");
    b.body += op(f32({layers, 1, kPred}), "h_out", "reshape(x = hcat, shape = " + ints({layers, 1, kPred}) + ")");
    b.body += op(f32({layers, 1, kPred}), "c_out", "reshape(x = ccat, shape = " + ints({layers, 1, kPred}) + ")");
    b.body += op(f32({1, kPred, 1}), "decoder", "transpose(x = " + x + ", perm = " + ints({0, 2, 1}) + ")");
    const std::string state = "tensor<fp32, [" + std::to_string(layers) + ", 1, 640]> ";
    b.w.setProgram(MLProgramWriter::program("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, " + state + "h_in, " +
                                                state + "c_in",
                                            b.body, "decoder, h_out, c_out"));
    b.w.write(model);
}

namespace {

std::string conformer(Builder& b, const std::string& mel) { return conformerLayers(b, subsample(b, mel, kMelT)); }

double writeEncoder(const fs::path& folder) {
    rng.seed(1);
    Builder b;
    std::string x = conformer(b, "mel");
    b.body += op(f32({1, kD, kT}), "encoder", "transpose(x = " + x + ", perm = " + ints({0, 2, 1}) + ")");
    b.body += op("tensor<int32, [1]>", "ml7", "add(x = mel_length, y = int32(7))");
    b.body += op("tensor<int32, [1]>", "encoder_length", "floor_div(x = ml7, y = int32(8))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 1501]> mel, tensor<int32, [1]> mel_length", b.body,
                                            "encoder, encoder_length"));
    b.w.write(folder / "Encoder.mlmodelc");
    return b.flops;
}

// What the joint is fitted to: mean and spread of each encoder dimension over frames of the audio, and of
// each prediction-network dimension over a run of tokens, with samples of both.
struct Calibration {
    std::vector<float> encoderMean, encoderScale, decoderMean, decoderScale;
    std::vector<std::vector<float>> frames, predictions;
};

void meanAndScale(const std::vector<std::vector<float>>& samples, std::vector<float>& mean, std::vector<float>& scale) {
    const size_t n = samples.front().size();
    mean.assign(n, 0.0f);
    scale.assign(n, 0.0f);
    for (const auto& v : samples)
        for (size_t k = 0; k < n; ++k) mean[k] += v[k] / float(samples.size());
    for (const auto& v : samples)
        for (size_t k = 0; k < n; ++k) scale[k] += (v[k] - mean[k]) * (v[k] - mean[k]) / float(samples.size());
    for (auto& x : scale) x = std::sqrt(x) + 1e-3f;
}

Calibration calibrate(const fs::path& folder) {
    Calibration c;
    const auto audio = speechLikeAudio(60, 3);
    auto preprocessor = quill::ml::MLModel::load(folder / "Preprocessor.mlmodelc");
    auto encoder = quill::ml::MLModel::load(folder / "Encoder.mlmodelc");
    auto decoder = quill::ml::MLModel::load(folder / "Decoder.mlmodelc");
    for (size_t start : {size_t(0), audio.size() / 2}) {
        std::vector<float> window(audio.begin() + long(start), audio.begin() + long(start + 240000));
        quill::ml::MLDictionaryFeatureProvider pre{
            {"audio_signal", quill::ml::MLMultiArray::fromFloats(window, {1, 240000})},
            {"audio_length", quill::ml::MLMultiArray::make({1}, quill::ml::MLMultiArrayDataType::int32)}};
        pre.multiArray("audio_length")->setValue(0, 240000);
        auto out = encoder->prediction(*preprocessor->prediction(pre))->multiArray("encoder")->toFloats();
        for (int t = 0; t < kT; ++t) {
            std::vector<float> frame(kD);
            for (int k = 0; k < kD; ++k) frame[size_t(k)] = out[size_t(k) * kT + size_t(t)];
            c.frames.push_back(std::move(frame));
        }
    }
    auto h = quill::ml::MLMultiArray::make({2, 1, kPred}, quill::ml::MLMultiArrayDataType::float32);
    auto cell = quill::ml::MLMultiArray::make({2, 1, kPred}, quill::ml::MLMultiArrayDataType::float32);
    auto target = quill::ml::MLMultiArray::make({1, 1}, quill::ml::MLMultiArrayDataType::int32);
    auto length = quill::ml::MLMultiArray::make({1}, quill::ml::MLMultiArrayDataType::int32);
    length->setValue(0, 1);
    std::mt19937 pick(5);
    for (int step = 0; step < 300; ++step) {
        target->setValue(0, step == 0 ? kVocab : int(pick() % kVocab));
        quill::ml::MLDictionaryFeatureProvider in{{"targets", target}, {"target_length", length}, {"h_in", h}, {"c_in", cell}};
        auto out = decoder->prediction(in);
        h = out->multiArray("h_out");
        cell = out->multiArray("c_out");
        c.predictions.push_back(out->multiArray("decoder")->toFloats());
    }
    meanAndScale(c.frames, c.encoderMean, c.encoderScale);
    meanAndScale(c.predictions, c.decoderMean, c.decoderScale);
    return c;
}

// A projection of standardized inputs: weight columns divided by the input's scale, the mean folded
// into the bias, so that every output has about unit variance over the calibration samples.
void standardizedProjection(int out, int in, const std::vector<float>& mean, const std::vector<float>& scale,
                            std::vector<float>& weight, std::vector<float>& bias) {
    weight = randomWeights(size_t(out) * in, in);
    bias.assign(size_t(out), 0.0f);
    for (int i = 0; i < out; ++i)
        for (int k = 0; k < in; ++k) {
            float& w = weight[size_t(i) * in + size_t(k)];
            w /= scale[size_t(k)];
            bias[size_t(i)] -= w * mean[size_t(k)];
        }
}

// The joint decides blank against the best token per frame, and a duration class. Its weights are fitted
// to the random encoder and prediction network so that the greedy search emits a speech-like stream:
// - both inputs are standardized, so h = relu(e + d) has entries of unit mean square and a row of gain g
//   gives logits of standard deviation about g;
// - token logits spread wide enough that the best token usually wins the softmax clearly, with a lift for
//   common words and commas;
// - the blank logit, of the same spread, is centred so that about kEmitFraction of the steps emit a token;
// - duration classes favour two to four frames.
// Most steps emit and advance several frames, as on fluent speech: with sparse emission, runs of blanks
// over correlated frames leave gaps of more than 1.5 s that the seam-gap repair decodes again, work that
// real speech seldom causes.
void writeJoint(const fs::path& folder, const Calibration& cal) {
    rng.seed(3);
    Builder b;
    std::vector<float> we, be, wd, bd;
    standardizedProjection(kPred, kD, cal.encoderMean, cal.encoderScale, we, be);
    standardizedProjection(kPred, kPred, cal.decoderMean, cal.decoderScale, wd, bd);
    b.body += op(f32({1, 1, kD}), "et", "transpose(x = encoder_step, perm = " + ints({0, 2, 1}) + ")");
    b.body += op(f32({1, 1, kPred}), "dt", "transpose(x = decoder_step, perm = " + ints({0, 2, 1}) + ")");
    auto weW = b.blob({kPred, kD}, we), wdW = b.blob({kPred, kPred}, wd);
    b.body += b.w.constBlob("eBias", "fp32", {kPred}, be);
    b.body += b.w.constBlob("dBias", "fp32", {kPred}, bd);
    b.body += op(f32({1, 1, kPred}), "e", "linear(x = et, weight = " + weW + ", bias = eBias)");
    b.body += op(f32({1, 1, kPred}), "d", "linear(x = dt, weight = " + wdW + ", bias = dBias)");
    b.body += op(f32({1, 1, kPred}), "ed", "add(x = e, y = d)");
    b.body += op(f32({1, 1, kPred}), "h", "relu(x = ed)");

    // Sample steps: calibration frames paired with prediction outputs.
    std::mt19937 pick(11);
    std::vector<std::vector<float>> hidden(400, std::vector<float>(kPred));
    std::vector<float> meanHidden(kPred, 0.0f);
    for (auto& hs : hidden) {
        const auto& f = cal.frames[pick() % cal.frames.size()];
        const auto& p = cal.predictions[pick() % cal.predictions.size()];
        for (int i = 0; i < kPred; ++i) {
            float v = be[size_t(i)] + bd[size_t(i)];
            v += cblas_sdot(kD, we.data() + size_t(i) * kD, 1, f.data(), 1);
            v += cblas_sdot(kPred, wd.data() + size_t(i) * kPred, 1, p.data(), 1);
            hs[size_t(i)] = std::max(v, 0.0f);
            meanHidden[size_t(i)] += hs[size_t(i)] / float(hidden.size());
        }
    }

    const int rows = kVocab + 6, blank = kVocab;
    std::vector<float> outW(size_t(rows) * kPred), bias(size_t(rows), 0.0f);
    // A random row over non-negative h has an offset of its own (its dot product with the mean of h); it
    // is taken out so that the biases below alone set how often each row wins.
    auto fillRow = [&](int row, float gain, float wanted) {
        auto r = randomWeights(kPred, kPred, gain);
        std::copy(r.begin(), r.end(), outW.begin() + long(row) * kPred);
        bias[size_t(row)] = wanted - cblas_sdot(kPred, r.data(), 1, meanHidden.data(), 1);
    };
    const auto pieces = makeVocabulary(kVocab);
    for (int t = 0; t < kVocab; ++t) {
        const auto& p = pieces[size_t(t)];
        const bool lifted = p == "," || p == "." || (t < 130 && p.rfind("\u2581", 0) == 0 && p.size() > 3);
        fillRow(t, kTokenGain, lifted ? (p.size() == 1 ? kPunctuationLift : kCommonWordLift) : 0.0f);
    }
    fillRow(blank, kBlankGain, 0.0f);
    const float durationBias[5] = {-1.5f, -0.5f, 0.6f, 0.9f, 0.8f};
    for (int k = 0; k < 5; ++k) fillRow(blank + 1 + k, kDurationGain, durationBias[k]);

    // Centre the blank logit so that kEmitFraction of the sample steps emit.
    std::vector<float> margins, logits(static_cast<size_t>(rows));
    std::vector<int> durations(5, 0);
    for (const auto& hs : hidden) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, kPred, 1, outW.data(), kPred, hs.data(), 1, 0, logits.data(), 1);
        for (int r = 0; r < rows; ++r) logits[size_t(r)] += bias[size_t(r)];
        margins.push_back(*std::max_element(logits.begin(), logits.begin() + kVocab) - logits[size_t(blank)]);
        ++durations[size_t(std::max_element(logits.begin() + blank + 1, logits.end()) - (logits.begin() + blank + 1))];
    }
    std::sort(margins.begin(), margins.end());
    const float shift = margins[size_t((1 - kEmitFraction) * double(margins.size()))];
    bias[size_t(blank)] += shift;
    std::fprintf(stderr, "joint fitted: blank shift %.1f, duration classes of sample steps %d %d %d %d %d\n", shift,
                 durations[0], durations[1], durations[2], durations[3], durations[4]);

    auto wOut = b.blob({rows, kPred}, outW);
    b.body += b.w.constBlob("outBias", "fp32", {rows}, bias);
    b.body += op(f32({1, 1, rows}), "out", "linear(x = h, weight = " + wOut + ", bias = outBias)");
    const std::string out = "out";
    b.body += op(f32({1, 1, kVocab + 1}), "tok", "slice_by_index(x = " + out + ", begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 1, kVocab + 1}) + ")");
    b.body += op(f32({1, 1, 5}), "dur", "slice_by_index(x = " + out + ", begin = " + ints({0, 0, kVocab + 1}) + ", end = " + ints({1, 1, kVocab + 6}) + ")");
    b.body += op(f32({1, 1, kVocab + 1}), "probs", "softmax(x = tok, axis = int32(-1))");
    b.body += op("tensor<int32, [1, 1, 1]>", "token_id", "reduce_argmax(x = tok, axis = int32(-1), keep_dims = bool(true))");
    b.body += op(f32({1, 1, 1}), "token_prob", "reduce_max(x = probs, axes = " + ints({-1}) + ", keep_dims = bool(true))");
    b.body += op("tensor<int32, [1, 1, 1]>", "duration", "reduce_argmax(x = dur, axis = int32(-1), keep_dims = bool(true))");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 1024, 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step", b.body,
                                            "token_id, token_prob, duration"));
    b.w.write(folder / "JointDecisionv3.mlmodelc");
}

} // namespace

// Bump a generation when its writer changes, so that a cached model of an older shape is rewritten.
bool current(const fs::path& folder, const std::string& model, int generation) {
    if (!fs::exists(folder / model / "model.mil")) return false;
    int stamp = -1;
    std::ifstream(folder / (model + ".generation")) >> stamp;
    return stamp == generation;
}
void stamp(const fs::path& folder, const std::string& model, int generation) {
    std::ofstream(folder / (model + ".generation")) << generation;
}



// Every call into the recognizer is here, so that the benches follow its interface in one place.
brooksound::ASRResult transcribe(const brooksound::AsrModels& models, std::vector<float> audio) {
    brooksound::AsrManager manager(brooksound::ASRConfig::defaultConfig(), models);
    auto state = brooksound::TdtDecoderState::makeOrFail(manager.decoderLayerCount());
    return quill::runBlocking([&]() -> asio::awaitable<brooksound::ASRResult> {
        co_return co_await manager.transcribeSamples(std::move(audio), state);
    });
}

double prepareDefaultAsrFamily(const fs::path& folder) {
    fs::create_directories(folder);
    if (!current(folder, "Preprocessor.mlmodelc", 2)) {
        writeFrontEnd(folder, {"Preprocessor.mlmodelc", "audio_signal", "mel", false});
        stamp(folder, "Preprocessor.mlmodelc", 2);
    }
    if (!current(folder, "Decoder.mlmodelc", 2)) {
        writeDecoder(folder / "Decoder.mlmodelc", kVocab, 2);
        stamp(folder, "Decoder.mlmodelc", 2);
        fs::remove(folder / "JointDecisionv3.mlmodelc.generation");  // fitted to the old network
    }
    double encoderFlops = 0;
    if (!current(folder, "Encoder.mlmodelc", 3) || !fs::exists(folder / "encoder_flops.txt")) {
        std::fprintf(stderr, "writing random-weight encoder to %s\n", folder.c_str());
        encoderFlops = writeEncoder(folder);
        std::ofstream(folder / "encoder_flops.txt") << encoderFlops;
        stamp(folder, "Encoder.mlmodelc", 3);
        fs::remove(folder / "JointDecisionv3.mlmodelc.generation");  // fitted to the old encoder
    } else {
        std::ifstream(folder / "encoder_flops.txt") >> encoderFlops;
    }
    if (!current(folder, "JointDecisionv3.mlmodelc", 5) || !fs::exists(folder / "parakeet_vocab.json")) {
        std::fprintf(stderr, "fitting the joint to the encoder and prediction network\n");
        writeJoint(folder, calibrate(folder));
        writeVocabulary(folder / "parakeet_vocab.json");
        stamp(folder, "JointDecisionv3.mlmodelc", 5);
    }
    return encoderFlops;
}

std::vector<std::string> ctcVocabulary() { return makeVocabulary(ctc110mShape.vocabulary); }

namespace {

// The CTC encoder: the conformer stack and a linear head over the pieces and the blank; "input_1" is
// taken as the real one is and scales nothing.
double writeCtcEncoder(const fs::path& folder) {
    rng.seed(21);
    Builder b(ctc110mShape);
    const int T = ctc110mShape.T, V = ctc110mShape.vocabulary + 1;
    std::string x = conformer(b, "melspectrogram_features");
    std::string logits = b.linear(x, T, ctc110mShape.D, V);
    b.body += op("tensor<fp32, [1, 1, 1, 1]>", "one32", "cast(x = input_1, dtype = string(\"fp32\"))");
    b.body += op("tensor<fp32, [1]>", "one", "reshape(x = one32, shape = " + ints({1}) + ")");
    b.body += op(f32({1, T, V}), "ctc_head_raw_output", "mul(x = " + logits + ", y = one)");
    b.w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 128, 1501]> melspectrogram_features, tensor<int32, [1]> "
                                            "mel_length, tensor<fp16, [1, 1, 1, 1]> input_1",
                                            b.body, "ctc_head_raw_output"));
    b.w.write(folder / "AudioEncoder.mlmodelc");
    return b.flops;
}

// "vocab.json" (id to piece) and a BPE "tokenizer.json" whose merges build every piece from its
// prefix and its last character.
void writeCtcTokenFiles(const fs::path& folder) {
    const auto pieces = ctcVocabulary();
    nlohmann::json vocab = nlohmann::json::object(), ids = nlohmann::json::object(), merges = nlohmann::json::array();
    std::set<std::string> seen;
    for (size_t i = 0; i < pieces.size(); ++i) {
        vocab[std::to_string(i)] = pieces[i];
        ids[pieces[i]] = i;
    }
    for (const auto& piece : pieces) {
        std::vector<std::string> chars;
        for (size_t i = 0; i < piece.size();) {
            const unsigned char c = static_cast<unsigned char>(piece[i]);
            const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            chars.push_back(piece.substr(i, n));
            i += n;
        }
        std::string prefix = chars.empty() ? "" : chars[0];
        for (size_t i = 1; i < chars.size(); ++i) {
            const std::string merge = prefix + " " + chars[i];
            if (seen.insert(merge).second) merges.push_back(merge);
            prefix += chars[i];
        }
    }
    std::ofstream(folder / "vocab.json") << vocab.dump();
    std::ofstream(folder / "tokenizer.json")
        << nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", ids}, {"merges", merges}}}}.dump();
}

} // namespace

double prepareCtcPair(const fs::path& folder) {
    fs::create_directories(folder);
    if (!current(folder, "MelSpectrogram.mlmodelc", 1)) {
        writeFrontEnd(folder, {"MelSpectrogram.mlmodelc", "audio", "melspectrogram_features", true});
        stamp(folder, "MelSpectrogram.mlmodelc", 1);
    }
    double encoderFlops = 0;
    if (!current(folder, "AudioEncoder.mlmodelc", 1) || !fs::exists(folder / "encoder_flops.txt")) {
        std::fprintf(stderr, "writing random-weight CTC encoder to %s\n", folder.c_str());
        encoderFlops = writeCtcEncoder(folder);
        std::ofstream(folder / "encoder_flops.txt") << encoderFlops;
        stamp(folder, "AudioEncoder.mlmodelc", 1);
    } else {
        std::ifstream(folder / "encoder_flops.txt") >> encoderFlops;
    }
    if (!fs::exists(folder / "tokenizer.json") || !fs::exists(folder / "vocab.json")) writeCtcTokenFiles(folder);
    return encoderFlops;
}

double loadAverage() {
    double l = -1;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

} // namespace benchmodels
