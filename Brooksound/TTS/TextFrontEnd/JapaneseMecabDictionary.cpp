#include "Brooksound/TTS/TextFrontEnd/JapaneseMecabDictionary.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

namespace fs = std::filesystem;

namespace {

std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::int16_t i16(const std::uint8_t* p) { return std::int16_t(u16(p)); }

std::string lossyUtf8(const std::uint8_t* p, std::size_t n) {
    return tts::utf8(tts::scalars(std::string_view(reinterpret_cast<const char*>(p), n)));
}

[[noreturn]] void fail(const std::string& message) { throw KokoroAneError::modelNotLoaded(message); }

std::vector<std::uint8_t> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot open", file, std::error_code(errno ? errno : ENOENT, std::generic_category()));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw fs::filesystem_error("cannot read", file, std::error_code(EIO, std::generic_category()));
    return bytes;
}

} // namespace

// MappedBytes

std::shared_ptr<const MappedBytes> MappedBytes::open(const fs::path& file) {
    std::shared_ptr<MappedBytes> result(new MappedBytes());
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw fs::filesystem_error("cannot open", file, std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            ::close(fd);
            result->data_ = static_cast<const std::uint8_t*>(p);
            result->size_ = std::size_t(st.st_size);
            result->mapped_ = true;
            return result;
        }
    }
    ::close(fd);
    // Empty files, pipes and file systems without mapping are read instead.
    result->owned_ = readWhole(file);
    result->data_ = result->owned_.data();
    result->size_ = result->owned_.size();
    return result;
}

std::shared_ptr<const MappedBytes> MappedBytes::fromBytes(std::vector<std::uint8_t> bytes) {
    std::shared_ptr<MappedBytes> result(new MappedBytes());
    result->owned_ = std::move(bytes);
    result->data_ = result->owned_.data();
    result->size_ = result->owned_.size();
    return result;
}

MappedBytes::~MappedBytes() {
    if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// Checks

void JapaneseMecabDictionary::validateLexiconData(std::span<const std::uint8_t> bytes, const std::string& name) {
    if (bytes.size() < 72) fail("MeCab dictionary " + name + " is truncated");
    const auto word = [&](std::size_t i) { return u32(bytes.data() + 4 * i); };
    if (word(1) != 102) fail("MeCab dictionary " + name + " has version " + std::to_string(word(1)) + ", expected 102");
    for (std::size_t i : {3, 4, 5, 6, 7, 8})
        if (word(i) == 0) fail("MeCab dictionary " + name + " has an empty section");
    if (word(6) % 8 != 0 || word(7) % 16 != 0) fail("MeCab dictionary " + name + " has an empty section");
    const std::uint64_t implied = 72ull + word(6) + word(7) + word(8);
    if (implied != bytes.size())
        fail("MeCab dictionary " + name + " is " + std::to_string(bytes.size()) + " bytes, header implies " +
             std::to_string(implied));
}

void JapaneseMecabDictionary::validateCharData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) fail("MeCab char.bin is truncated");
    const std::uint64_t n = u32(bytes.data());
    if (n == 0 || 32 * n + 262144 != bytes.size())
        fail("MeCab char.bin is " + std::to_string(bytes.size()) + " bytes with " + std::to_string(n) + " categories");
}

void JapaneseMecabDictionary::validateMatrixData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) fail("MeCab matrix.bin is truncated");
    const std::uint64_t l = u16(bytes.data()), r = u16(bytes.data() + 2);
    if (l == 0 || r == 0 || 2 * l * r + 4 != bytes.size())
        fail("MeCab matrix.bin is " + std::to_string(bytes.size()) + " bytes for " + std::to_string(l) + "×" +
             std::to_string(r) + " contexts");
}

// Lexicon

std::shared_ptr<const JapaneseMecabDictionary::Lexicon> JapaneseMecabDictionary::Lexicon::open(const fs::path& file) {
    return fromData(MappedBytes::open(file), file.filename().string());
}

std::shared_ptr<const JapaneseMecabDictionary::Lexicon>
JapaneseMecabDictionary::Lexicon::fromData(std::shared_ptr<const MappedBytes> data, const std::string& name) {
    validateLexiconData(data->bytes(), name);
    std::shared_ptr<Lexicon> lexicon(new Lexicon());
    lexicon->data_ = std::move(data);
    const std::size_t d = lexicon->headerWord(6), t = lexicon->headerWord(7), f = lexicon->headerWord(8);
    lexicon->leftSize_ = lexicon->headerWord(4);
    lexicon->rightSize_ = lexicon->headerWord(5);
    lexicon->dartsUnits_ = d / 8;
    lexicon->tokensOffset_ = 72 + d;
    lexicon->tokenCount_ = t / 16;
    lexicon->featuresOffset_ = 72 + d + t;
    lexicon->featuresLength_ = f;
    return lexicon;
}

std::uint32_t JapaneseMecabDictionary::Lexicon::headerWord(std::size_t i) const {
    if (4 * i + 4 > data_->size()) return 0;
    return u32(data_->data() + 4 * i);
}

std::pair<std::int32_t, std::uint32_t> JapaneseMecabDictionary::Lexicon::dartsUnit(std::size_t i) const {
    if (i >= dartsUnits_) return {0, 0xFFFFFFFFu};  // no unit: a check that never matches a reachable base
    const std::uint8_t* p = data_->data() + 72 + 8 * i;
    return {std::int32_t(u32(p)), u32(p + 4)};
}

