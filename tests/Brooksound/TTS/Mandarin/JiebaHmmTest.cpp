#include <gtest/gtest.h>

#include <random>

#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinJiebaHmm.hpp"
#include "MandarinFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using Tables = MandarinJiebaHmmTables;
using V = Tables::Vector;

namespace {

std::string asText(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string failure(const std::string& start, const std::string& trans, const std::string& emit) {
    try {
        Tables::parse(start, trans, emit);
    } catch (const Tables::LoadError& e) {
        return e.what();
    }
    return "(no error)";
}

std::string record(std::uint32_t codePoint, V values) {
    std::vector<std::uint8_t> out;
    mandarin::appendU32LE(out, codePoint);
    for (double v : values) mandarin::appendF32LE(out, float(v));
    return asText(out);
}

// Begin/end favoured: two-character words unless emissions say otherwise.
Tables chosenTables(std::unordered_map<std::string, V> emit = {}) {
    const double low = -20.0;
    V start{-0.5, low, low, -1.0};
    std::array<V, 4> trans{V{low, -2.0, -0.2, low}, V{low, -1.0, -0.5, low}, V{-0.5, low, low, -1.0},
                           V{-0.7, low, low, -0.7}};
    return Tables(start, trans, std::move(emit));
}

const std::string start16 = std::string(16, '\0');
const std::string trans64 = std::string(64, '\0');

} // namespace

TEST(MandarinJiebaHmmTables, RefusesWrongSizesAndBadCodePoints) {
    EXPECT_EQ(failure(std::string(15, '\0'), trans64, ""), "Jieba HMM table start has size 15 bytes, expected 16");
    EXPECT_EQ(failure(start16, std::string(63, '\0'), ""), "Jieba HMM table trans has size 63 bytes, expected 64");
    EXPECT_EQ(failure(start16, trans64, std::string(21, '\0')), "Jieba HMM table emit (size not a multiple of 20) is truncated");
    EXPECT_EQ(failure(start16, trans64, record(0xD800, {})), "Jieba HMM table emit codepoint U+D800 is truncated");
    EXPECT_EQ(failure(start16, trans64, record(0xDFFF, {})), "Jieba HMM table emit codepoint U+DFFF is truncated");
    EXPECT_EQ(failure(start16, trans64, record(0x110000, {})), "Jieba HMM table emit codepoint U+110000 is truncated");
    // Start is checked before trans, trans before emit.
    EXPECT_EQ(failure("", "", "x"), "Jieba HMM table start has size 0 bytes, expected 16");
    EXPECT_EQ(failure(start16, "", "x"), "Jieba HMM table trans has size 0 bytes, expected 64");

    const Tables accepted = Tables::parse(start16, trans64, record(0x10FFFF, {1, 2, 3, 4}));
    EXPECT_EQ(accepted.emit.size(), 1u);
    EXPECT_TRUE(Tables::parse(start16, trans64, "").emit.empty());
}

TEST(MandarinJiebaHmmTables, LaterRecordsWinUnderCanonicalEquivalence) {
    const Tables tables = Tables::parse(start16, trans64,
                                        record(0x4E00, {1, 1, 1, 1}) + record(0x8C48, {2, 2, 2, 2}) +
                                            record(0xF900, {3, 3, 3, 3}) + record(0x4E00, {4, 4, 4, 4}));
    EXPECT_EQ(tables.emit.size(), 2u);
    ASSERT_TRUE(tables.emission("一"));
    EXPECT_EQ(*tables.emission("一"), (V{4, 4, 4, 4}));
    ASSERT_TRUE(tables.emission("\u8C48"));
    EXPECT_EQ(*tables.emission("\u8C48"), (V{3, 3, 3, 3}));
    EXPECT_EQ(tables.emission("\uF900"), tables.emission("\u8C48"));
}

TEST(MandarinJiebaHmmTables, SerializeReproducesTheFiles) {
    std::vector<std::uint8_t> start, trans;
    for (float v : {-0.26f, -3.14e38f, -3.14e38f, -1.46f}) mandarin::appendF32LE(start, v);
    for (int i = 0; i < 16; ++i) mandarin::appendF32LE(trans, -0.1f * float(i + 1));
    const std::string emit = record(0x597D, {-1.5, -2.5, -3.5, -4.5}) + record(0x4F60, {-5, -6, -7, -8}) +
                             record(0x20000, {-9, -10, -11, -12});
    const Tables tables = Tables::parse(asText(start), asText(trans), emit);
    const Tables::Buffers out = tables.serialize();
    EXPECT_EQ(out.start, start);
    EXPECT_EQ(out.trans, trans);
    EXPECT_EQ(asText(out.emit), record(0x4F60, {-5, -6, -7, -8}) + record(0x597D, {-1.5, -2.5, -3.5, -4.5}) +
                                    record(0x20000, {-9, -10, -11, -12}));
    const Tables again = Tables::parse(asText(out.start), asText(out.trans), asText(out.emit));
    EXPECT_EQ(again.start, tables.start);
    EXPECT_EQ(again.trans, tables.trans);
    EXPECT_EQ(again.emit, tables.emit);

    quill::testing::TempDir dir("/tmp/wt-tts-jieba-");
    zhtest::writeFile(dir / "jieba_hmm_start.bin", asText(out.start));
    zhtest::writeFile(dir / "jieba_hmm_trans.bin", asText(out.trans));
    EXPECT_THROW(Tables::load(dir.path()), std::filesystem::filesystem_error);  // no emission file
    zhtest::writeFile(dir / "jieba_hmm_emit.bin", asText(out.emit));
    EXPECT_EQ(Tables::load(dir.path()).emit, tables.emit);
}

TEST(MandarinJiebaHmm, CutsRunsIntoWords) {
    const double low = -20.0;
    // 的 prefers to stand alone; 人 prefers to end a word; 们 can only end one.
    const MandarinJiebaHmm hmm{chosenTables({
        {"的", V{low, low, low, -0.1}},
        {"人", V{-3, low, -0.2, -3}},
        {"们", V{low, low, -0.1, low}},
        {"我", V{-0.3, low, -3, -1}},
    })};
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {}},
        {"我", {"我"}},
        {"我们的人", {"我们", "的", "人"}},
        {"的的", {"的", "的"}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(hmm.cut(text), words) << text;

    // Without emissions every character gets the unseen score, which swamps the small start and transition
    // values, so the tie-break order of the previous states decides.
    const MandarinJiebaHmm plain{chosenTables()};
    EXPECT_EQ(plain.cut("甲乙丙丁"), (std::vector<std::string>{"甲乙", "丙丁"}));
    EXPECT_EQ(plain.cut("甲乙丙丁戊"), (std::vector<std::string>{"甲", "乙丙", "丁戊"}));
}

TEST(MandarinJiebaHmm, EqualEndAndSingleAtTheLastCharacterEndAWord) {
    // All scores equal: the last character takes `end`, and each step back keeps the first listed previous state.
    const MandarinJiebaHmm flat{Tables(V{0, 0, 0, 0}, {V{0, 0, 0, 0}, V{0, 0, 0, 0}, V{0, 0, 0, 0}, V{0, 0, 0, 0}}, {})};
    EXPECT_EQ(flat.cut("甲乙"), (std::vector<std::string>{"甲乙"}));
    EXPECT_EQ(flat.cut("甲乙丙"), (std::vector<std::string>{"甲", "乙丙"}));
    // Equal seen scores too: end and single tie at the last character.
    const MandarinJiebaHmm seen{Tables(V{0, 0, 0, 0}, {V{0, 0, 0, 0}, V{0, 0, 0, 0}, V{0, 0, 0, 0}, V{0, 0, 0, 0}},
                                       {{"甲", V{-1, -1, -1, -1}}, {"乙", V{-1, -1, -1, -1}}})};
    EXPECT_EQ(seen.cut("甲乙"), (std::vector<std::string>{"甲乙"}));
}

TEST(MandarinJiebaHmmTables, DamagedEmissionFilesFailCleanly) {
    std::string emit;
    for (std::uint32_t cp : {0x4E00u, 0x597Du, 0x4F60u}) emit += record(cp, {-1, -2, -3, -4});
    std::mt19937 random(140);
    for (int round = 0; round < 2000; ++round) {
        std::string data = emit;
        for (int f = 0; f < 1 + int(random() % 3); ++f) data[random() % data.size()] ^= char(1 << (random() % 8));
        if (random() % 2) data.resize(random() % data.size());
        std::string start = start16, trans = trans64;
        if (random() % 8 == 0) start.resize(random() % 20);
        if (random() % 8 == 0) trans.resize(random() % 70);
        try {
            Tables::parse(start, trans, data);
        } catch (const Tables::LoadError&) {
        }
    }
    SUCCEED();
}
