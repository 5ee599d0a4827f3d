// The multilingual recognizer as the engine's recognizer and preview manager: the pure tables, and the
// tiny multilingual variant served by the fake hub on 127.0.0.1 through the live loader rows.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "../../Brooksound/MultilingualStreaming/MultilingualTestSupport.hpp"
#include "../../Brooksound/MultilingualStreaming/TinyMultilingualFamily.hpp"
#include "EngineTestSupport.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/NemotronMultilingualAsrManager.hpp"

using namespace quillmere;
using enginetest::run;
using Adapter = BrooksoundEngineAdapter;
using Multilingual = NemotronMultilingualAsrManager;
using Tier = NemotronMultilingualAsrManager::Tier;
namespace fs = std::filesystem;
using mltest::operator+;

namespace {

const std::string kRealtimeModel = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms";

// 20 s: "hello" near the start, "world" near the end, silence between (three segments).
std::vector<float> twentySeconds() {
    return mltest::silence(8000) + mltest::tone(mltest::kToneHello, 4000) + mltest::silence(228000) +
           mltest::tone(mltest::kToneWorld, 4000) + mltest::silence(76000);
}

std::vector<float> helloWorld() {
    return mltest::silence(3000) + mltest::tone(mltest::kToneHello, 4000) + mltest::silence(6000) +
           mltest::tone(mltest::kToneWorld, 4000) + mltest::silence(12000);
}

// Counts how often each model of the recognizer is loaded.
struct LoadCounter {
    std::shared_ptr<std::map<std::string, int>> loads = std::make_shared<std::map<std::string, int>>();
    brooksound::StreamingModelWrapper wrapper() {
        return [loads = loads](const std::string& name, quill::ml::MLModelPtr model) {
            ++(*loads)[name];
            return brooksound::StreamingModel::wrap(std::move(model));
        };
    }
};

class MultilingualEngineTest : public enginetest::PrivateDataTest {
protected:
    // The tiny variant on the hub under <family>/<t> of the multilingual repository.
    void publish(const std::string& variantPath) {
        const fs::path source = dir / "source" / variantPath;
        mltest::writeTinyVariant(source, {});
        mltest::publishTinyVariant(hub, variantPath, source);
    }
    fs::path cached(const std::string& family, const std::string& tier) const {
        return dir / "data" / "Brooksound" / "Models" / "nemotron-multilingual" / family / tier;
    }
    // A recognizer with the quiet test settings, its model loads counted.
    std::shared_ptr<brooksound::StreamingNemotronMultilingualAsrManager> recognizer() {
        auto r = std::make_shared<brooksound::StreamingNemotronMultilingualAsrManager>();
        r->setProcessSettings(mltest::quietSettings());
        r->setModelWrapper(counter.wrapper());
        return r;
    }
    // The tiny variant written to a local folder and a new adapter of the tier over it (not loaded).
    std::unique_ptr<Multilingual> localAdapter(Tier tier) {
        const fs::path folder = dir / "variant";
        if (!fs::exists(folder)) mltest::writeTinyVariant(folder, {});
        localRecognizer = recognizer();
        return std::make_unique<Multilingual>(tier, folder, localRecognizer);
    }
    LoadCounter counter;
    std::shared_ptr<brooksound::StreamingNemotronMultilingualAsrManager> localRecognizer;
};

}  // namespace

TEST(MultilingualAdapterTables, StreamingLanguageCodes) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"EN_us", "en-US"},      {"es-419", "es-US"}, {"pt", "pt-BR"},        {"no", "nb-NO"},
        {std::nullopt, "auto"},  {"Auto", "auto"},    {" de ", "de-DE"},      {"German", "de-DE"},
        {"cmn_Hans_CN", "zh-CN"}, {"zh", "zh-CN"},    {"  ", "auto"},         {"", "auto"},
        {"Xq-Weird ", "Xq-Weird "},  // unknown to both tables and the normalization: as given
    };
    for (const auto& [code, tag] : cases) EXPECT_EQ(Multilingual::streamingLanguageCode(code), tag) << code.value_or("<none>");
    EXPECT_EQ(Multilingual::rawValue(Tier::balanced2240), "2240ms");
    EXPECT_EQ(Multilingual::tier("560ms"), Tier::realtime560);
    EXPECT_EQ(Multilingual::tier("560"), std::nullopt);
}

