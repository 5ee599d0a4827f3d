#include "Brooksound/ASR/AsrManager.hpp"
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "Brooksound/ASR/ChunkProcessor.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Audio/AudioSampleSource.hpp"
#include "Brooksound/Shared/ASRConstants.hpp"
#include "Brooksound/Shared/MLArrayCache.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency.hpp"

namespace brooksound {

using quill::ml::MLDictionaryFeatureProvider;
using quill::ml::MLFeatureValue;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

namespace {
constexpr int64_t kWindow = 240000;
constexpr int64_t kFrame = 1280;
const std::string kMark = "\u2581";

std::string replaceMarks(std::string s, const std::string& with) {
    for (size_t p = 0; (p = s.find(kMark, p)) != std::string::npos; p += with.size()) s.replace(p, kMark.size(), with);
    return s;
}
std::string trimHorizontal(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}
bool isBlankText(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
std::string oneDecimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}
} // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : logger_("ASR"), config_(std::move(config)), progressEmitter_(std::make_shared<ProgressEmitter>()) {
    if (models) install(*models);
    MLArrayCache::shared().prewarm({{{1, kWindow}, MLMultiArrayDataType::float32},
                                    {{1}, MLMultiArrayDataType::int32},
                                    {{2, 1, 640}, MLMultiArrayDataType::float32}});
}

void AsrManager::install(const AsrModels& models) {
    asrModels_ = models;
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.usesSplitFrontend() ? models.encoder : nullptr;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    vocabulary_ = models.vocabulary;
    punctuationTokenIds_ = ASRConstants::punctuationTokenIds(vocabulary_);
}

asio::awaitable<void> AsrManager::initialize(AsrModels models) {
    auto work = [this, models = std::move(models)] {
        logger_.info("Loading AsrManager with provided models");
        install(models);
        logger_.info("AsrManager loaded successfully with provided models");
    };
    co_await isolated(work);
}

asio::awaitable<void> AsrManager::cleanup() {
    co_await isolated([this] {
        asrModels_.reset();
        preprocessorModel_ = encoderModel_ = decoderModel_ = jointModel_ = nullptr;
        MLArrayCache::shared().clear();
        logger_.info("AsrManager resources cleaned up");
    });
}

void AsrManager::resetState() { MLArrayCache::shared().clear(); }

asio::awaitable<bool> AsrManager::isAvailable() {
    co_return co_await isolated([this] { return availableOnActor(); });
}

bool AsrManager::availableOnActor() const {
    if (!decoderModel_ || !jointModel_) return false;
    if (!asrModels_ || asrModels_->version == AsrModelVersion::tdtCtc110m) return preprocessorModel_ != nullptr;
    return preprocessorModel_ && encoderModel_;
}

int AsrManager::decoderLayerCount() const {
    return asrModels_ && asrModels_->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

bool AsrManager::usesMelChunkContext() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    return !asrModels_ || !versionIsV3Family(asrModels_->version);
}

std::optional<AsrModels> AsrManager::asrModels() const { return asrModels_; }

asio::awaitable<ProgressEmitter::Stream> AsrManager::progressStream() {
    co_return co_await progressEmitter_->ensureSession();
}

std::function<asio::awaitable<void>(double)> AsrManager::progressForwarder() const {
    // Weak: a manager that is gone reports nothing more.
    std::weak_ptr<ProgressEmitter> weak = progressEmitter_;
    return [weak](double fraction) -> asio::awaitable<void> {
        auto emitter = weak.lock();
        if (!emitter) co_return;
        co_await emitter->report(std::clamp(fraction, 0.0, 1.0));
    };
}

asio::awaitable<ASRResult> AsrManager::transcribeSamples(std::vector<float> samples, TdtDecoderState& state,
                                                         std::optional<Language> language) {
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    auto work = [this, shared, &state, language]() -> asio::awaitable<ASRResult> {
        co_return co_await transcribeSamplesOnActor(shared, state, language);
    };
    co_return co_await isolated(work);
}

asio::awaitable<ASRResult> AsrManager::transcribeBuffer(const quill::audio::AudioBuffer& buffer, TdtDecoderState& state,
                                                        std::optional<Language> language) {
    auto samples = AudioConverter().resampleBuffer(buffer);
    co_return co_await transcribeSamples(std::move(samples), state, language);
}

