#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Fixtures.hpp"
#include "Support/TempDir.hpp"
#include "fst/embedded.hpp"
#include "fst/loader.hpp"
#include "fst/mod.hpp"
#include "sets/sets.hpp"

namespace textnorm::test {
namespace {

namespace fs = std::filesystem;

std::string gunzip(const unsigned char* data, std::size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(size);
    std::string out;
    unsigned char buffer[4096];
    int status;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    } while (status == Z_OK);
    inflateEnd(&z);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

std::string gzip(const std::string& payload) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, payload.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    z.avail_in = static_cast<uInt>(payload.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Little-endian reader over a payload.
struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
    template <typename T>
    T read() {
        T value{};
        if (at + sizeof(T) > bytes.size()) throw std::out_of_range("payload cut short");
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    std::string text() {
        const auto n = read<std::int32_t>();
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
};

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string fstinfo_field(const std::string& report, const std::string& field) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field, 0) != 0) continue;
        const auto value = line.find_first_not_of(' ', field.size());
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "(missing)";
}

TEST(BuiltinGrammars, SixteenMembersInTheCarriedFormat) {
    std::set<std::string> names;
    const quill::testing::TempDir temp("textnorm-grammars-");
    const fs::path dir = temp.path();
    for (std::size_t i = 0; i < fst::embedded_grammar_count; ++i) {
        const fst::EmbeddedGrammar& g = fst::embedded_grammars[i];
        SCOPED_TRACE(g.name);
        names.insert(g.name);
        // gzip header: magic, deflate, FNAME only, no time, XFL 0, OS 3, then the name.
        ASSERT_GT(g.size, 10u + std::strlen(g.name));
        const unsigned char expected_header[] = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3};
        EXPECT_EQ(std::memcmp(g.data, expected_header, sizeof expected_header), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(g.data + 10), g.name);

        const std::string payload = gunzip(g.data, g.size);
        Reader r{payload};
        EXPECT_EQ(r.read<std::int32_t>(), 0x7EB2FDD6);
        EXPECT_EQ(r.text(), "vector");
        EXPECT_EQ(r.text(), "standard");
        EXPECT_EQ(r.read<std::int32_t>(), 2);
        EXPECT_EQ(r.read<std::int32_t>(), 0);
        r.read<std::uint64_t>(); // properties: not part of the contract
        const auto start = r.read<std::int64_t>();
        const auto states = r.read<std::int64_t>();
        r.read<std::int64_t>();
        EXPECT_EQ(r.at, 66u);
        EXPECT_GE(start, 0);
        EXPECT_LT(start, states);
        std::int64_t arcs = 0;
        for (std::int64_t s = 0; s < states; ++s) {
            r.read<float>();
            const auto n = r.read<std::int64_t>();
            for (std::int64_t a = 0; a < n; ++a) {
                const auto in = r.read<std::int32_t>(), out = r.read<std::int32_t>();
                EXPECT_TRUE(in >= 0 && in <= 255 && out >= 0 && out <= 255);
                EXPECT_GE(r.read<float>(), 0.0f);
                const auto next = r.read<std::int32_t>();
                EXPECT_TRUE(next >= 0 && next < states);
            }
            arcs += n;
        }
        EXPECT_EQ(payload.size(), 66u + 12u * states + 16u * arcs);

        const fs::path file = dir / g.name;
        std::ofstream(file, std::ios::binary) << payload;
        const std::string report = run(std::string(FSTINFO_PROGRAM) + " '" + file.string() + "'");
        EXPECT_EQ(fstinfo_field(report, "fst type"), "vector");
        EXPECT_EQ(fstinfo_field(report, "arc type"), "standard");
        EXPECT_EQ(fstinfo_field(report, "input symbol table"), "none");
        EXPECT_EQ(fstinfo_field(report, "output symbol table"), "none");
        EXPECT_EQ(fstinfo_field(report, "# of states"), std::to_string(states));
    }
    std::set<std::string> expected;
    for (const char* lang : {"de", "en", "es", "fr", "hi", "ja", "zh"})
        for (const char* role : {"classify", "verbalize"}) expected.insert(std::string(lang) + "_" + role + ".fst");
    expected.insert({"en_postprocess.fst", "hi_postprocess.fst"});
    EXPECT_EQ(names, expected);
}

TEST(BuiltinGrammarsDeathTest, BrokenDataEndsTheProcess) {
    const std::string corrupt = "\x1F\x8B\x08\x00garbage that does not inflate";
    EXPECT_DEATH(fst::load_builtin_grammar(reinterpret_cast<const unsigned char*>(corrupt.data()), corrupt.size()),
                 "bundled grammar is valid gzip");

    std::ostringstream binary;
    grammars::passthrough_verbalize().Write(binary, ::fst::FstWriteOptions("cut"));
    const std::string cut = gzip(binary.str().substr(0, binary.str().size() - 20));
    EXPECT_DEATH(fst::load_builtin_grammar(reinterpret_cast<const unsigned char*>(cut.data()), cut.size()),
                 "bundled grammar is valid OpenFST binary");
    const std::string headless = gzip("not a grammar at all, just text");
    EXPECT_DEATH(fst::load_builtin_grammar(reinterpret_cast<const unsigned char*>(headless.data()), headless.size()),
                 "bundled grammar is valid OpenFST binary");
}

// Slots live for the process: these run in a fresh one (re-executed, not forked) so that no other
// test has loaded a language before.
template <typename Check>
void in_fresh_process(Check check) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            const std::string failure = check();
            if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
            std::exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string expect(bool ok, const std::string& what) { return ok ? "" : what; }

TEST(BuiltinGrammarsDeathTest, FirstCallLoadsItsLanguageOnly) {
    in_fresh_process([] {
        std::string failure;
        failure += expect(fst::normalize_en("") == std::string(), "en of empty text");
        failure += expect(fst::grammars_decompressed() == 3, "en loads its three grammars");
        failure += expect(fst::normalize_en("again") == std::string("again"), "en again");
        failure += expect(fst::grammars_decompressed() == 3, "en loads once");
        failure += expect(fst::normalize_ja("") == std::string(), "ja of empty text");
        failure += expect(fst::grammars_decompressed() == 5, "ja loads its two grammars");
        return failure;
    });
}

TEST(BuiltinGrammarsDeathTest, ConcurrentFirstCallsLoadOnce) {
    in_fresh_process([] {
        std::optional<std::string> results[2];
        std::thread a([&] { results[0] = fst::normalize_fr("Bonjour  le monde !"); });
        std::thread b([&] { results[1] = fst::normalize_fr("Bonjour  le monde !"); });
        a.join();
        b.join();
        std::string failure;
        for (const auto& r : results) failure += expect(r == std::string("Bonjour le monde !"), "fr result");
        failure += expect(fst::grammars_decompressed() == 2, "each fr grammar decompressed once");
        return failure;
    });
}

// The build's own run is the first of the two: one more run must write the same bytes.
TEST(BuiltinGrammars, TwoBuildsWriteTheSameArrays) {
    const quill::testing::TempDir temp("textnorm-grammars-");
    const fs::path dir = temp.path();
    const std::string tool = TEXTNORM_GRAMMARS_TOOL;
    ASSERT_EQ(std::system((tool + " '" + (dir / "again.cpp").string() + "'").c_str()), 0);
    const auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string built = slurp(TEXTNORM_EMBEDDED_GRAMMARS);
    EXPECT_NE(built.find("en_classify.fst"), std::string::npos);
    EXPECT_TRUE(built == slurp(dir / "again.cpp")) << "the two runs wrote different grammars";
}

} // namespace
} // namespace textnorm::test
