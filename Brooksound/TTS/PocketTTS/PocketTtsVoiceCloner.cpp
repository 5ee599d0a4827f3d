#include "Brooksound/TTS/PocketTTS/PocketTtsVoiceCloner.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/PocketTTS/PocketTtsConfig.hpp"
#include "Brooksound/TTS/Shared/TtsFiles.hpp"
#include "Platform/MLRuntime/Float16.hpp"

namespace brooksound::PocketTtsVoiceCloner {

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

[[noreturn]] void fail(const std::string& m) { throw PocketTTSError::processingFailed(m); }

std::string oneDecimal(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

constexpr int64_t kWidth = 1024;
constexpr int64_t kLatent = 32;

}  // namespace

std::vector<float> SpeakerProjection::apply(const std::vector<float>& input, int64_t frames) const {
    if (frames < 0 || int64_t(input.size()) != frames * kWidth || encoderRecoverPinv.size() != size_t(kWidth * kLatent) ||
        targetProj.size() != size_t(kWidth * kLatent)) {
        fail("speaker projection needs " + std::to_string(frames * kWidth) + " values and two 1024 x 32 matrices");
    }
    if (frames == 0) return {};
    std::vector<float> latent(size_t(frames * kLatent), 0.0f), output(size_t(frames * kWidth), 0.0f);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(frames), int(kLatent), int(kWidth), 1.0f, input.data(),
                int(kWidth), encoderRecoverPinv.data(), int(kLatent), 0.0f, latent.data(), int(kLatent));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(frames), int(kWidth), int(kLatent), 1.0f, latent.data(),
                int(kLatent), targetProj.data(), int(kLatent), 0.0f, output.data(), int(kWidth));
    return output;
}

std::vector<float> loadAudio(const std::filesystem::path& file) {
    try {
        auto converter = AudioConverter::initWithSampleRate(double(sampleRate));
        auto samples = converter.resampleAudioFile(file);
        if (samples.empty()) fail("Audio file contains no samples");
        return samples;
    } catch (const std::exception& e) {
        fail(std::string("Failed to load audio file: ") + e.what());
    }
}

std::vector<float> conditioningFloats(const MLMultiArray& output, int64_t rows, int64_t width) {
    std::vector<float> out(size_t(std::max<int64_t>(rows, 0) * std::max<int64_t>(width, 0)), 0.0f);
    if (out.empty()) return out;
    const auto& strides = output.strides();
    int64_t rowStride = strides.size() >= 3 ? strides[1] : width;
    int64_t colStride = strides.size() >= 3 ? strides[2] : 1;
    bool dense = colStride == 1 && rowStride == width;
    if (output.dataType() == MLMultiArrayDataType::float16) {
        const auto* h = output.data<uint16_t>();
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 0; j < width; ++j)
                out[size_t(i * width + j)] = quill::ml::halfToFloat(h[dense ? i * width + j : i * rowStride + j * colStride]);
    } else if (output.dataType() == MLMultiArrayDataType::float32) {
        const auto* f = output.data<float>();
        if (dense) {
            std::memcpy(out.data(), f, out.size() * sizeof(float));
        } else {
            for (int64_t i = 0; i < rows; ++i)
                for (int64_t j = 0; j < width; ++j) out[size_t(i * width + j)] = f[i * rowStride + j * colStride];
        }
    } else {
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 0; j < width; ++j) out[size_t(i * width + j)] = float(output.value(std::vector<int64_t>{0, i, j}));
    }
    return out;
}

PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const quill::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const int64_t n = int64_t(samples.size());
    const double duration = double(n) / double(sampleRate);
    if (duration < minDurationSeconds) {
        fail("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum 1.0s required)");
    }
    const int64_t m = std::min<int64_t>(n, maxSamples);
    auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, maxSamples}, MLMultiArrayDataType::float32);
    std::memcpy(input->data<float>(), samples.data(), size_t(m) * sizeof(float));
    logger().info("Encoding " + std::to_string(m) + " samples (" + oneDecimal(duration) + "s) padded/truncated to 240000");
    auto out = encoder.prediction(quill::ml::MLDictionaryFeatureProvider{{"audio", input}});
    auto conditioning = out->multiArray("conditioning");
    if (!conditioning) fail("Failed to get conditioning output from encoder");
    if (conditioning->rank() != 3) {
        fail("Mimi encoder conditioning has rank " + std::to_string(conditioning->rank()) + ", expected [1, frames, width]");
    }
    const int64_t frames = conditioning->shape()[1], width = conditioning->shape()[2];
    if (projection && width != kWidth) {
        fail("Mimi encoder conditioning width " + std::to_string(width) + " cannot be projected (expected 1024)");
    }
    const int64_t used = std::min((m + samplesPerFrame - 1) / samplesPerFrame, frames);
    logger().info("Encoded to " + std::to_string(frames) + " frames, using " + std::to_string(used));
    auto values = conditioningFloats(*conditioning, used, width);
    if (projection) values = projection->apply(values, used);
    PocketTtsVoiceData voice;
    voice.audioPrompt = std::move(values);
    voice.promptLength = used;
    return voice;
}

PocketTtsVoiceData cloneVoiceFromFile(const std::filesystem::path& file, const quill::ml::MLModel& encoder,
                                      const std::optional<SpeakerProjection>& projection) {
    return cloneVoice(loadAudio(file), encoder, projection);
}

void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
    const size_t bytes = voice.audioPrompt.size() * sizeof(float);
    writeFileAtomically(voice.audioPrompt.data(), bytes, file);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes / 1024) + " KB)");
}

PocketTtsVoiceData loadVoice(const std::filesystem::path& file) {
    auto bytes = PocketTtsConstantsLoader::readBytes(file);
    const size_t b = bytes.size(), c = b / 4;
    if (b < 4 || c % size_t(kWidth) != 0) {
        fail("Invalid voice file size: " + std::to_string(b) + " bytes (not divisible by embedding dim 1024)");
    }
    const size_t frames = c / size_t(kWidth);
    if (c > size_t(maxFrames * kWidth)) fail("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(c);
    std::memcpy(voice.audioPrompt.data(), bytes.data(), c * sizeof(float));
    voice.promptLength = int64_t(frames);
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(b / 1024) + " KB)");
    return voice;
}

}  // namespace brooksound::PocketTtsVoiceCloner