asio::awaitable<ASRResult> AsrManager::transcribeSamplesOnActor(std::shared_ptr<std::vector<float>> samples,
                                                                TdtDecoderState& state,
                                                                std::optional<Language> language) {
    const bool longRun = int64_t(samples->size()) > kWindow;
    auto emitter = progressEmitter_;
    if (longRun) co_await emitter->ensureSession();
    std::exception_ptr error;
    std::optional<ASRResult> result;
    try {
        result.emplace(co_await transcribeCore(std::move(samples), state, language));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (longRun) co_await emitter->fail(error);
        std::rethrow_exception(error);
    }
    if (longRun) co_await emitter->finish();
    co_return std::move(*result);
}

asio::awaitable<ASRResult> AsrManager::transcribeCore(std::shared_ptr<std::vector<float>> samples,
                                                      TdtDecoderState& state, std::optional<Language> language) {
    if (!availableOnActor()) throw ASRError::notInitialized();
    const int64_t count = int64_t(samples->size());
    if (count < int64_t(double(config_.sampleRate) * 0.3)) throw ASRError::invalidAudioData();
    auto start = std::chrono::steady_clock::now();

    if (count > kWindow) {
        auto source = std::make_shared<ArrayAudioSampleSource>(std::move(*samples));
        ChunkProcessor processor(source, count, 2.0, 1280, 0);
        co_return co_await processor.process(*this, start, progressForwarder(), language);
    }

    auto request = std::make_shared<WindowRequest>();
    int64_t valid = count;
    int64_t padded = (count + kFrame - 1) / kFrame * kFrame;
    request->samples = std::move(*samples);
    if (padded > count && padded <= kWindow) {
        request->samples.resize(size_t(padded), 0.0f);
        valid = padded;
    }
    request->samples.resize(size_t(kWindow), 0.0f);
    request->validLength = valid;
    request->encoderFrameCount = int((valid + kFrame - 1) / kFrame);
    request->isLastChunk = true;
    request->language = language;
    // A plain call on this actor, so a cancelled caller stops the decoder loop.
    auto pass = [this, request, &state] { return transcribeWindow(*request, state); };
    auto window = co_await isolated(pass);
    const auto& h = window.hypothesis;

    ASRResult result;
    result.processingTime = secondsSince(start);
    result.text = tokensToText(h.ySequence);
    result.tokenTimings = createTokenTimings(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
    result.confidence = averageTokenConfidence(h.ySequence.size(), isBlankText(result.text), h.tokenConfidences);
    result.duration = double(count) / double(config_.sampleRate);
    co_return result;
}

asio::awaitable<ASRResult> AsrManager::transcribeURL(std::filesystem::path url, TdtDecoderState& state,
                                                     std::optional<Language> language) {
    auto work = [this, url, &state, language]() -> asio::awaitable<ASRResult> {
        co_return co_await transcribeURLOnActor(url, state, language);
    };
    co_return co_await isolated(work);
}

asio::awaitable<ASRResult> AsrManager::transcribeURLOnActor(std::filesystem::path url, TdtDecoderState& state,
                                                            std::optional<Language> language) {
    if (config_.streamingEnabled) {
        bool viaSource = false;
        {
            quill::audio::AudioFileReader reader(url);
            double rate = reader.processingFormat().sampleRate;
            auto estimate = int64_t(std::ceil(double(config_.sampleRate) / rate * double(reader.length())));
            viaSource = estimate > config_.streamingThreshold;
        }
        if (viaSource) co_return co_await transcribeSourceOnActor(url, language);
    }
    auto samples = std::make_shared<std::vector<float>>(AudioConverter().resampleAudioFile(url));
    co_return co_await transcribeSamplesOnActor(samples, state, language);
}

asio::awaitable<ASRResult> AsrManager::transcribeSource(std::filesystem::path url, std::optional<Language> language) {
    auto work = [this, url, language]() -> asio::awaitable<ASRResult> {
        co_return co_await transcribeSourceOnActor(url, language);
    };
    co_return co_await isolated(work);
}

asio::awaitable<ASRResult> AsrManager::transcribeSourceOnActor(std::filesystem::path url,
                                                               std::optional<Language> language) {
    if (!availableOnActor()) throw ASRError::notInitialized();
    auto start = std::chrono::steady_clock::now();
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(url, int(config_.sampleRate));
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.first));
    const int64_t total = source->sampleCount();
    if (total < int64_t(double(config_.sampleRate) * 0.3)) {
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool longRun = total > kWindow;
    auto emitter = progressEmitter_;
    if (longRun) co_await emitter->ensureSession();
    std::exception_ptr error;
    std::optional<ASRResult> result;
    try {
        ChunkProcessor processor(source, total, 2.0, 1280, 0);
        result.emplace(co_await processor.process(*this, start, progressForwarder(), language));
    } catch (...) {
        error = std::current_exception();
    }
    try {
        source->cleanup();
    } catch (const std::exception& e) {
        logger_.warning(std::string("Failed to remove the temporary sample file: ") + e.what());
    }
    if (error) {
        if (longRun) co_await emitter->fail(error);
        std::rethrow_exception(error);
    }
    if (longRun) co_await emitter->finish();
    co_return std::move(*result);
}

