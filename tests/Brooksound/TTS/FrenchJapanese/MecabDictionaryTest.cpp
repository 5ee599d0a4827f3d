#include <gtest/gtest.h>

#include <random>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseMecabDictionary.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseTokenizer.hpp"
#include "MecabDictionaryWriter.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using namespace ttstest;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Dict = JapaneseMecabDictionary;

namespace {

// The message of the KokoroAneError::modelNotLoaded a call throws ("" when it throws nothing).
template <typename F>
std::string checkMessage(F&& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::modelNotLoaded);
        const std::string d = e.errorDescription();
        const std::string head = "KokoroAne model '", tail = "' not loaded. Call initialize() first.";
        EXPECT_EQ(d.rfind(head, 0), 0u) << d;
        return d.substr(head.size(), d.size() - head.size() - tail.size());
    }
    return "";
}

Bytes smallLexicon() { return lexiconFromWords({{"ab", 0, 0, 5, "x,y,z"}}, 1, 1); }

std::shared_ptr<const Dict::Lexicon> lexiconOf(Bytes bytes) {
    return Dict::Lexicon::fromData(MappedBytes::fromBytes(std::move(bytes)), "sys.dic");
}

} // namespace

TEST(MecabDictionary, LexiconChecksGiveTheirOwnMessages) {
    const Bytes good = smallLexicon();
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        std::string message;
    };
    std::vector<Case> cases{
        {"71 bytes", [] { return Bytes(71, 0); }, "MeCab dictionary sys.dic is truncated"},
        {"version 101", [] { Bytes b(72, 0); putU32(b, 4, 101); return b; }, "MeCab dictionary sys.dic has version 101, expected 102"},
        {"token section 24", [&] { Bytes b = good; putU32(b, 28, 24); return b; }, "MeCab dictionary sys.dic has an empty section"},
        {"lexicon size 0", [&] { Bytes b = good; putU32(b, 12, 0); return b; }, "MeCab dictionary sys.dic has an empty section"},
        {"double array of 12", [&] { Bytes b = good; putU32(b, 24, 12); return b; }, "MeCab dictionary sys.dic has an empty section"},
        {"one byte longer", [&] { Bytes b = good; b.push_back(0); return b; },
         "MeCab dictionary sys.dic is " + std::to_string(good.size() + 1) + " bytes, header implies " + std::to_string(good.size())},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkMessage([&] { Dict::validateLexiconData(c.make(), "sys.dic"); }), c.message) << c.what;
    EXPECT_EQ(checkMessage([&] { Dict::validateLexiconData(good, "sys.dic"); }), "");
}

TEST(MecabDictionary, CharAndMatrixChecks) {
    Bytes oneCategory(262176, 0);
    putU32(oneCategory, 0, 1);
    EXPECT_EQ(checkMessage([&] { Dict::validateCharData(oneCategory); }), "");
    EXPECT_EQ(checkMessage([&] { Dict::validateCharData(Bytes(262144, 0)); }), "MeCab char.bin is 262144 bytes with 0 categories");
    EXPECT_EQ(checkMessage([&] { Dict::validateCharData(Bytes(3, 0)); }), "MeCab char.bin is truncated");

    const auto matrix = [](std::size_t size) {
        Bytes b(size, 0);
        b[0] = 1;
        if (size > 2) b[2] = 1;
        return b;
    };
    EXPECT_EQ(checkMessage([&] { Dict::validateMatrixData(matrix(3)); }), "MeCab matrix.bin is truncated");
    EXPECT_EQ(checkMessage([&] { Dict::validateMatrixData(matrix(8)); }), "MeCab matrix.bin is 8 bytes for 1×1 contexts");
    EXPECT_EQ(checkMessage([&] { Dict::validateMatrixData(matrix(6)); }), "");
}

TEST(MecabDictionary, LoadRejectsContextsThatDifferFromTheMatrix) {
    quill::testing::TempDir dir("/tmp/wt-multiling-dict-");
    JapaneseFixture fixture;
    fixture.write(dir.path());
    writeBytes(dir.path() / "matrix.bin", matrixBytes(4, 2, {}));
    EXPECT_EQ(checkMessage([&] { Dict::load(dir.path()); }), "MeCab dictionary contexts 3×3 do not match matrix.bin 4×2");
}

