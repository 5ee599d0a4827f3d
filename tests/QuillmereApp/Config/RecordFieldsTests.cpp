#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Support/RecordFields.hpp"

using namespace quillmere;
using nlohmann::json;

namespace {

enum class Shade { light, dark };

struct Swatch {
    std::string name;
    std::optional<std::string> note;
    double level = 0;
    std::vector<std::int64_t> counts;
    Shade shade = Shade::light;
    std::string scratch; // compared and hashed, never stored

    static constexpr auto fields() {
        return std::make_tuple(field("name", &Swatch::name), field("note", &Swatch::note), field("level", &Swatch::level),
                               field("counts", &Swatch::counts), field("shade", &Swatch::shade),
                               transient(&Swatch::scratch));
    }
    friend bool operator==(const Swatch&, const Swatch&) = default;
};

} // namespace

template <>
struct quillmere::EnumNames<Shade> {
    static constexpr std::array<std::pair<Shade, std::string_view>, 2> cases{{{Shade::light, "light"}, {Shade::dark, "dark"}}};
};

TEST(RecordFields, EncodesStoredFieldsAndReadsThemBack) {
    const Swatch swatch{"teal", std::nullopt, 0.5, {3, 4}, Shade::dark, "kept out"};
    const json encoded = encodeRecord(swatch);
    EXPECT_EQ(encoded, json::parse(R"({"name":"teal","level":0.5,"counts":[3,4],"shade":"dark"})"));
    Swatch back = decodeRecord<Swatch>(encoded);
    EXPECT_EQ(back.scratch, "");
    back.scratch = swatch.scratch;
    EXPECT_EQ(back, swatch);
    const Swatch noted{"teal", "with a note", 0.5, {}, Shade::light, ""};
    EXPECT_EQ(decodeRecord<Swatch>(encodeRecord(noted)), noted);
}

TEST(RecordFields, HashFollowsEqualityOverEveryListedField) {
    const Swatch a{"teal", "n", 0.0, {1}, Shade::light, "x"};
    Swatch b = a;
    b.level = -0.0; // equal doubles hash alike
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashRecord(a), hashRecord(b));
    Swatch c = a;
    c.scratch = "y"; // not stored, still part of the record's identity
    EXPECT_NE(hashRecord(a), hashRecord(c));
    Swatch d = a;
    d.note.reset();
    EXPECT_NE(hashRecord(a), hashRecord(d));
}

TEST(RecordFields, DecodingFailsWithTheKeyInItsPath) {
    struct Row {
        const char* text;
        JSONDecodingError::Kind kind;
        const char* path;
    };
    const Row rows[] = {
        {R"({"level":1,"counts":[],"shade":"dark"})", JSONDecodingError::Kind::keyNotFound, ""},
        {R"({"name":3,"level":1,"counts":[],"shade":"dark"})", JSONDecodingError::Kind::typeMismatch, "name"},
        {R"({"name":"a","level":1,"counts":[1,"2"],"shade":"dark"})", JSONDecodingError::Kind::typeMismatch, "counts"},
        {R"({"name":"a","level":1,"counts":[],"shade":"dim"})", JSONDecodingError::Kind::dataCorrupted, "shade"},
        {R"({"name":"a","note":5,"level":1,"counts":[],"shade":"dark"})", JSONDecodingError::Kind::typeMismatch, "note"},
        {R"([1])", JSONDecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& row : rows) {
        try {
            decodeRecord<Swatch>(json::parse(row.text));
            ADD_FAILURE() << row.text << " decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.text;
            EXPECT_NE(error.codingPath().find(row.path), std::string::npos) << row.text << " -> " << error.codingPath();
        }
    }
}

// What a current document is written back as: the records' field lists must keep writing exactly this.
TEST(RecordFields, ConfigurationIsWrittenAsBefore) {
    auto read = [](const char* name) {
        std::ifstream in(std::string(QUILL_CONFIG_FIXTURES) + "/" + name, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return json::parse(buffer.str());
    };
    const json written = read("v18-written.json");
    EXPECT_EQ(AppConfig::decode(read("v18.json")).encode().dump(), written.dump());
    EXPECT_EQ(AppConfig::decode(written).encode().dump(), written.dump());
}