TEST(MultilingualAdapterTables, SegmentsAreCutInTheMiddleOfTheQuietestWindow) {
    // Loud everywhere (every 30 ms window equally so) except the windows made silent.
    auto loud = [](double seconds, std::vector<size_t> quietAt) {
        std::vector<float> s(size_t(seconds * 16000));
        for (size_t i = 0; i < s.size(); ++i) s[i] = (i % 2) ? 0.5f : -0.5f;
        for (size_t at : quietAt) std::fill(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + 480), 0.0f);
        return s;
    };
    using Ranges = std::vector<std::pair<size_t, size_t>>;
    struct Case {
        std::string name;
        std::vector<float> samples;
        Ranges expected;
    };
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"10 s in one", loud(10, {}), {{0, 160000}}},
        {"12 s in one", loud(12, {}), {{0, 192000}}},
        {"quiet at 9 s", loud(20, {144000}), {{0, 144240}, {144240, 320000}}},
        // A window before 6 s or in the last 2 s does not count; of two equally quiet ones the first wins.
        {"quiet too early and too late", loud(20, {80000, 310080}), {{0, 96240}, {96240, 192480}, {192480, 320000}}},
        // More than 12 s left after the first cut: a second one, 6 to 12 s after it.
        {"two equally quiet", loud(20, {120000, 150240}), {{0, 120240}, {120240, 216480}, {216480, 320000}}},
        {"quieter later wins", [&] {
             auto s = loud(20, {120000});
             for (size_t i = 120000; i < 120480; ++i) s[i] = 0.01f;
             std::fill(s.begin() + 150240, s.begin() + 150720, 0.0f);
             return s;
         }(),
         {{0, 150480}, {150480, 320000}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Multilingual::splitIntoSegments(c.samples), c.expected) << c.name;
    // 20 s of speech with a pause in the middle of the window at 9.01 s (not on the window grid).
    auto speech = loud(20, {});
    std::fill(speech.begin() + 144160, speech.begin() + 144640, 0.0f);
    const auto segments = Multilingual::splitIntoSegments(speech);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_GE(segments[0].second, 96000u);
    EXPECT_LE(segments[0].second, 192000u);
    EXPECT_EQ(segments[0].second, 144240u);  // the grid window holding most of the pause
}

TEST(MultilingualAdapterTables, SegmentTextsJoinByLanguage) {
    const std::vector<std::string> texts{" 北京 ", "", "你好\n"};
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {"zh-CN", "北京你好"}, {"ja-JP", "北京你好"}, {"th-TH", "北京你好"}, {"ZH", "北京你好"},
        {"en-US", "北京 你好"}, {std::nullopt, "北京 你好"}, {"zhx-CN", "北京 你好"},
    };
    for (const auto& [language, joined] : cases)
        EXPECT_EQ(Multilingual::joinSegmentTexts(texts, language), joined) << language.value_or("<none>");
}

TEST(MultilingualAdapterTables, VocabularyEntriesBecomeBiasTerms) {
    const auto terms = Multilingual::vocabularyTerms({{" New York\n", {}}, {"  ", {"x"}}, {"Quill", {"quil", "kwill"}}});
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0], brooksound::CustomVocabularyTerm("New York"));
    EXPECT_EQ(terms[1], brooksound::CustomVocabularyTerm("Quill", std::nullopt, std::vector<std::string>{"quil", "kwill"}));
}

TEST_F(MultilingualEngineTest, PresenceNeedsTheTokenizerTheEncoderAndADecodePath) {
    const auto write = [&](const fs::path& folder, std::vector<std::string> names) {
        fs::remove_all(cached("multilingual", "560ms"));
        fs::remove_all(cached("latin", "560ms"));
        fs::create_directories(folder);
        for (const auto& name : names) {
            if (name.ends_with(".json")) std::ofstream(folder / name) << "{}";
            else fs::create_directories(folder / name);
        }
    };
    const std::vector<std::string> base{"metadata.json", "tokenizer.json", "encoder.mlmodelc"};
    struct Case {
        std::vector<std::string> extra;
        bool withTokenizer;
        bool installed;
    };
    const std::vector<Case> cases{
        {{"decoder_joint.mlmodelc"}, true, true},       {{"decoder_joint.mlmodelc"}, false, false},
        {{"decoder_joint_argmax.mlpackage"}, true, true}, {{"decoder_joint_noencproj.mlmodelc"}, true, true},
        {{"decoder.mlmodelc", "joint.mlmodelc"}, true, true}, {{"decoder.mlmodelc"}, true, false},
        {{}, true, false},
    };
    for (const fs::path& folder : {cached("multilingual", "560ms"), cached("latin", "560ms")}) {
        for (const auto& c : cases) {
            auto names = c.extra;
            for (const auto& b : base)
                if (b != "tokenizer.json" || c.withTokenizer) names.push_back(b);
            write(folder, names);
            EXPECT_EQ(Multilingual::isModelInstalled(Tier::realtime560), c.installed) << folder << " " << names.size();
            EXPECT_FALSE(Multilingual::isModelInstalled(Tier::balanced2240));
        }
    }
}

