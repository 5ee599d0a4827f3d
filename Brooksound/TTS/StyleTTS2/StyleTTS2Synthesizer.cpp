#include "Brooksound/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"

#include <algorithm>
#include <map>

#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Brooksound/TTS/StyleTTS2/StyleTTS2Tensors.hpp"
#include "Platform/Concurrency.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLModelPtr;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayPtr;

namespace {

using Features = std::map<std::string, MLMultiArrayPtr>;

std::string shapeText(const MLMultiArray& array) { return quill::ml::shapeToString(array.shape()); }

void requireCount(const std::string& stage, const std::string& expected, std::size_t got, std::size_t wanted) {
    if (got != wanted) {
        throw StyleTTS2Error::invalidTensorShape(stage, expected, std::to_string(got) + " values");
    }
}

// Outputs taken by ascending output name.
std::vector<MLMultiArrayPtr> sortedOutputs(const std::string& stage, const MLModelPtr& model,
                                           const MLDictionaryFeatureProvider& out, std::size_t expected) {
    std::vector<std::string> names;
    for (const auto& d : model->modelDescription().outputs) names.push_back(d.name);
    if (names.size() != expected) {
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                         std::to_string(names.size()));
    }
    std::sort(names.begin(), names.end());
    std::vector<MLMultiArrayPtr> arrays;
    for (const auto& name : names) {
        auto array = out.multiArray(name);
        if (!array) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(std::move(array));
    }
    return arrays;
}

MLMultiArrayPtr singleOutput(const std::string& stage, const MLModelPtr& model,
                             const MLDictionaryFeatureProvider& out) {
    const auto& outputs = model->modelDescription().outputs;
    MLMultiArrayPtr array = outputs.empty() ? nullptr : out.multiArray(outputs.front().name);
    if (!array) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return array;
}

} // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_("StyleTTS2Synthesizer"), store_(std::move(store)) {}

int StyleTTS2Synthesizer::tokenBucket(int tokenCount) {
    if (tokenCount <= StyleTTS2Constants::baseTokenLength) return StyleTTS2Constants::baseTokenLength;
    return StyleTTS2ModelStore::bucket(tokenCount);
}

std::vector<float> StyleTTS2Synthesizer::trimTail(std::vector<float> waveform) {
    waveform.resize(waveform.size() > std::size_t(StyleTTS2Constants::tailTrimSamples)
                        ? waveform.size() - StyleTTS2Constants::tailTrimSamples
                        : 0);
    return waveform;
}

