#include "KokoroHubFixture.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "../FrenchJapanese/MecabDictionaryWriter.hpp"
#include "../FrenchJapanese/TinyMultilingualG2P.hpp"
#include "../Mandarin/MandarinFixtures.hpp"
#include "../Text/TinyG2PModels.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Support/TempDir.hpp"

namespace kokorotest {

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string repo = brooksound::KokoroAneConstants::repositoryId;

} // namespace

std::string englishLexiconJson() {
    // One vocabulary symbol per piece: the cache keeps only pieces the engine knows.
    nlohmann::json lower = {{"hello", {"h", "ə", "l", "ˈ", "o", "ʊ"}}, {"world", {"w", "ˈ", "ɜ", "ɹ", "l", "d"}}};
    nlohmann::json cased = nlohmann::json::object();
    for (char c = 'A'; c <= 'Z'; ++c) cased[std::string(1, c)] = {std::string(1, char(c - 'A' + 'a'))};
    return nlohmann::json{{"lower", lower}, {"caseSensitive", cased}}.dump();
}

KokoroHub::KokoroHub(const KokoroHubOptions& options) {
    quill::testing::TempDir work("/tmp/wt-tts-hubfix-");
    writeTinyKokoroFamily(work / "family", options.family);
    for (const std::string folder : {"ANE", "ANE-zh", "ANE-ja"}) {
        publishFolder(work / "family", folder + "/");
        publish(folder + "/vocab.json", tinyKokoroVocabularyJson());
    }
    const std::string voice = tinyVoicePackBytes();
    for (const auto& name : options.rawVoices) {
        if (name[0] == 'z') {
            publish("ANE-zh/voices/" + name + ".bin", voice);
        } else if (name[0] == 'j') {
            publish("ANE-ja/voices/" + name + ".bin", voice);
        } else {
            publish("ANE/" + name + ".bin", voice);
        }
    }
    // Mandarin: pinyin and segmenter tables, polyphone files and bundle.
    publish("ANE-zh/assets/pinyin_single.bin", zhtest::singlesBytes({{0x4F60, {"nǐ"}}, {0x597D, {"hǎo"}}}));
    publish("ANE-zh/assets/pinyin_phrases.bin", zhtest::phrasesBytes({{"你好", {"nǐ", "hǎo"}}}));
    publish("ANE-zh/g2pw/vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n好\n");
    publish("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "好\tㄏㄠ3\n好\tㄏㄠ4\n");
    zhtest::writeTinyG2pw(work / "g2pw.mlmodelc", 512, 2, std::vector<float>(512 * 2, 0.0f));
    publishFolder(work / "g2pw.mlmodelc", "ANE-zh/g2pw/g2pw.mlmodelc/");
    // Japanese dictionary and word list.
    ttstest::JapaneseFixture().write(work / "ja");
    publishFolder(work / "ja", "ANE-ja/assets/");
    // Shared top-level files.
    if (options.withEnglishLexicon) publish("us_lexicon_cache.json", englishLexiconJson());
    publish("es_lexicon_cache.json", nlohmann::json{{"lower", {{"doce", {"dˈoθe"}}}}}.dump());
    publish("fr_lexicon_cache.json", nlohmann::json{{"lower", {{"bonjour", {"bɔ̃ʒuʁ"}}}}}.dump());
    ttstest::writeTinyG2P(work / "kokoro");
    ttstest::writeTinyMultilingualG2P(work / "kokoro");
    publishFolder(work / "kokoro", "");
    // The multilingual bundles as published carry two more inner files.
    for (const std::string bundle : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc"}) {
        for (const std::string inner : {"coremldata.bin", "analytics/coremldata.bin", "weights/weight.bin",
                                        "metadata.json"}) {
            if (!fs::exists(work / "kokoro" / bundle / inner)) publish(bundle + "/" + inner, inner == "metadata.json" ? "{}" : "x");
        }
    }
}

void KokoroHub::publishFolder(const fs::path& folder, const std::string& prefix) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        hub.addFile(repo, "main", prefix + relative, readAll(entry.path()), relative.ends_with("weight.bin"));
    }
}

void KokoroHub::publish(const std::string& path, const std::string& content) {
    hub.addFile(repo, "main", path, content, path.ends_with(".bin") && content.size() > 1000);
}

void KokoroHub::remove(const std::string& path) { hub.removeFile(repo, "main", path); }

} // namespace kokorotest