TEST_F(MultilingualEngineTest, LoaderRowsDownloadLoadTranscribeAndRemove) {
    publish("multilingual/560ms");
    publish("multilingual/2240ms");
    const auto live = Adapter::Dependencies::live();
    EXPECT_FALSE(live.modelsExist(Adapter::ModelLoadTarget::nemotronMultilingual560));
    std::mutex mutex;
    std::vector<double> fractions;
    ModelDownloadProgressHandler progress = [&](const brooksound::DownloadProgress& p) {
        std::lock_guard lock(mutex);
        fractions.push_back(p.fractionCompleted);
    };
    auto manager = run(live.loadManager(Adapter::ModelLoadTarget::nemotronMultilingual560, progress));
    ASSERT_TRUE(manager);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(fractions.empty());
        EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    }
    EXPECT_TRUE(live.modelsExist(Adapter::ModelLoadTarget::nemotronMultilingual560));
    EXPECT_FALSE(live.modelsExist(Adapter::ModelLoadTarget::nemotronMultilingual2240));
    const auto result = run(manager->transcribeSamples(helloWorld(), 16000, "en", {}));
    EXPECT_EQ(result.text, "hello world");
    EXPECT_FLOAT_EQ(result.confidence, 1.0f);
    EXPECT_DOUBLE_EQ(result.duration, double(helloWorld().size()) / 16000);
    EXPECT_FALSE(result.tokenTimings.has_value());
    run(manager->cleanup());

    // The 2240 ms row loads its own tier.
    auto balanced = run(live.loadManager(Adapter::ModelLoadTarget::nemotronMultilingual2240, nullptr));
    EXPECT_EQ(std::dynamic_pointer_cast<Multilingual>(balanced)->tier(), Tier::balanced2240);
    EXPECT_TRUE(live.modelsExist(Adapter::ModelLoadTarget::nemotronMultilingual2240));
    run(balanced->cleanup());

    live.removeModels(Adapter::ModelLoadTarget::nemotronMultilingual560);
    EXPECT_FALSE(fs::exists(cached("multilingual", "560ms")));
    EXPECT_FALSE(live.modelsExist(Adapter::ModelLoadTarget::nemotronMultilingual560));
    EXPECT_TRUE(live.modelsExist(Adapter::ModelLoadTarget::nemotronMultilingual2240));
    live.removeModels(Adapter::ModelLoadTarget::nemotronMultilingual560);  // already gone
    {
        quill::testing::ScopedEnv noData{"XDG_DATA_HOME", nullptr};
        quill::testing::ScopedEnv noHome{"HOME", nullptr};
        EXPECT_FALSE(live.modelsExist(Adapter::ModelLoadTarget::nemotronMultilingual2240));
        live.removeModels(Adapter::ModelLoadTarget::nemotronMultilingual2240);
    }
    EXPECT_TRUE(fs::exists(cached("multilingual", "2240ms")));
}

TEST_F(MultilingualEngineTest, TheEngineTranscribesWithTheMultilingualModel) {
    publish("multilingual/560ms");
    auto adapter = std::make_shared<Adapter>(std::make_shared<ModelCatalogStore>(dir / "db.sqlite"),
                                             Adapter::Dependencies::live());
    const fs::path clip = dir / "clip.wav";
    writeMonoSamplesToAudioFile(helloWorld(), clip, 16000);
    FileTranscriptionRequest request{clip, ResolvedTranscriptionTarget::local(kRealtimeModel), "de", {}};
    const auto transcript = run(adapter->transcribeFile(request));
    EXPECT_EQ(transcript.text, "hello world");
    EXPECT_EQ(transcript.languageCode, std::optional<std::string>("de"));
    EXPECT_TRUE(run(adapter->isModelLoaded(kRealtimeModel)));
}