TEST(MecabDictionary, CategoryNamesAndCharInfo) {
    quill::testing::TempDir dir("/tmp/wt-multiling-dict-");
    JapaneseFixture fixture;
    const std::string full32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    fixture.categories.push_back({full32, {}});
    fixture.write(dir.path());
    const auto dict = Dict::load(dir.path());
    ASSERT_EQ(dict->categoryNames().size(), 12u);
    EXPECT_EQ(dict->categoryNames()[0], "DEFAULT");
    EXPECT_EQ(dict->categoryNames()[7], "KATAKANA");
    EXPECT_EQ(dict->categoryNames()[11], full32);  // no zero byte in the slot: all 32 bytes
    EXPECT_EQ(dict->charMapOffset(), 4u + 32u * 12u);
    const std::uint32_t a = dict->charInfo(U'ア');
    EXPECT_EQ(Dict::defaultType(a), 7u);
    EXPECT_TRUE(Dict::groupBit(a));
    EXPECT_TRUE(Dict::invokeBit(a));
    EXPECT_EQ(Dict::lengthField(a), 2u);
    EXPECT_EQ(dict->charInfo(0xFFFF), 0u);  // past the table
}

TEST(MecabDictionary, LookupFindsEveryPrefixWithItsRecords) {
    quill::testing::TempDir dir("/tmp/wt-multiling-dict-");
    JapaneseFixture fixture;
    fixture.write(dir.path());
    const auto dict = Dict::load(dir.path());
    const std::string text = "東京都に";
    const auto entries = dict->system().lookup(text, text.size(), 0);
    ASSERT_EQ(entries.size(), 1u);  // 東 alone is no word
    EXPECT_EQ(entries[0].byteLength, 6);
    EXPECT_EQ(dict->system().features(entries[0].featureOffset),
              (Dict::FeatureColumns{"名詞", "トーキョー", "とうきょう"}));
    // Two records under one surface come in file order.
    const auto people = dict->system().lookup("人", 3, 0);
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(dict->system().features(people[0].featureOffset).column1, "ヒト");
    EXPECT_EQ(dict->system().features(people[1].featureOffset).column1, "ニン");
    // From an offset, up to an end.
    EXPECT_EQ(dict->system().lookup(text, text.size(), 6).size(), 1u);  // 都
    EXPECT_TRUE(dict->system().lookup(text, 5, 0).empty());              // 東京 cut short
    EXPECT_EQ(dict->unknown().exactLookup("KATAKANA").size(), 1u);
    EXPECT_TRUE(dict->unknown().exactLookup("KANJI").empty());
    EXPECT_TRUE(dict->unknown().exactLookup("KATAKAN").empty());
    EXPECT_TRUE(dict->system().lookup("xyz", 3, 0).empty());  // first byte without a transition
}

TEST(MecabDictionary, MatchValuesAndRecordIndexesAreGuarded) {
    // Keys whose values name no records (count 0) and records past the token section.
    const auto units = buildDoubleArray({{"a", 0 << 8 | 0}, {"ab", 1 << 8 | 3}, {"b", 0 << 8 | 1}});
    const std::vector<DictWord> tokens{{"", 0, 0, 7, ""}, {"", 0, 0, 8, ""}};
    const auto lexicon = lexiconOf(lexiconBytes(units, tokens, std::string("p,q\0", 4), {0, 0}, 1, 1));
    EXPECT_TRUE(lexicon->exactLookup("a").empty());
    const auto ab = lexicon->exactLookup("ab");  // records 1, 2, 3: only 1 exists
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0].cost, 8);
    EXPECT_EQ(lexicon->exactLookup("b").size(), 1u);
}

TEST(MecabDictionary, FeatureColumnCases) {
    const std::string features = std::string("a,*,c\0solo\0x,y\0", 15);
    const auto lexicon = lexiconOf(lexiconBytes(buildDoubleArray({{"k", 1}}), {{"", 0, 0, 0, ""}}, features, {0}, 1, 1));
    using FC = Dict::FeatureColumns;
    EXPECT_EQ(lexicon->features(0), (FC{"a", "", "c"}));
    EXPECT_EQ(lexicon->features(6), (FC{"solo", "", ""}));
    EXPECT_EQ(lexicon->features(11), (FC{"x", "y", ""}));
    EXPECT_EQ(lexicon->features(std::int64_t(features.size())), (FC{}));
    EXPECT_EQ(lexicon->features(-1), (FC{}));
    // The last text has no zero byte after it: it ends with the section.
    const auto open = lexiconOf(lexiconBytes(buildDoubleArray({{"k", 1}}), {{"", 0, 0, 0, ""}}, "u,v", {0}, 1, 1));
    EXPECT_EQ(open->features(2), (FC{"v", "", ""}));
}