asio::awaitable<std::vector<float>> StyleTTS2Synthesizer::synthesize(std::vector<std::int32_t> tokens,
                                                                     std::vector<float> referenceMel,
                                                                     int referenceFrames, std::uint64_t seed,
                                                                     float alpha, float beta) {
    auto body = [this, tokens = std::move(tokens), referenceMel = std::move(referenceMel), referenceFrames, seed,
                 alpha, beta]() -> asio::awaitable<std::vector<float>> {
        using MA = StyleTTS2MultiArray;
        const StageObserver observer = observer_;
        // The prediction runs as plain work on the pool, off the actor; its errors name the stage.
        // Arguments are named values, never temporaries of the co_await expression.
        auto run = [&observer](const char* stage, const MLModelPtr& model,
                               const Features& inputs) -> asio::awaitable<std::shared_ptr<MLDictionaryFeatureProvider>> {
            auto provider = std::make_shared<MLDictionaryFeatureProvider>();
            for (const auto& [name, array] : inputs) provider->set(name, array);
            if (observer) observer(stage, *provider);
            auto work = [model, provider] { return model->prediction(*provider); };
            std::shared_ptr<MLDictionaryFeatureProvider> out;
            std::optional<std::string> failure;
            try {
                auto task = quill::spawn(quill::detail::asCoroutine(work));
                out = co_await task.join();
            } catch (const quill::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            if (failure) throw StyleTTS2Error::inferenceFailed(stage, *failure);
            co_return out;
        };

        const int T = int(tokens.size());
        if (T < 1) throw StyleTTS2Error::invalidTensorShape("tokens", "at least 1 id", "0 ids");
        if (T > StyleTTS2Constants::tokenBuckets.back()) throw StyleTTS2Error::noBucketAvailable(T);
        const int B = tokenBucket(T);
        if (B < T) throw StyleTTS2Error::textTooLong(T, B);
        if (referenceFrames < 1 ||
            referenceMel.size() != std::size_t(StyleTTS2Constants::nMels) * std::size_t(referenceFrames)) {
            throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 1, 80, frames]",
                                                     std::to_string(referenceMel.size()) + " values for " +
                                                         std::to_string(referenceFrames) + " frames");
        }

        // Text encoder at the exact token count.
        auto model = co_await store_->model(StyleTTS2Stage::textEncoder);
        Features in1 = {{"tokens", MA::makeInt32(tokens, {1, T})},
                                 {"input_lengths", MA::makeInt32({T}, {1})},
                                 {"text_mask", MA::makeFloat32(std::vector<float>(T, 0.0f), {1, T})}};
        auto out = co_await run("text_encoder", model, in1);
        const std::vector<float> tEn = MA::multiArrayToFloatArray(*singleOutput("text_encoder", model, *out));
        if (tEn.empty() || tEn.size() % std::size_t(T) != 0) {
            throw StyleTTS2Error::invalidTensorShape("text_encoder", "[1, C, " + std::to_string(T) + "]",
                                                     std::to_string(tEn.size()) + " values");
        }
        const int Ct = int(tEn.size() / std::size_t(T));

        // BERT at the bucket length.
        std::vector<std::int32_t> padded(tokens);
        padded.resize(std::size_t(B), 0);
        std::vector<std::int32_t> mask(std::size_t(B), 0);
        std::fill(mask.begin(), mask.begin() + T, 1);
        model = co_await store_->bertModel(T);
        Features in2 = {{"tokens", MA::makeInt32(padded, {1, B})},
                                           {"attention_mask", MA::makeInt32(mask, {1, B})}};
        out = co_await run("bert", model, in2);
        auto bertOutputs = sortedOutputs("bert", model, *out, 2);
        const std::vector<float> bertDur = MA::multiArrayToFloatArray(*bertOutputs[0]);
        const auto& dEnArray = *bertOutputs[1];
        if (dEnArray.rank() != 3 || dEnArray.shape()[2] != B || dEnArray.shape()[0] != 1) {
            throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(B) + "]",
                                                     shapeText(dEnArray));
        }
        if (bertDur.empty() || bertDur.size() % std::size_t(B) != 0) {
            throw StyleTTS2Error::invalidTensorShape("bert.bert_dur", "[1, " + std::to_string(B) + ", H]",
                                                     std::to_string(bertDur.size()) + " values");
        }
        const int H = int(bertDur.size() / std::size_t(B));
        const int Cp = int(dEnArray.shape()[1]);
        const std::vector<float> dEn = MA::multiArrayToFloatArray(dEnArray);
        std::vector<float> dEnCropped(std::size_t(Cp) * std::size_t(T));
        for (int c = 0; c < Cp; ++c) {
            std::copy_n(dEn.begin() + std::ptrdiff_t(c) * B, T, dEnCropped.begin() + std::ptrdiff_t(c) * T);
        }

        // Reference style.
        model = co_await store_->model(StyleTTS2Stage::refEncoder);
        Features in3 = {{"mel", MA::makeFloat32(referenceMel, {1, 1, StyleTTS2Constants::nMels, referenceFrames})}};
        out = co_await run("ref_encoder", model, in3);
        const std::vector<float> refS = MA::multiArrayToFloatArray(*singleOutput("ref_encoder", model, *out));
        requireCount("ref_encoder", "256 values", refS.size(), StyleTTS2Constants::styleDim);

        // Predicted style from seeded noise; the diffusion loop runs inside the model.
        StyleTTS2NoiseSource noise(seed);
        const std::vector<float> noiseInit = noise.gaussians(StyleTTS2Constants::styleDim);
        const std::vector<float> noisesAux = noise.gaussians(4 * StyleTTS2Constants::styleDim);
        model = co_await store_->samplerModel(T);
        Features in4 = {{"noise_init", MA::makeFloat32(noiseInit, {1, 1, StyleTTS2Constants::styleDim})},
                            {"noises_aux", MA::makeFloat32(noisesAux, {4, 1, 1, StyleTTS2Constants::styleDim})},
                            {"embedding", MA::makeFloat32(bertDur, {1, B, H})},
                            {"features", MA::makeFloat32(refS, {1, StyleTTS2Constants::styleDim})}};
        out = co_await run("fused_diffusion_sampler", model, in4);
        const std::vector<float> sPred =
            MA::multiArrayToFloatArray(*singleOutput("fused_diffusion_sampler", model, *out));
        requireCount("fused_diffusion_sampler", "256 values", sPred.size(), StyleTTS2Constants::styleDim);
        const auto [acoustic, prosodic] = StyleTTS2GlueOps::mixStyles(sPred, refS, alpha, beta);
        constexpr int half = StyleTTS2Constants::styleHalfDim;

        // Durations.
        model = co_await store_->model(StyleTTS2Stage::durationPredictor);
        Features in5 = {{"d_en", MA::makeFloat32(dEnCropped, {1, Cp, T})},
                            {"s", MA::makeFloat32(prosodic, {1, half})},
                            {"text_mask", MA::makeFloat32(std::vector<float>(T, 0.0f), {1, T})}};
        out = co_await run("duration_predictor", model, in5);
        auto durationOutputs = sortedOutputs("duration_predictor", model, *out, 2);
        const std::vector<float> d = MA::multiArrayToFloatArray(*durationOutputs[0]);
        if (d.empty() || d.size() % std::size_t(T) != 0) {
            throw StyleTTS2Error::invalidTensorShape("duration_predictor", "[1, " + std::to_string(T) + ", C]",
                                                     std::to_string(d.size()) + " values");
        }
        const int Cd = int(d.size() / std::size_t(T));
        const std::vector<int> durations = StyleTTS2GlueOps::durations(*durationOutputs[1]);
        if (int(durations.size()) != T) {
            throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", shapeText(*durationOutputs[1]));
        }
        const auto [alignment, F] = StyleTTS2GlueOps::alignmentMatrix(durations);
        logger_.info("StyleTTS2 alignment: " + std::to_string(T) + " tokens \u2192 " + std::to_string(F) + " frames");

        // Frame expansion and the one-frame shift.
        const std::vector<float> en = StyleTTS2GlueOps::shiftFramesRight(
            StyleTTS2GlueOps::matmul(StyleTTS2GlueOps::transpose(d, T, Cd), Cd, T, alignment, F), Cd, F);
        const std::vector<float> asr =
            StyleTTS2GlueOps::shiftFramesRight(StyleTTS2GlueOps::matmul(tEn, Ct, T, alignment, F), Ct, F);

        model = co_await store_->model(StyleTTS2Stage::fusedF0nHarSource);
        Features in6 = {{"en", MA::makeFloat32(en, {1, Cd, F})}, {"s", MA::makeFloat32(prosodic, {1, half})}};
        out = co_await run("fused_f0n_har_source", model, in6);
        auto prosody = sortedOutputs("fused_f0n_har_source", model, *out, 3);
        const std::vector<float> pitch = MA::multiArrayToFloatArray(*prosody[0]);
        const std::vector<float> energy = MA::multiArrayToFloatArray(*prosody[1]);
        const std::vector<float> harmonic = MA::multiArrayToFloatArray(*prosody[2]);
        if (pitch.size() < std::size_t(F) || energy.size() < std::size_t(F) || harmonic.empty()) {
            throw StyleTTS2Error::invalidTensorShape(
                "fused_f0n_har_source", "at least " + std::to_string(F) + " pitch and energy values",
                std::to_string(pitch.size()) + " pitch, " + std::to_string(energy.size()) + " energy, " +
                    std::to_string(harmonic.size()) + " harmonic values");
        }

        model = co_await store_->model(StyleTTS2Stage::decoderPre);
        Features in7 = {{"asr", MA::makeFloat32(asr, {1, Ct, F})},
                            {"f0_pred", MA::makeFloat32(pitch, {1, int(pitch.size())})},
                            {"n_pred", MA::makeFloat32(energy, {1, int(energy.size())})},
                            {"ref", MA::makeFloat32(acoustic, {1, half})}};
        out = co_await run("decoder_pre", model, in7);
        const std::vector<float> xPre = MA::multiArrayToFloatArray(*singleOutput("decoder_pre", model, *out));
        requireCount("decoder_pre", "[1, 512, " + std::to_string(2 * F) + "]", xPre.size(),
                     std::size_t(512) * std::size_t(2 * F));

        model = co_await store_->model(StyleTTS2Stage::decoderUpsample);
        Features in8 = {{"x_pre", MA::makeFloat32(xPre, {1, 512, 2 * F})},
                            {"ref", MA::makeFloat32(acoustic, {1, half})},
                            {"har_source", MA::makeFloat32(harmonic, {1, 1, int(harmonic.size())})}};
        out = co_await run("decoder_upsample", model, in8);
        co_return trimTail(MA::multiArrayToFloatArray(*singleOutput("decoder_upsample", model, *out)));
    };
    co_return co_await isolated(body);
}

} // namespace brooksound