TEST_F(MultilingualEngineTest, LongAudioIsTranscribedSegmentBySegmentAndJoinedByLanguage) {
    publish("multilingual/2240ms");
    Multilingual manager(Tier::balanced2240, std::nullopt, recognizer());
    for (const auto& [language, text] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"en", "hello world"}, {"zh", "helloworld"}, {"ja_JP", "helloworld"}, {"th", "helloworld"}}) {
        const auto result = run(manager.transcribeSamples(twentySeconds(), 16000, language, {}));
        EXPECT_EQ(result.text, text) << *language;
        EXPECT_DOUBLE_EQ(result.duration, 20.0);
    }
    // "auto": the separator of the language heard first, though later segments hear none.
    const auto tagged = mltest::tone(mltest::kToneEn, 3000) + twentySeconds();
    EXPECT_EQ(run(manager.transcribeSamples(tagged, 16000, std::nullopt, {})).text, "hello world");
    {
        const fs::path folder = dir / "chinese-tag";
        mltest::writeTinyVariant(folder, {});
        nlohmann::json pieces = nlohmann::json::parse(std::ifstream(folder / "tokenizer.json"));
        pieces[std::to_string(mltest::kDe)] = "<zh-CN>";
        std::ofstream(folder / "tokenizer.json") << pieces.dump();
        Multilingual chinese(Tier::balanced2240, folder, recognizer());
        const auto heard = mltest::tone(mltest::kToneDe, 3000) + twentySeconds();
        EXPECT_EQ(run(chinese.transcribeSamples(heard, 16000, "auto", {})).text, "helloworld");
        EXPECT_EQ(run(chinese.transcribeSamples(heard, 16000, "en", {})).text, "hello world");
    }
    // At 48 kHz the audio is brought to 16 kHz first: the same words and the same length.
    std::vector<float> at48k;
    for (float v : twentySeconds()) at48k.insert(at48k.end(), 3, v);
    const auto converted = run(manager.transcribeSamples(at48k, 48000, "en", {}));
    EXPECT_EQ(converted.text, "hello world");
    EXPECT_NEAR(converted.duration, 20.0, 0.01);
}

TEST_F(MultilingualEngineTest, TheCustomVocabularyBiasesOnlyItsOwnTranscription) {
    auto manager = localAdapter(Tier::balanced2240);
    const auto clip = mltest::tone(mltest::kToneKnew, 3000) + mltest::silence(3000) +
                      mltest::tone(mltest::kToneYork, 3000) + mltest::silence(9000);
    EXPECT_EQ(run(manager->transcribeSamples(clip, 16000, "en", {})).text, "knew york");
    EXPECT_EQ(run(manager->transcribeSamples(clip, 16000, "en", {{" New York ", {}}, {"", {}}})).text, "new york");
    EXPECT_EQ(run(manager->transcribeSamples(clip, 16000, "en", {})).text, "knew york");
}

TEST_F(MultilingualEngineTest, LoadModelsTwiceLoadsOnceAndAgainAfterCleanup) {
    publish("multilingual/560ms");
    Multilingual manager(Tier::realtime560, std::nullopt, recognizer());
    run(manager.loadModels(nullptr));
    const auto requests = hub.requestsFor("/resolve/").size();
    EXPECT_EQ((*counter.loads)["encoder"], 1);
    run(manager.loadModels());
    EXPECT_EQ((*counter.loads)["encoder"], 1);
    EXPECT_EQ(hub.requestsFor("/resolve/").size(), requests);
    EXPECT_EQ(run(manager.loadedVariantDirectory()), cached("multilingual", "560ms"));
    run(manager.cleanup());
    EXPECT_EQ(run(manager.loadedVariantDirectory()), std::nullopt);
    run(manager.loadModels(nullptr));
    EXPECT_EQ((*counter.loads)["encoder"], 2);
    EXPECT_EQ(hub.requestsFor("/resolve/").size(), requests);  // the cached variant is reused

    // A failed load is not remembered: the next call tries again.
    const fs::path broken = dir / "broken";
    fs::create_directories(broken);
    Multilingual failing(Tier::realtime560, broken, recognizer());
    EXPECT_ANY_THROW(run(failing.loadModels(nullptr)));
    EXPECT_EQ(run(failing.loadedVariantDirectory()), std::nullopt);
    mltest::writeTinyVariant(broken, {});
    run(failing.loadModels(nullptr));
    EXPECT_EQ(run(failing.loadedVariantDirectory()), broken);
}

