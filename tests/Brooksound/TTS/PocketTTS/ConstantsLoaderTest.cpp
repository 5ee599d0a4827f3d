#include <gtest/gtest.h>

#include <limits>

#include "Brooksound/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "PocketFixtures.hpp"
#include "Support/TempDir.hpp"

using namespace brooksound;
using namespace brooksound::pocket_test;
namespace L = brooksound::PocketTtsConstantsLoader;
using Kind = L::LoadError::Kind;

namespace {

struct Failure {
    Kind kind;
    std::string text;
    int64_t expected = 0;
    int64_t actual = 0;
};

template <typename F>
std::optional<Failure> failureOf(F&& f) {
    try {
        f();
    } catch (const L::LoadError& e) {
        return Failure{e.kind(), e.text(), e.expected(), e.actual()};
    }
    return std::nullopt;
}

void expectFailure(const std::optional<Failure>& got, const Failure& want) {
    ASSERT_TRUE(got) << "no failure, wanted: " << want.text;
    EXPECT_EQ(got->kind, want.kind);
    EXPECT_EQ(got->text, want.text);
    if (want.kind == Kind::invalidSize) {
        EXPECT_EQ(got->expected, want.expected);
        EXPECT_EQ(got->actual, want.actual);
    }
}

std::string entry(const std::string& name, const std::string& dtype, const std::string& shape, const std::string& offsets) {
    return "\"" + name + "\":{\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":" + offsets + "}";
}

Bytes withLength(uint64_t n, size_t totalSize) {
    Bytes b(totalSize, ' ');
    for (int i = 0; i < 8; ++i) b[size_t(i)] = uint8_t(n >> (8 * i));
    return b;
}