std::vector<std::pair<std::int64_t, std::int64_t>>
JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view text, std::size_t end, std::size_t start) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    const std::int64_t units = std::int64_t(dartsUnits_);
    end = std::min(end, text.size());
    if (units == 0 || start > end) return found;
    std::int64_t b = dartsUnit(0).first;
    // A terminal child of b: the unit at b itself whose check is b and whose base is negative.
    const auto emitTerminal = [&](std::int64_t length) {
        if (b < 0 || b >= units) return;
        const auto [base, check] = dartsUnit(std::size_t(b));
        if (check == std::uint32_t(b) && base < 0) found.emplace_back(-std::int64_t(base) - 1, length);
    };
    for (std::size_t i = start; i < end; ++i) {
        emitTerminal(std::int64_t(i - start));
        const std::int64_t p = b + std::int64_t(static_cast<unsigned char>(text[i])) + 1;
        if (p < 0 || p >= units) return found;
        const auto [base, check] = dartsUnit(std::size_t(p));
        if (check != std::uint32_t(b) || base < 0) return found;
        b = base;
    }
    emitTerminal(std::int64_t(end - start));
    return found;
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::lookup(std::string_view text, std::size_t end, std::size_t start) const {
    std::vector<Entry> entries;
    for (const auto& [value, length] : commonPrefixSearch(text, end, start)) {
        const std::uint64_t first = std::uint64_t(value) >> 8;
        const std::uint64_t count = std::uint64_t(value) & 0xFF;
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t index = first + k;
            if (index >= tokenCount_) continue;
            const std::uint8_t* p = data_->data() + tokensOffset_ + 16 * index;
            entries.push_back({length, u16(p), u16(p + 2), i16(p + 6), std::int64_t(u32(p + 8))});
        }
    }
    return entries;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::exactLookup(std::string_view key) const {
    std::vector<Entry> entries;
    for (const auto& entry : lookup(key, key.size(), 0))
        if (entry.byteLength == std::int64_t(key.size())) entries.push_back(entry);
    return entries;
}

JapaneseMecabDictionary::FeatureColumns JapaneseMecabDictionary::Lexicon::features(std::int64_t featureOffset) const {
    FeatureColumns columns;
    if (featureOffset < 0 || std::uint64_t(featureOffset) >= featuresLength_) return columns;
    const std::uint8_t* begin = data_->data() + featuresOffset_ + std::size_t(featureOffset);
    const std::size_t limit = featuresLength_ - std::size_t(featureOffset);
    const void* zero = std::memchr(begin, 0, limit);
    const std::size_t n = zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - begin) : limit;
    const std::string text = lossyUtf8(begin, n);
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() < 3) {
        const std::size_t comma = text.find(',', from);
        fields.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    std::string* out[3] = {&columns.column0, &columns.column1, &columns.column2};
    for (std::size_t k = 0; k < fields.size(); ++k)
        if (fields[k] != "*") *out[k] = fields[k];
    return columns;
}

// Dictionary

std::shared_ptr<const JapaneseMecabDictionary> JapaneseMecabDictionary::load(const fs::path& folder) {
    std::shared_ptr<JapaneseMecabDictionary> dictionary(new JapaneseMecabDictionary());
    dictionary->system_ = Lexicon::open(folder / "sys.dic");
    dictionary->unknown_ = Lexicon::open(folder / "unk.dic");

    dictionary->charData_ = MappedBytes::open(folder / "char.bin");
    validateCharData(dictionary->charData_->bytes());
    const std::uint8_t* chars = dictionary->charData_->data();
    const std::uint32_t n = u32(chars);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint8_t* slot = chars + 4 + 32 * std::size_t(k);
        const void* zero = std::memchr(slot, 0, 32);
        dictionary->categoryNames_.push_back(
            lossyUtf8(slot, zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - slot) : 32));
    }
    dictionary->charMapOffset_ = 4 + 32 * std::size_t(n);

    dictionary->matrix_ = MappedBytes::open(folder / "matrix.bin");
    validateMatrixData(dictionary->matrix_->bytes());
    dictionary->leftSize_ = u16(dictionary->matrix_->data());
    dictionary->rightSize_ = u16(dictionary->matrix_->data() + 2);

    for (const Lexicon* lexicon : {dictionary->system_.get(), dictionary->unknown_.get()})
        if (lexicon->leftSize() != dictionary->leftSize_ || lexicon->rightSize() != dictionary->rightSize_)
            fail("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "×" +
                 std::to_string(lexicon->rightSize()) + " do not match matrix.bin " +
                 std::to_string(dictionary->leftSize_) + "×" + std::to_string(dictionary->rightSize_));
    return dictionary;
}

std::uint32_t JapaneseMecabDictionary::charInfo(std::uint32_t code) const {
    if (code > 0xFFFE) return 0;
    const std::size_t offset = charMapOffset_ + 4 * std::size_t(code);
    if (offset + 4 > charData_->size()) return 0;
    return u32(charData_->data() + offset);
}

std::int64_t JapaneseMecabDictionary::connectionCost(std::int64_t rightID, std::int64_t leftID) const {
    if (rightID < 0 || leftID < 0 || std::size_t(rightID) >= leftSize_ || std::size_t(leftID) >= rightSize_) return 0;
    const std::size_t offset = 4 + 2 * (std::size_t(rightID) + leftSize_ * std::size_t(leftID));
    if (offset + 2 > matrix_->size()) return 0;
    return i16(matrix_->data() + offset);
}

} // namespace brooksound