// ---- window pass ----

MLDictionaryFeatureProvider AsrManager::preparePreprocessorInput(const std::vector<float>& samples, int64_t length,
                                                                 bool wholeWindow, MLMultiArrayPtr& signal) const {
    signal = MLArrayCache::shared().getArray({1, int64_t(samples.size())}, MLMultiArrayDataType::float32);
    std::memcpy(signal->data<float>(), samples.data(), samples.size() * sizeof(float));
    auto len = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    len->data<int32_t>()[0] = int32_t(wholeWindow ? int64_t(samples.size()) : length);
    return MLDictionaryFeatureProvider{{"audio_signal", signal}, {"audio_length", len}};
}

std::shared_ptr<quill::ml::MLFeatureProvider> AsrManager::buildEncoderInput(
    const quill::ml::MLModel& encoder, const quill::ml::MLFeatureProvider& out,
    const MLDictionaryFeatureProvider& in) const {
    auto provider = std::make_shared<MLDictionaryFeatureProvider>();
    for (const auto& d : encoder.modelDescription().inputs) {
        if (auto v = out.featureValue(d.name)) {
            provider->set(d.name, *v);
        } else if (auto f = in.featureValue(d.name)) {
            provider->set(d.name, *f);
        } else {
            auto sorted = [](std::vector<std::string> names) {
                std::sort(names.begin(), names.end());
                std::string s;
                for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
                return s;
            };
            throw ASRError::processingFailed("Missing required encoder input: " + d.name + ". Available inputs: " +
                                             sorted(out.featureNames()) + ", fallback inputs: " +
                                             sorted(in.featureNames()));
        }
    }
    return provider;
}

std::shared_ptr<quill::ml::MLFeatureProvider> AsrManager::withFullMelLength(
    std::shared_ptr<quill::ml::MLFeatureProvider> input) {
    auto mel = input->multiArray("mel");
    auto melLength = input->multiArray("mel_length");
    if (!mel || !melLength || mel->rank() != 3) return input;
    auto replaced = MLMultiArray::make(melLength->shape(), melLength->dataType());
    replaced->setValue(0, double(mel->shape()[2]));
    auto provider = std::make_shared<MLDictionaryFeatureProvider>();
    for (const auto& name : input->featureNames()) provider->set(name, *input->featureValue(name));
    provider->set("mel_length", replaced);
    return provider;
}

