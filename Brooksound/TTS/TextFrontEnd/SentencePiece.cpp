#include "Brooksound/TTS/TextFrontEnd/SentencePiece.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include <unicode/utf8.h>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

using Kind = SentencePieceProto::ParseError::Kind;

SentencePieceProto::ParseError::ParseError(Kind kind)
    : std::runtime_error(kind == Kind::invalidData     ? "invalidData"
                         : kind == Kind::unexpectedEnd ? "unexpectedEnd"
                                                       : "invalidUtf8"),
      kind_(kind) {}

namespace {

// A reader over one message's byte range.
struct Reader {
    const std::uint8_t* data;
    std::size_t position;
    std::size_t end;

    bool atEnd() const { return position == end; }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int k = 0; k < 10; ++k) {
            if (position >= end) throw SentencePieceProto::ParseError(Kind::unexpectedEnd);
            const std::uint8_t byte = data[position++];
            if (k == 9) {
                // The tenth byte holds bit 63 only.
                if (byte & 0x80) throw SentencePieceProto::ParseError(Kind::invalidData);
                value |= std::uint64_t(byte & 0x01) << 63;
                return value;
            }
            value |= std::uint64_t(byte & 0x7F) << (7 * k);
            if (!(byte & 0x80)) return value;
        }
        throw SentencePieceProto::ParseError(Kind::invalidData);
    }

    // A length that must fit a signed 64-bit count and the bytes left.
    std::size_t length() {
        const std::uint64_t n = varint();
        if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) throw SentencePieceProto::ParseError(Kind::invalidData);
        if (n > end - position) throw SentencePieceProto::ParseError(Kind::unexpectedEnd);
        return std::size_t(n);
    }

    void skip(std::size_t n) {
        if (n > end - position) throw SentencePieceProto::ParseError(Kind::unexpectedEnd);
        position += n;
    }

    void skipField(unsigned wireType) {
        switch (wireType) {
        case 0: varint(); break;
        case 1: skip(8); break;
        case 2: skip(length()); break;
        case 5: skip(4); break;
        default: throw SentencePieceProto::ParseError(Kind::invalidData);
        }
    }
};

bool isValidUTF8(const std::uint8_t* bytes, std::size_t size) {
    std::int32_t i = 0;
    const std::int32_t n = std::int32_t(size);
    while (i < n) {
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

SentencePieceProto::Piece readPiece(const std::uint8_t* data, std::size_t start, std::size_t end) {
    Reader r{data, start, end};
    SentencePieceProto::Piece piece;
    while (!r.atEnd()) {
        const std::uint64_t key = r.varint();
        const unsigned wireType = unsigned(key & 7);
        const std::uint64_t field = key >> 3;
        if (field == 1 && wireType == 2) {
            const std::size_t n = r.length();
            if (n > std::size_t(std::numeric_limits<std::int32_t>::max()) || !isValidUTF8(data + r.position, n))
                throw SentencePieceProto::ParseError(Kind::invalidUtf8);
            piece.piece.assign(reinterpret_cast<const char*>(data + r.position), n);
            r.position += n;
        } else if (field == 2 && wireType == 5) {
            if (r.end - r.position < 4) throw SentencePieceProto::ParseError(Kind::unexpectedEnd);
            const std::uint8_t* b = data + r.position;
            const std::uint32_t bits = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                       std::uint32_t(b[3]) << 24;
            std::memcpy(&piece.score, &bits, 4);
            r.position += 4;
        } else {
            r.skipField(wireType);
        }
    }
    return piece;
}

std::string bytePieceText(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02X>", byte);
    return text;
}

} // namespace

std::vector<SentencePieceProto::Piece> SentencePieceProto::parsePieces(std::span<const std::uint8_t> bytes) {
    std::vector<Piece> pieces;
    Reader r{bytes.data(), 0, bytes.size()};
    while (!r.atEnd()) {
        const std::uint64_t key = r.varint();
        const unsigned wireType = unsigned(key & 7);
        if ((key >> 3) == 1 && wireType == 2) {
            const std::size_t n = r.length();
            pieces.push_back(readPiece(bytes.data(), r.position, r.position + n));
            r.position += n;
        } else {
            r.skipField(wireType);
        }
    }
    return pieces;
}

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::uint8_t> modelData)
    : pieces_(SentencePieceProto::parsePieces(modelData)) {
    float minimum = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        pieceToId_[tts::nfc(pieces_[i].piece)] = int(i);
        maxPieceLength_ = std::max(maxPieceLength_, int(tts::scalarCount(pieces_[i].piece)));
        minimum = std::min(minimum, pieces_[i].score);
    }
    unknownScore_ = minimum - 10;
    for (unsigned b = 0; b < 256; ++b)
        if (auto it = pieceToId_.find(bytePieceText(b)); it != pieceToId_.end()) byteToId_[std::uint8_t(b)] = it->second;
}

int SentencePieceTokenizer::pieceId(std::string_view text) const {
    auto it = pieceToId_.find(tts::nfc(text));
    return it == pieceToId_.end() ? -1 : it->second;
}

int SentencePieceTokenizer::byteId(std::uint8_t byte) const {
    auto it = byteToId_.find(byte);
    return it == byteToId_.end() ? -1 : it->second;
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    const std::vector<char32_t> s = tts::scalars(text);
    const std::size_t n = s.size();
    if (n == 0) return {};
    constexpr int unknown = -1;
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<std::pair<int, std::size_t>> back(n + 1, {unknown, 0});
    best[0] = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t limit = std::min(n - j, std::size_t(maxPieceLength_));
        bool singleMatched = false;
        std::string candidate;
        for (std::size_t len = 1; len <= limit; ++len) {
            candidate += tts::utf8(s[j + len - 1]);
            const int id = pieceId(candidate);
            if (id < 0) continue;
            if (len == 1) singleMatched = true;
            const float score = pieces_[std::size_t(id)].score + best[j];
            if (best[j + len] < score) {
                best[j + len] = score;
                back[j + len] = {id, j};
            }
        }
        if (!singleMatched) {
            const float score = best[j] + unknownScore_;
            if (best[j + 1] < score) {
                best[j + 1] = score;
                back[j + 1] = {unknown, j};
            }
        }
    }
    std::vector<std::vector<int>> steps;  // last first
    for (std::size_t k = n; k > 0;) {
        auto [id, j] = back[k];
        if (id != unknown) {
            steps.push_back({id});
        } else {
            const std::string bytes = tts::utf8(s[j]);
            std::vector<int> ids;
            bool complete = true;
            for (unsigned char b : bytes) {
                const int bid = byteId(b);
                if (bid < 0) complete = false;
                ids.push_back(bid);
            }
            steps.push_back(complete ? ids : std::vector<int>{});
        }
        k = j;
    }
    std::vector<int> out;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
    return out;
}

std::vector<int> SentencePieceTokenizer::normalizeAndEncode(std::string_view text) const {
    if (text.empty()) return {};
    std::string normalized = "\u2581";
    for (char c : text) {
        if (c == ' ') normalized += "\u2581";
        else normalized += c;
    }
    return encode(normalized);
}

} // namespace brooksound