TEST(MecabDictionary, AssetCheckByName) {
    quill::testing::TempDir dir("/tmp/wt-multiling-dict-");
    JapaneseFixture fixture;
    fixture.write(dir.path());
    for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"})
        EXPECT_EQ(checkMessage([&] { validateJapaneseG2PAsset(name, dir.path() / name); }), "") << name;
    writeBytes(dir.path() / "ja_words.txt", {});
    writeBytes(dir.path() / "sys.dic", {});
    EXPECT_EQ(checkMessage([&] { validateJapaneseG2PAsset("ja_words.txt", dir.path() / "ja_words.txt"); }),
              "Japanese G2P asset ja_words.txt is empty");
    EXPECT_EQ(checkMessage([&] { validateJapaneseG2PAsset("sys.dic", dir.path() / "sys.dic"); }),
              "MeCab dictionary sys.dic is truncated");
    EXPECT_THROW(validateJapaneseG2PAsset("char.bin", dir.path() / "missing.bin"), fs::filesystem_error);
}

// Damaged copies of the dictionary files either fail their checks or answer lookups without reading outside
// the files (run under the sanitizer builds this is what catches a stray read).
void damageAndLookUp(const fs::path& source, unsigned seed, int rounds) {
    quill::testing::TempDir dir("/tmp/wt-multiling-damage-");
    const std::vector<std::string> names{"sys.dic", "unk.dic", "char.bin", "matrix.bin"};
    std::map<std::string, Bytes> originals;
    for (const auto& n : names) originals[n] = readBytes(source / n);
    std::mt19937 rng(seed);
    const std::vector<std::string> texts{"東京都に住む", "カタカナ", "abc 123", "😀☃", "\xff\xfe"};
    int loaded = 0;
    for (const auto& n : names) writeBytes(dir.path() / n, originals[n]);
    std::string previous;
    for (int round = 0; round < rounds; ++round) {
        if (!previous.empty()) writeBytes(dir.path() / previous, originals[previous]);
        const std::string& victim = names[rng() % names.size()];
        Bytes damaged = originals[victim];
        if (rng() % 3 == 0) {
            damaged.resize(rng() % (damaged.size() + 1));
        } else {
            // Flip bits in the header, and anywhere.
            for (int k = 0; k < 8; ++k) {
                const std::size_t at = k < 3 ? rng() % std::min<std::size_t>(damaged.size(), 80) : rng() % damaged.size();
                damaged[at] ^= std::uint8_t(1u << (rng() % 8));
            }
        }
        writeBytes(dir.path() / victim, damaged);
        previous = victim;
        std::shared_ptr<const Dict> dict;
        try {
            dict = Dict::load(dir.path());
        } catch (const KokoroAneError&) {
            continue;
        }
        ++loaded;
        JapaneseTokenizer tokenizer(dict);
        for (const auto& t : texts) {
            for (std::size_t start = 0; start < t.size(); ++start)
                for (const auto& e : dict->system().lookup(t, t.size(), start)) (void)dict->system().features(e.featureOffset);
            for (const auto& word : tokenizer.tokenize(t)) EXPECT_FALSE(word.surface.empty());
        }
        for (const auto& name : dict->categoryNames())
            for (const auto& e : dict->unknown().exactLookup(name)) (void)dict->unknown().features(e.featureOffset);
    }
    EXPECT_GT(loaded, 0) << "no damaged copy passed the checks, so no lookup ran";
}

TEST(MecabDictionary, DamagedFilesNeverCrashLookups) {
    quill::testing::TempDir dir("/tmp/wt-multiling-dict-");
    JapaneseFixture fixture;
    fixture.write(dir.path());
    damageAndLookUp(dir.path(), 1234, 300);
}