WindowResult AsrManager::decodeWindowSamples(const WindowRequest& request, LengthPolicy policy, TdtDecoderState& state) {
    quill::throwIfCancellationRequested();
    int64_t valid = request.validLength.value_or(int64_t(request.samples.size()));
    const std::vector<float>* samples = &request.samples;
    std::vector<float> trimmed;
    int64_t cut = valid;
    if (policy.contains(LengthPolicy::trimmedTail)) {
        cut = std::max<int64_t>(valid - 3200, 32000) / kFrame * kFrame;
        int64_t until = std::min<int64_t>(valid, int64_t(request.samples.size()));
        if (cut < int64_t(request.samples.size()) && cut < until) {
            trimmed = request.samples;
            std::fill(trimmed.begin() + cut, trimmed.begin() + until, 0.0f);
            samples = &trimmed;
        }
        valid = cut;
    }
    MLMultiArrayPtr signal;
    auto input = preparePreprocessorInput(*samples, valid, policy.contains(LengthPolicy::preprocessorFull), signal);
    struct ReturnToCache {
        MLMultiArrayPtr& a;
        ~ReturnToCache() {
            if (a) MLArrayCache::shared().returnArray(a);
        }
    } giveBack{signal};

    if (!preprocessorModel_) throw ASRError::notInitialized();
    quill::ml::MLPredictionOptions options;
    std::shared_ptr<quill::ml::MLFeatureProvider> features = preprocessorModel_->prediction(input, options);
    if (encoderModel_) {
        auto encoderInput = buildEncoderInput(*encoderModel_, *features, input);
        if (policy.contains(LengthPolicy::encoderFull)) encoderInput = withFullMelLength(encoderInput);
        features = encoderModel_->prediction(*encoderInput, options);
    }
    auto encoderOutput = features->multiArray("encoder");
    if (!encoderOutput) throw ASRError::processingFailed("Invalid encoder output");
    auto encoderLengthArray = features->multiArray("encoder_length");
    if (!encoderLengthArray) throw ASRError::processingFailed("Invalid encoder output length");
    int encoderLength = int(encoderLengthArray->value(0));

    int frames;
    if (policy.contains(LengthPolicy::trimmedTail)) {
        frames = int((cut + kFrame - 1) / kFrame);
    } else if (!request.encoderFrameCount) {
        frames = int((valid + kFrame - 1) / kFrame);
    } else {
        frames = *request.encoderFrameCount;
    }
    if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();

    const auto version = asrModels_->version;
    ASRConfig decodeConfig = config_;
    decodeConfig.tdtConfig.blankId = versionBlankId(version);
    decodeConfig.encoderHiddenSize = versionEncoderHiddenSize(version);

    TdtDecodeRequest r;
    r.encoderOutput = encoderOutput;
    r.encoderSequenceLength = encoderLength;
    r.actualAudioFrames = frames;
    r.decoderModel = decoderModel_.get();
    r.jointModel = jointModel_.get();
    r.contextFrameAdjustment = request.contextFrames;
    r.isLastChunk = request.isLastChunk;
    r.globalFrameOffset = request.globalFrameOffset;
    r.punctuationTokenIds = &punctuationTokenIds_;
    r.firstKeptFrame = request.tokenFloor;
    r.startFrame = request.startFrame;
    if (versionIsV3Family(version)) {
        r.language = request.language;
        r.vocabulary = &vocabulary_;
    } else if (request.language) {
        if (version == AsrModelVersion::tdtJa) {
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                          "only; Japanese output is always kept.");
        } else {
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                          versionCaseName(version) + ".");
        }
    }
    TdtDecoderV3 decoder(decodeConfig);
    return {decoder.decode(r, state), encoderLength};
}

std::string AsrManager::lengthPolicyDescription(LengthPolicy policy) {
    std::string out;
    auto add = [&](int flag, const char* name) {
        if (!policy.contains(flag)) return;
        if (!out.empty()) out += "+";
        out += name;
    };
    add(LengthPolicy::encoderFull, "encoderFull");
    add(LengthPolicy::preprocessorFull, "preprocessorFull");
    add(LengthPolicy::trimmedTail, "trimmedTail");
    return out.empty() ? "actual" : out;
}

