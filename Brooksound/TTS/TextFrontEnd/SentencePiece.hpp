#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brooksound {

// The pieces of a SentencePiece unigram model file, read from its protocol-buffer wire format without a
// protocol-buffer library: top-level field 1 is a piece, whose field 1 is its UTF-8 text and field 2 its score.
struct SentencePieceProto {
    struct Piece {
        std::string piece;
        float score = 0;
        friend bool operator==(const Piece&, const Piece&) = default;
    };

    class ParseError : public std::runtime_error {
    public:
        enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };
        explicit ParseError(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // Every length and varint is checked against the bytes left; nothing is read outside the buffer.
    static std::vector<Piece> parsePieces(std::span<const std::uint8_t> data);
};

// Unigram segmentation of text into piece ids (Viterbi over Unicode scalars, byte pieces "<0xNN>" for what no
// piece covers). Immutable after construction; encode may run on several threads at once.
class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError.
    explicit SentencePieceTokenizer(std::span<const std::uint8_t> modelData);

    // Ids for the text exactly as given; characters no piece or byte piece covers are dropped.
    std::vector<int> encode(std::string_view text) const;
    // Spaces become U+2581 and one U+2581 goes in front; other white space is kept. Empty text gives [].
    std::vector<int> normalizeAndEncode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    int maxPieceLength() const { return maxPieceLength_; }
    float unknownScore() const { return unknownScore_; }
    // Id of a piece text (looked up in canonical composed form); -1 when absent.
    int pieceId(std::string_view text) const;
    // Id of the byte piece of a byte; -1 when absent.
    int byteId(std::uint8_t byte) const;

private:
    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::string, int> pieceToId_;  // NFC keys: canonically equivalent texts are one key
    int maxPieceLength_ = 0;
    std::map<std::uint8_t, int> byteToId_;
    float unknownScore_ = -10;
};

} // namespace brooksound