TEST_F(MultilingualEngineTest, PreviewSamplesNearSixteenKilohertzAreKeptAndOthersConverted) {
    auto manager = localAdapter(Tier::realtime560);
    auto r = localRecognizer;
    run(manager->loadModels());
    const auto clip = helloWorld();

    run(manager->appendSamples(clip, 16000.4));
    EXPECT_EQ(run(manager->pendingSampleCount()), clip.size());
    run(manager->appendSamples({}, 44100));
    EXPECT_EQ(run(manager->pendingSampleCount()), clip.size());
    run(manager->processBufferedAudio());
    EXPECT_EQ(run(manager->pendingSampleCount()), 0u);
    EXPECT_EQ(run(manager->finish()), "hello world");

    // 44.1 kHz: converted to 16 kHz before it is buffered, and heard the same.
    std::vector<float> at44k(size_t(double(clip.size()) * 44100 / 16000));
    for (size_t i = 0; i < at44k.size(); ++i) {
        const double t = double(i) * 16000 / 44100;
        const size_t j = std::min(size_t(t), clip.size() - 1);
        at44k[i] = clip[j];
    }
    run(manager->reset());
    run(manager->appendSamples(at44k, 44100));
    EXPECT_NEAR(double(run(manager->pendingSampleCount())), double(clip.size()), 8.0);
    run(manager->processBufferedAudio());
    EXPECT_EQ(run(manager->finish()), "hello world");

    // Nothing pending: the recognizer is not called.
    const auto before = run(r->snapshot()).encoderCalls;
    run(manager->processBufferedAudio());
    EXPECT_EQ(run(r->snapshot()).encoderCalls, before);

    // A rate no buffer can have: the preview's own error, nothing appended.
    try {
        run(manager->appendSamples(clip, 0));
        FAIL() << "expected an error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), AppError::Kind::recordingFailed);
        EXPECT_EQ(e.message(), "Unable to prepare Nemotron preview audio.");
    }
    EXPECT_EQ(run(manager->pendingSampleCount()), 0u);
}

TEST_F(MultilingualEngineTest, PreviewLanguagePartialsAndABatchRunInBetween) {
    auto manager = localAdapter(Tier::realtime560);
    auto r = localRecognizer;
    run(manager->loadModels());
    // "de" is the model's "de-DE" (prompt 3) with the forced prefix; none is "auto" without it.
    run(manager->prepareLanguage(std::string("de")));
    EXPECT_EQ(run(r->promptId()), 3);
    EXPECT_TRUE(run(r->usesForcedPrefix()));

    auto partials = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    run(manager->setPartialTranscriptCallback([partials, mutex](std::string text) {
        std::lock_guard lock(*mutex);
        partials->push_back(std::move(text));
    }));
    const auto clip = helloWorld();
    for (size_t i = 0; i < clip.size(); i += 320) {
        run(manager->appendSamples({clip.begin() + std::ptrdiff_t(i), clip.begin() + std::ptrdiff_t(std::min(clip.size(), i + 320))},
                                  16000));
        run(manager->processBufferedAudio());
    }
    EXPECT_EQ(run(manager->finish()), "hello world");
    {
        std::lock_guard lock(*mutex);
        ASSERT_FALSE(partials->empty());
        for (const auto& p : *partials) EXPECT_EQ(p, quill::trimmingWhitespaceAndNewlines(p));
        EXPECT_NE(std::find(partials->begin(), partials->end(), "hello"), partials->end());
    }

    // A batch transcription sets its own language; the next preview reset brings the prepared one back.
    EXPECT_EQ(run(manager->transcribeSamples(clip, 16000, "en", {})).text, "hello world");
    EXPECT_EQ(run(r->promptId()), 1);
    run(manager->reset());
    EXPECT_EQ(run(r->promptId()), 3);
    EXPECT_TRUE(run(r->usesForcedPrefix()));
    run(manager->prepareLanguage(std::nullopt));
    EXPECT_EQ(run(r->promptId()), 0);
    EXPECT_FALSE(run(r->usesForcedPrefix()));

    // Cleared: no partial reaches the old receiver.
    run(manager->clearPartialTranscriptCallback());
    const size_t seen = [&] {
        std::lock_guard lock(*mutex);
        return partials->size();
    }();
    run(manager->appendSamples(clip, 16000));
    run(manager->processBufferedAudio());
    EXPECT_EQ(run(manager->finish()), "hello world");
    std::lock_guard lock(*mutex);
    EXPECT_EQ(partials->size(), seen);
}