TEST(PocketTtsSafetensors, RefusesBadFilesWithTheirMessages) {
    const std::string p = "v.safetensors: ";
    Bytes exact = safetensors("{}");  // header length = size - 8
    Bytes oneMore = exact;
    oneMore[0] += 1;
    const std::string past = "{" + entry("a", "F32", "[1]", "[0,5]") + "}";
    const int64_t pastStart = 8 + int64_t(past.size());
    struct Row {
        const char* what;
        Bytes bytes;
        Failure want;
    } rows[] = {
        {"7 bytes", Bytes(7, 0), {Kind::invalidSize, p + "too small", 8, 7}},
        {"header length 2^63", withLength(uint64_t(1) << 63, 16),
         {Kind::invalidSize, p + "header length 9223372036854775808 exceeds Int.max", std::numeric_limits<int64_t>::max(), 16}},
        {"header one past the end", oneMore, {Kind::invalidSize, p + "header overflow", 10, 3}},
        {"array header", safetensors("[1]"), {Kind::malformed, p + "header is not a JSON object"}},
        {"dtype missing", safetensors("{\"a\":{\"shape\":[1],\"data_offsets\":[0,0]}}"), {Kind::malformed, p + "malformed entry 'a'"}},
        {"one offset", safetensors("{" + entry("a", "F32", "[1]", "[0]") + "}"), {Kind::malformed, p + "malformed entry 'a'"}},
        {"shape not an array", safetensors("{" + entry("a", "F32", "3", "[0,0]") + "}"), {Kind::malformed, p + "malformed entry 'a'"}},
        {"string in shape", safetensors("{" + entry("a", "F32", "[1,\"x\"]", "[0,0]") + "}"), {Kind::malformed, p + "bad shape for 'a'"}},
        {"string in offsets", safetensors("{" + entry("a", "F32", "[1]", "[0,\"4\"]") + "}"), {Kind::malformed, p + "bad offsets for 'a'"}},
        {"offsets 6 and 5", safetensors("{" + entry("a", "F32", "[1]", "[6,5]") + "}", Bytes(8)),
         {Kind::invalidSize, p + "negative span for 'a'", 6, 5}},
        // A negative begin would read the header as tensor data.
        {"negative begin", safetensors("{" + entry("a", "F32", "[1]", "[-4,0]") + "}"), {Kind::malformed, p + "bad offsets for 'a'"}},
        {"end past the file", safetensors(past, Bytes(4)),
         {Kind::invalidSize, p + "tensor 'a' overflows file", pastStart + 4, pastStart + 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        expectFailure(failureOf([&] { L::readSafetensors(row.bytes, "v"); }), row.want);
    }
    // An 8-byte file has an empty header, which is not JSON.
    auto empty = failureOf([&] { L::readSafetensors(Bytes(8, 0), "v"); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, Kind::malformed);
    EXPECT_EQ(empty->text.rfind(p + "header JSON parse failed: ", 0), 0u) << empty->text;
}

TEST(PocketTtsSafetensors, AcceptsEdgeLayouts) {
    EXPECT_TRUE(L::readSafetensors(safetensors("{}"), "v").empty());  // header reaching the end of the file
    auto onlyMeta = L::readSafetensors(safetensors("{\"__metadata__\":{\"a\":\"b\"},\"n\":3}"), "v");
    EXPECT_TRUE(onlyMeta.empty());

    std::string header = "{" + entry("z", "F32", "[1]", "[5,5]") + "," + entry("e", "F16", "[2.7,3]", "[4,12]") + "}";
    Bytes data = floatBytes({1, 2, 3});
    auto bytes = safetensors(header, data);
    auto map = L::readSafetensors(bytes, "v");
    ASSERT_EQ(map.size(), 2u);
    const int64_t start = 8 + int64_t(header.size());
    EXPECT_EQ(map["z"].byteCount, 0);
    EXPECT_EQ(map["z"].byteOffset, start + 5);
    EXPECT_EQ(map["e"].shape, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(map["e"].dtype, "F16");
    EXPECT_EQ(map["e"].byteOffset, start + 4);
    EXPECT_EQ(map["e"].byteCount, 8);  // ends exactly at the end of the file
    EXPECT_EQ(L::tensorFloats(bytes, map["e"]), (std::vector<float>{2, 3}));
    EXPECT_TRUE(L::tensorFloats(bytes, map["z"]).empty());
}

class PocketTtsVoiceFiles : public ::testing::Test {
protected:
    quill::testing::TempDir dir{"wt-pocket-"};
    std::filesystem::path file = dir / "v.safetensors";

    std::optional<Failure> snapshotFailure(const std::string& header, const Bytes& data) {
        writeFile(file, safetensors(header, data));
        return failureOf([&] { L::readVoiceCacheSnapshot(file, "v"); });
    }
    static std::string cache(int i, const std::string& dtype = "F32", const std::string& shape = "[2,1,1,16,64]",
                             int64_t begin = 0) {
        return entry("transformer.layers." + std::to_string(i) + ".self_attn/cache", dtype, shape,
                     "[" + std::to_string(begin) + "," + std::to_string(begin + 8192) + "]");
    }
    static std::string offset(int i, const std::string& dtype = "I64", const std::string& shape = "[1]",
                              const std::string& offsets = "[8192,8200]") {
        return entry("transformer.layers." + std::to_string(i) + ".self_attn/offset", dtype, shape, offsets);
    }
};

TEST_F(PocketTtsVoiceFiles, RefusesBadLayerSets) {
    const std::string p = "v.safetensors: ";
    Bytes data(8200, 0);
    struct Row {
        const char* what;
        std::string header;
        Failure want;
    } rows[] = {
        {"metadata only", "{\"__metadata__\":{}}", {Kind::invalidSize, p + "no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"indices differ", "{" + cache(0) + "," + cache(1) + "," + offset(0) + "}",
         {Kind::malformed, p + "cache/offset layer indices differ (caches: [0, 1], offsets: [0])"}},
        {"gap at 2", "{" + cache(0) + "," + cache(1) + "," + cache(3) + "," + offset(0) + "," + offset(1) + "," + offset(3) + "}",
         {Kind::invalidSize, p + "layer indices not contiguous (gap at 2)", 2, 3}},
        {"bad cache shape", "{" + entry("transformer.layers.0.self_attn/cache", "F32", "[2,1,4,16]", "[0,16]") + "," + offset(0) + "}",
         {Kind::malformed, p + "unexpected cache shape [2, 1, 4, 16]"}},
        {"layer shapes differ", "{" + cache(0) + "," + cache(1, "F32", "[2,1,0,16,64]", 0) + "," + offset(0) + "," + offset(1) + "}",
         {Kind::malformed, p + "cache shape mismatch at layer 1 ([2, 1, 0, 16, 64] vs [2, 1, 1, 16, 64])"}},
        {"F16 cache", "{" + cache(0, "F16") + "," + offset(0) + "}", {Kind::malformed, p + "layer 0 cache dtype F16 (want F32)"}},
        {"I32 offset", "{" + cache(0) + "," + offset(0, "I32") + "}",
         {Kind::malformed, p + "layer 0 offset shape/dtype unexpected ([1], I32)"}},
        {"offset [1, 1]", "{" + cache(0) + "," + offset(0, "I64", "[1,1]") + "}",
         {Kind::malformed, p + "layer 0 offset shape/dtype unexpected ([1, 1], I64)"}},
        // Eight bytes are read for the offset; a shorter tensor would read past it.
        {"offset of 4 bytes", "{" + cache(0) + "," + offset(0, "I64", "[1]", "[8196,8200]") + "}",
         {Kind::malformed, p + "layer 0 offset shape/dtype unexpected ([1], I64)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        expectFailure(snapshotFailure(row.header, data), row.want);
    }
}

TEST_F(PocketTtsVoiceFiles, VoicesLoadBySanitizedName) {
    auto pack = dir.path() / "english";
    writeFile(pack / "constants_bin" / "my_voice2.safetensors", voiceFile(3, 2));
    for (const char* name : {"my_voice2", "my_voice2!", "../my_voice2", "my-_voice2"}) {
        SCOPED_TRACE(name);
        auto voice = L::loadVoice(name, pack);
        EXPECT_TRUE(voice.audioPrompt.empty());
        EXPECT_EQ(voice.promptLength, 0);
        ASSERT_TRUE(voice.cacheSnapshot);
        ASSERT_EQ(voice.cacheSnapshot->layers.size(), 3u);
        EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 2);
        const auto& layer2 = voice.cacheSnapshot->layers[2];
        ASSERT_EQ(layer2.cache.size(), 2u * 2048u);
        EXPECT_EQ(layer2.cache[0], 2000.0f);
        EXPECT_EQ(layer2.cache[2048 + 5], float(2000 + (2048 + 5) % 1000));  // value half follows the key half
        EXPECT_EQ(layer2.offset, 102);
    }
    EXPECT_EQ(L::sanitizeVoiceName("café_ü9 x"), "café_ü9x");
    expectFailure(failureOf([&] { L::loadVoice("?!/", pack); }), {Kind::fileNotFound, "invalid voice name: ?!/"});
    expectFailure(failureOf([&] { L::loadVoice("anna", pack); }), {Kind::fileNotFound, "anna.safetensors"});
}

TEST_F(PocketTtsVoiceFiles, FloatFilesCountWholeValues) {
    struct Row {
        size_t bytes;
        int64_t expected;
        std::optional<int64_t> failingActual;
    } rows[] = {{131, 32, {}}, {132, 32, 33}, {128, 32, {}}, {4099, 1024, {}}, {4100, 1024, 1025}, {0, 1024, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        auto f = dir / "f.bin";
        writeFile(f, Bytes(row.bytes, 0));
        auto failure = failureOf([&] { L::readFloatFile(f, "f", row.expected); });
        if (row.failingActual) expectFailure(failure, {Kind::invalidSize, "f", row.expected, *row.failingActual});
        else EXPECT_FALSE(failure);
    }
    expectFailure(failureOf([&] { L::readFloatFile(dir / "none.bin", "none", 4); }), {Kind::fileNotFound, "none"});
}

class PocketTtsConstantsPack : public PocketTtsVoiceFiles {
protected:
    std::filesystem::path pack = dir.path() / "english";
    std::filesystem::path constants = pack / "constants_bin";

    void writeGoodPack(size_t tableBytes = 4099) {
        std::vector<float> bos(32);
        for (size_t i = 0; i < bos.size(); ++i) bos[i] = float(i) * 0.5f;
        writeFile(constants / "bos_emb.bin", floatBytes(bos));
        writeFile(constants / "text_embed_table.bin", Bytes(tableBytes, 0));
        writeFile(constants / "tokenizer.model", sentencePieceModel({"\xE2\x96\x81hello", "."}));
    }
};

TEST_F(PocketTtsConstantsPack, LoadsABundleWithAndWithoutTheVoicePromptStart) {
    writeGoodPack();
    auto bundle = L::loadConstants(pack);
    EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
    EXPECT_EQ(bundle.bosEmbedding[3], 1.5f);
    EXPECT_EQ(bundle.textEmbedTable.size(), 1024u);
    ASSERT_TRUE(bundle.tokenizer);
    EXPECT_EQ(bundle.tokenizer->normalizeAndEncode("hello."), (std::vector<int>{1, 2}));
    EXPECT_FALSE(bundle.bosBeforeVoice);

    std::vector<float> before(1024, 0.25f);
    writeFile(constants / "bos_before_voice.bin", floatBytes(before));
    bundle = L::loadConstants(pack);
    ASSERT_TRUE(bundle.bosBeforeVoice);
    EXPECT_EQ(*bundle.bosBeforeVoice, before);
}

TEST_F(PocketTtsConstantsPack, FailsAtTheFirstBadFile) {
    struct Row {
        const char* what;
        std::function<void()> damage;
        Failure want;
    } rows[] = {
        {"no bos", [&] { std::filesystem::remove(constants / "bos_emb.bin"); }, {Kind::fileNotFound, "bos_emb"}},
        {"no table", [&] { std::filesystem::remove(constants / "text_embed_table.bin"); }, {Kind::fileNotFound, "text_embed_table"}},
        {"empty table", [&] { writeFile(constants / "text_embed_table.bin", {}); }, {Kind::invalidSize, "text_embed_table", 1024, 0}},
        {"ragged table", [&] { writeFile(constants / "text_embed_table.bin", Bytes(4100)); }, {Kind::invalidSize, "text_embed_table", 1024, 1025}},
        {"no tokenizer", [&] { std::filesystem::remove(constants / "tokenizer.model"); }, {Kind::fileNotFound, "tokenizer.model"}},
        {"short voice start", [&] { writeFile(constants / "bos_before_voice.bin", Bytes(4092)); },
         {Kind::invalidSize, "bos_before_voice", 1024, 1023}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(constants);
        writeGoodPack();
        row.damage();
        expectFailure(failureOf([&] { L::loadConstants(pack); }), row.want);
    }
    std::filesystem::remove_all(constants);
    writeGoodPack();
    writeFile(constants / "tokenizer.model", Bytes{0x0A, 0x7F});  // a piece longer than the file
    auto bad = failureOf([&] { L::loadConstants(pack); });
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind, Kind::tokenizerLoadFailed);
}

}  // namespace
