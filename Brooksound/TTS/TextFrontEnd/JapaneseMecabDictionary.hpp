#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brooksound {

// The bytes of one file, mapped read-only where the system allows it and read into memory otherwise. Immutable.
class MappedBytes {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened or read.
    static std::shared_ptr<const MappedBytes> open(const std::filesystem::path& file);
    static std::shared_ptr<const MappedBytes> fromBytes(std::vector<std::uint8_t> bytes);
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    bool isMapped() const { return mapped_; }

private:
    MappedBytes() = default;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::vector<std::uint8_t> owned_;
};

// A compiled binary Japanese dictionary (format version 102): "sys.dic" and "unk.dic" (double-array lexicons),
// "char.bin" (character categories) and "matrix.bin" (connection costs). The files are checked once when
// loaded and every index read afterwards is bounds-checked, so damaged files give errors or empty results.
class JapaneseMecabDictionary {
public:
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    struct FeatureColumns {
        std::string column0, column1, column2;
        bool operator==(const FeatureColumns&) const = default;
    };

    class Lexicon {
    public:
        // Throws KokoroAneError::modelNotLoaded with the check's message; file errors pass through.
        static std::shared_ptr<const Lexicon> open(const std::filesystem::path& file);
        // Over bytes already in memory (checked the same way).
        static std::shared_ptr<const Lexicon> fromData(std::shared_ptr<const MappedBytes> data, const std::string& name);

        std::uint32_t headerWord(std::size_t i) const;
        std::pair<std::int32_t, std::uint32_t> dartsUnit(std::size_t i) const;  // (base, check)
        // (value, byte length) of every prefix of text[start, end) that is a key, shortest first.
        std::vector<std::pair<std::int64_t, std::int64_t>> commonPrefixSearch(std::string_view text, std::size_t end,
                                                                             std::size_t start) const;
        std::vector<Entry> lookup(std::string_view text, std::size_t end, std::size_t start) const;
        std::vector<Entry> exactLookup(std::string_view key) const;
        FeatureColumns features(std::int64_t featureOffset) const;

        const MappedBytes& data() const { return *data_; }
        std::size_t dartsOffset() const { return 72; }
        std::size_t dartsUnits() const { return dartsUnits_; }
        std::size_t tokensOffset() const { return tokensOffset_; }
        std::size_t tokenCount() const { return tokenCount_; }
        std::size_t featuresOffset() const { return featuresOffset_; }
        std::size_t featuresLength() const { return featuresLength_; }
        std::size_t leftSize() const { return leftSize_; }
        std::size_t rightSize() const { return rightSize_; }

    private:
        Lexicon() = default;
        std::shared_ptr<const MappedBytes> data_;
        std::size_t dartsUnits_ = 0, tokensOffset_ = 0, tokenCount_ = 0, featuresOffset_ = 0, featuresLength_ = 0;
        std::size_t leftSize_ = 0, rightSize_ = 0;
    };

    // Reads "sys.dic", "unk.dic", "char.bin" and "matrix.bin" from the folder, in that order.
    static std::shared_ptr<const JapaneseMecabDictionary> load(const std::filesystem::path& folder);

    // The checks run while loading and on downloaded assets; each throws KokoroAneError::modelNotLoaded.
    static void validateLexiconData(std::span<const std::uint8_t> bytes, const std::string& name);
    static void validateCharData(std::span<const std::uint8_t> bytes);
    static void validateMatrixData(std::span<const std::uint8_t> bytes);

    // The CharInfo word of a code unit 0 ... 0xFFFE (0 for anything outside the table).
    std::uint32_t charInfo(std::uint32_t code) const;
    // The connection cost from a node's right context to the next node's left context (0 outside the matrix).
    std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const;

    static std::uint32_t typeMask(std::uint32_t info) { return info & 0x3FFFFu; }
    static std::uint32_t defaultType(std::uint32_t info) { return (info >> 18) & 0xFFu; }
    static std::uint32_t lengthField(std::uint32_t info) { return (info >> 26) & 0xFu; }
    static bool groupBit(std::uint32_t info) { return (info >> 30) & 1u; }
    static bool invokeBit(std::uint32_t info) { return (info >> 31) & 1u; }

    const Lexicon& system() const { return *system_; }
    const Lexicon& unknown() const { return *unknown_; }
    const MappedBytes& charData() const { return *charData_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    std::size_t charMapOffset() const { return charMapOffset_; }
    const MappedBytes& matrix() const { return *matrix_; }
    std::size_t leftSize() const { return leftSize_; }
    std::size_t rightSize() const { return rightSize_; }

private:
    JapaneseMecabDictionary() = default;
    std::shared_ptr<const Lexicon> system_;
    std::shared_ptr<const Lexicon> unknown_;
    std::shared_ptr<const MappedBytes> charData_;
    std::vector<std::string> categoryNames_;
    std::size_t charMapOffset_ = 0;
    std::shared_ptr<const MappedBytes> matrix_;
    std::size_t leftSize_ = 0, rightSize_ = 0;
};

} // namespace brooksound