WindowResult AsrManager::transcribeWindow(const WindowRequest& request, TdtDecoderState& state) {
    int64_t valid = request.validLength.value_or(int64_t(request.samples.size()));
    std::optional<TdtDecoderState> snapshot;
    if (asrModels_ && versionIsV3Family(asrModels_->version) && hasSpeechEnergy(request.samples, valid))
        snapshot = TdtDecoderState::copying(state);
    auto first = decodeWindowSamples(request, LengthPolicy{}, state);
    if (!first.hypothesis.isEmptyDecode() || !snapshot) return first;
    for (const auto& policy : recoveryPolicies()) {
        auto copy = TdtDecoderState::copying(*snapshot);
        auto retry = decodeWindowSamples(request, policy, copy);
        if (isAcceptableRecovery(retry.hypothesis)) {
            logger_.info("Empty decode of " + oneDecimal(double(valid) / 16000.0) + " s of speech recovered with the " +
                         lengthPolicyDescription(policy) + " length policy (#909): " +
                         std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
            state = copy;
            return retry;
        }
    }
    return first;
}

// ---- results ----

std::string AsrManager::tokensToText(const std::vector<int>& ids) const {
    if (ids.empty()) return "";
    std::string joined;
    for (int id : ids) {
        auto it = vocabulary_.find(id);
        if (it == vocabulary_.end() || it->second.empty()) continue;
        joined += it->second;
    }
    return trimHorizontal(replaceMarks(joined, " "));
}

int64_t AsrManager::emissionDelayFrames() {
    const char* env = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!env) return 1;
    std::string s(env);
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i >= s.size()) return 1;
    if (!std::all_of(s.begin() + long(i), s.end(), [](unsigned char c) { return std::isdigit(c); })) return 1;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return 1;
    value = s[0] == '-' ? -value : value;
    // Delays whose subtraction could overflow a frame index are not meaningful.
    if (value > (int64_t(1) << 40) || value < -(int64_t(1) << 40)) return 1;
    return value;
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& ids, const std::vector<int>& frames,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& durations) const {
    if (ids.empty() || frames.size() != ids.size() || confidences.size() != ids.size()) return {};
    const bool hasDurations = !durations.empty();
    std::vector<int> dur = hasDurations ? durations : std::vector<int>(ids.size(), 0);
    struct Rec {
        int64_t id, frame;
        float confidence;
        int64_t duration;
    };
    std::vector<Rec> recs;
    size_t n = std::min({ids.size(), frames.size(), confidences.size(), dur.size()});
    for (size_t i = 0; i < n; ++i) recs.push_back({ids[i], frames[i], confidences[i], dur[i]});
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.frame < b.frame; });
    const int64_t d = emissionDelayFrames();
    std::vector<TokenTiming> out;
    for (size_t i = 0; i < recs.size(); ++i) {
        const auto& r = recs[i];
        double start = double(std::max<int64_t>(r.frame - d, 0)) * 0.08;
        double end;
        if (hasDurations && r.duration >= 1) {
            end = start + std::max(double(r.duration) * 0.08, 0.08);
        } else if (i + 1 < recs.size()) {
            end = std::max(double(std::max<int64_t>(recs[i + 1].frame - d, 0)) * 0.08, start + 0.08);
        } else {
            end = start + 0.08;
        }
        end = std::max(end, start + 0.001);
        auto it = vocabulary_.find(int(r.id));
        std::string piece = it != vocabulary_.end() ? it->second : "token_" + std::to_string(r.id);
        out.push_back({replaceMarks(piece, " "), r.id, start, end, r.confidence});
    }
    return out;
}

float AsrManager::averageTokenConfidence(size_t tokenCount, bool textIsEmpty, const std::vector<float>& conf) const {
    if (textIsEmpty) return 0.1f;
    if (conf.empty() || conf.size() != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float c : conf) sum += c;
    return std::clamp(sum / float(tokenCount), 0.1f, 1.0f);
}

bool AsrManager::hasSpeechEnergy(const std::vector<float>& samples, int64_t validLength) {
    int64_t n = std::min<int64_t>(validLength, int64_t(samples.size()));
    if (n < 32000) return false;
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        float s = samples[size_t(i)];
        sum += double(s * s);
    }
    return std::sqrt(sum / double(n)) >= double(0.003f);
}

bool AsrManager::isAcceptableRecovery(const TdtHypothesis& h) {
    if (h.ySequence.size() <= 1 || h.tokenConfidences.empty()) return false;
    float sum = 0;
    for (float c : h.tokenConfidences) sum += c;
    return sum / float(h.tokenConfidences.size()) >= 0.7f;
}

std::pair<std::vector<float>, int64_t> AsrManager::padToEncoderFrames(std::vector<float> samples, bool pad) {
    int64_t count = int64_t(samples.size());
    if (pad && count % kFrame != 0) {
        int64_t frames = (count + kFrame - 1) / kFrame;
        if (frames < 188) {
            samples.resize(size_t(frames * kFrame), 0.0f);
            return {std::move(samples), frames * kFrame};
        }
    }
    return {std::move(samples), count};
}

} // namespace brooksound
