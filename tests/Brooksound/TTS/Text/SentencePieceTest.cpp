#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Brooksound/TTS/TextFrontEnd/SentencePiece.hpp"

using namespace brooksound;
using Bytes = std::vector<std::uint8_t>;
using ParseError = SentencePieceProto::ParseError;

namespace {

// A protocol-buffer writer for the model file, wire format only.
struct ProtoWriter {
    Bytes bytes;
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            bytes.push_back(std::uint8_t(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(std::uint8_t(v));
    }
    void key(unsigned field, unsigned wire) { varint(field << 3 | wire); }
    void lengthDelimited(unsigned field, const Bytes& payload) {
        key(field, 2);
        varint(payload.size());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    void fixed32(unsigned field, float value) {
        key(field, 5);
        std::uint8_t b[4];
        std::memcpy(b, &value, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
};

Bytes pieceMessage(const std::string& text, std::optional<float> score, bool withType = true) {
    ProtoWriter w;
    w.lengthDelimited(1, Bytes(text.begin(), text.end()));
    if (score) w.fixed32(2, *score);
    if (withType) {
        w.key(3, 0);
        w.varint(1);
    }
    return w.bytes;
}

Bytes model(const std::vector<std::pair<std::string, float>>& pieces) {
    ProtoWriter w;
    for (const auto& [text, score] : pieces) w.lengthDelimited(1, pieceMessage(text, score));
    return w.bytes;
}

ParseError::Kind parseFailure(const Bytes& data) {
    try {
        SentencePieceProto::parsePieces(data);
    } catch (const ParseError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "parsed";
    return ParseError::Kind::invalidData;
}

const std::string bar = "\u2581";

TEST(SentencePiece, PrefersTheBestSegmentation) {
    SentencePieceTokenizer t(model({{bar + "a", -1}, {"b", -2}, {bar + "ab", -2.5f}}));
    EXPECT_EQ(t.normalizeAndEncode("ab"), std::vector<int>{2});
    EXPECT_EQ(t.normalizeAndEncode(""), std::vector<int>{});
    EXPECT_EQ(t.encode(""), std::vector<int>{});
    EXPECT_EQ(t.maxPieceLength(), 3);
}

TEST(SentencePiece, EqualTotalsKeepTheLongerLastPiece) {
    SentencePieceTokenizer t(model({{"ab", -2}, {"a", -1}, {"b", -1}}));
    EXPECT_EQ(t.encode("ab"), std::vector<int>{0});
    EXPECT_EQ(t.encode("ba"), (std::vector<int>{2, 1}));
}

TEST(SentencePiece, ByteFallback) {
    SentencePieceTokenizer both(model({{"a", -1}, {"<0xC3>", -5}, {"<0xA9>", -5}}));
    EXPECT_EQ(both.encode("\u00E9"), (std::vector<int>{1, 2}));
    EXPECT_EQ(both.encode("a\u00E9a"), (std::vector<int>{0, 1, 2, 0}));
    SentencePieceTokenizer partial(model({{"a", -1}, {"<0xC3>", -5}}));
    EXPECT_EQ(partial.encode("\u00E9"), std::vector<int>{});
    EXPECT_EQ(partial.encode("a\u00E9a"), (std::vector<int>{0, 0}));
    EXPECT_EQ(both.byteId(0xC3), 1);
    EXPECT_EQ(both.byteId(0x0A), -1);
}

TEST(SentencePiece, UnknownScore) {
    EXPECT_EQ(SentencePieceTokenizer(model({{"a", 1}, {"b", 2}})).unknownScore(), -10.0f);
    EXPECT_EQ(SentencePieceTokenizer(model({{"a", -3}, {"b", 2}})).unknownScore(), -13.0f);
    SentencePieceTokenizer empty(Bytes{});
    EXPECT_EQ(empty.unknownScore(), -10.0f);
    EXPECT_EQ(empty.encode("text"), std::vector<int>{});
}

TEST(SentencePiece, NormalizationTurnsSpacesIntoMarks) {
    SentencePieceTokenizer t(model({{bar, -1}, {"a", -1}, {"b", -1}, {"\t", -1}}));
    EXPECT_EQ(t.normalizeAndEncode("a  b"), (std::vector<int>{0, 1, 0, 0, 2}));
    EXPECT_EQ(t.normalizeAndEncode("a\tb"), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(t.encode(bar), std::vector<int>{0});
}

TEST(SentencePiece, PieceTextsCompareUnderCanonicalEquivalence) {
    // The piece is stored decomposed, the text arrives composed.
    SentencePieceTokenizer t(model({{"e\u0301", -1}, {"x", -1}}));
    EXPECT_EQ(t.encode("\u00E9x"), (std::vector<int>{0, 1}));
    EXPECT_EQ(t.pieceId("\u00E9"), 0);
}

TEST(SentencePiece, ReadsFieldsAndSkipsTheRest) {
    ProtoWriter w;
    w.key(2, 0);  // trainer settings-like fields of every wire type
    w.varint(300);
    w.key(4, 1);
    for (int i = 0; i < 8; ++i) w.bytes.push_back(0xFF);
    w.lengthDelimited(3, Bytes{1, 2, 3});
    w.fixed32(5, 1.0f);
    ProtoWriter piece;
    piece.lengthDelimited(1, Bytes{'o', 'l', 'd'});
    piece.fixed32(2, -1.0f);
    piece.lengthDelimited(1, Bytes{'n', 'e', 'w'});  // a repeated field overwrites
    piece.fixed32(2, -4.0f);
    piece.key(9, 1);
    for (int i = 0; i < 8; ++i) piece.bytes.push_back(0);
    w.lengthDelimited(1, piece.bytes);
    w.lengthDelimited(1, Bytes{});  // a piece without fields
    auto pieces = SentencePieceProto::parsePieces(w.bytes);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], (SentencePieceProto::Piece{"new", -4.0f}));
    EXPECT_EQ(pieces[1], (SentencePieceProto::Piece{"", 0.0f}));
}

TEST(SentencePiece, MalformedFiles) {
    EXPECT_EQ(parseFailure(model({{"\xFF\xFE", -1}})), ParseError::Kind::invalidUtf8);
    EXPECT_EQ(parseFailure(Bytes{0x0A, 0x80}), ParseError::Kind::unexpectedEnd);  // inside the length varint
    EXPECT_EQ(parseFailure(Bytes{0x80}), ParseError::Kind::unexpectedEnd);        // inside a key
    EXPECT_EQ(parseFailure(Bytes{0x0B}), ParseError::Kind::invalidData);          // field 1, wire type 3
    EXPECT_EQ(parseFailure(Bytes{0x0C}), ParseError::Kind::invalidData);          // wire type 4
    EXPECT_EQ(parseFailure(Bytes{0x0E}), ParseError::Kind::invalidData);          // wire type 6
    EXPECT_EQ(parseFailure(Bytes{0x0A, 0x05, 0x0A}), ParseError::Kind::unexpectedEnd);  // length past the end
    EXPECT_EQ(parseFailure(Bytes{0x0D, 0x00, 0x00}), ParseError::Kind::unexpectedEnd);  // fixed32 cut short
    // A length of 2^63: beyond the signed 64-bit range.
    EXPECT_EQ(parseFailure(Bytes{0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
              ParseError::Kind::invalidData);
    // Eleven varint bytes, or a tenth byte that continues.
    EXPECT_EQ(parseFailure(Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00}),
              ParseError::Kind::invalidData);
    // A huge length that fits 63 bits must not wrap the position.
    EXPECT_EQ(parseFailure(Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
              ParseError::Kind::unexpectedEnd);
    EXPECT_THROW(SentencePieceTokenizer(Bytes{0x0B}), ParseError);
}

TEST(SentencePiece, TruncatedAndBitFlippedFilesNeverCrash) {
    const Bytes good = model({{bar + "he", -1}, {"llo", -2}, {"<0x41>", -3}, {"w\u00F6rld", -4}, {bar, -0.5f}});
    int parsed = 0, refused = 0;
    // Whatever parses must hand out ids of its own pieces only.
    auto attempt = [&](const Bytes& data) {
        try {
            SentencePieceTokenizer t(data);
            ++parsed;
            for (int id : t.normalizeAndEncode("hello w\u00F6rld A \u00E9"))
                ASSERT_TRUE(id >= 0 && size_t(id) < t.pieces().size()) << id;
        } catch (const ParseError&) {
            ++refused;
        }
    };
    for (size_t cut = 0; cut < good.size(); ++cut) attempt(Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut)));
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        Bytes flipped = good;
        const int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; ++f) flipped[rng() % flipped.size()] ^= std::uint8_t(1u << (rng() % 8));
        attempt(flipped);
    }
    EXPECT_GT(parsed, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
