#include "Brooksound/ASR/LanguageModel/ARPALanguageModel.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

ARPAError::ARPAError(Kind kind, std::string path)
    : kind_(kind), path_(std::move(path)), description_("Cannot open ARPA file: " + path_) {}

namespace {

const AppLogger& logger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) { ++p; continue; }
        int extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// Length in bytes of the white-space or line-break character at the front (or back) of s, 0 when there is none.
// Unicode White_Space, which is what the trimming of a line removes, not just ASCII blanks.
size_t leadingSpace(std::string_view s) {
    if (s.empty()) return 0;
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && s.size() >= 2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0)) return 2;
    if (s.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
        if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                             // U+1680
        if (c == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
        if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                              // U+205F
        if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                              // U+3000
    }
    return 0;
}

size_t trailingSpace(std::string_view s) {
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        const std::string_view tail = s.substr(s.size() - n);
        // Only a whole character counts: a continuation byte alone never starts one.
        if (n > 1 && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
        if (leadingSpace(tail) == n) return n;
        if ((static_cast<unsigned char>(tail[0]) & 0xC0) != 0x80) break;
    }
    return 0;
}

std::string trimmed(std::string_view s) {
    while (size_t n = leadingSpace(s)) s.remove_prefix(n);
    while (size_t n = trailingSpace(s)) s.remove_suffix(n);
    return std::string(s);
}

// Streams a file in 64 KiB reads and hands it out line by line; the file is never held whole.
class ARPALineReader {
public:
    static constexpr size_t chunkSize = 65536;

    explicit ARPALineReader(int fd) : fd_(fd) {}
    ~ARPALineReader() { ::close(fd_); }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    static std::unique_ptr<ARPALineReader> open(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<ARPALineReader>(fd);
    }

    // The next trimmed line, or none at the end of the file or at a line that is not UTF-8.
    std::optional<std::string> readLine() {
        for (;;) {
            const size_t newline = buffer_.find('\n', scanFrom_);
            if (newline != std::string::npos) {
                const std::string_view line(buffer_.data() + start_, newline - start_);
                std::optional<std::string> out;
                if (isValidUtf8(line)) out = trimmed(line);
                else invalid_ = true;
                start_ = scanFrom_ = newline + 1;
                return out;
            }
            scanFrom_ = buffer_.size();
            if (eof_) {
                if (start_ == buffer_.size()) return std::nullopt;
                const std::string_view rest(buffer_.data() + start_, buffer_.size() - start_);
                std::optional<std::string> out;
                if (isValidUtf8(rest)) out = trimmed(rest);
                else invalid_ = true;
                buffer_.clear();
                start_ = scanFrom_ = 0;
                return out;
            }
            fill();
        }
    }

    // True when reading stopped at a line that is not UTF-8 (rather than at the end of the file).
    bool stoppedAtInvalidText() const { return invalid_; }

private:
    void fill() {
        // Drop the lines already handed out before growing the buffer.
        if (start_ > 0) {
            buffer_.erase(0, start_);
            scanFrom_ -= start_;
            start_ = 0;
        }
        const size_t old = buffer_.size();
        buffer_.resize(old + chunkSize);
        ssize_t n;
        do n = ::read(fd_, buffer_.data() + old, chunkSize);
        while (n < 0 && errno == EINTR);
        // A read error ends the file like its end does: what was read so far is kept.
        buffer_.resize(old + (n > 0 ? size_t(n) : 0));
        if (n <= 0) eof_ = true;
    }

    int fd_;
    std::string buffer_;
    size_t start_ = 0;     // first byte not yet returned
    size_t scanFrom_ = 0;  // bytes before this hold no line feed
    bool eof_ = false;
    bool invalid_ = false;
};

// The whole field as a C-locale number, whatever the process locale; leading blanks or trailing text fail.
std::optional<float> parseNumber(std::string_view field) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (field.empty() || leadingSpace(field) > 0) return std::nullopt;
    const std::string text(field);
    char* end = nullptr;
    const float v = strtof_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (;;) {
        const size_t tab = line.find('\t', from);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(from));
            return fields;
        }
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
}

} // namespace

ARPALanguageModel::ARPALanguageModel(WordMap<Entry> unigrams, WordMap<WordMap<Entry>> bigrams)
    : unigrams_(std::move(unigrams)), bigrams_(std::move(bigrams)) {
    for (const auto& [word, _] : unigrams_) longestWordBytes_ = std::max(longestWordBytes_, word.size());
    for (const auto& [previous, next] : bigrams_) {
        longestWordBytes_ = std::max(longestWordBytes_, previous.size());
        for (const auto& [word, _] : next) longestWordBytes_ = std::max(longestWordBytes_, word.size());
    }
}

ARPALanguageModel ARPALanguageModel::parse(const std::filesystem::path& path) {
    auto reader = ARPALineReader::open(path);
    if (!reader) throw ARPAError::cannotOpen(path.string());

    WordMap<Entry> unigrams;
    WordMap<WordMap<Entry>> bigrams;
    std::string section;
    size_t lineNumber = 0;
    for (;;) {
        std::optional<std::string> next = reader->readLine();
        if (!next) break;
        ++lineNumber;
        const std::string& line = *next;
        if (line.empty()) continue;
        if (line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        if (line.starts_with('\\')) {
            section = line;
            continue;
        }
        if (line.starts_with("ngram ")) continue;

        const auto fields = splitTabs(line);
        const auto prob = parseNumber(fields[0]);
        if (!prob) {
            logger().warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        const float logProb = *prob * ln10;
        if (section == "\\1-grams:" && fields.size() >= 2) {
            const float backoff = fields.size() == 2 ? 0.0f : parseNumber(fields[2]).value_or(0.0f) * ln10;
            unigrams.insert_or_assign(std::string(fields[1]), Entry{logProb, backoff});
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            const float backoff = fields.size() == 3 ? 0.0f : parseNumber(fields[3]).value_or(0.0f) * ln10;
            auto it = bigrams.find(fields[1]);
            if (it == bigrams.end()) it = bigrams.emplace(std::string(fields[1]), WordMap<Entry>{}).first;
            it->second.insert_or_assign(std::string(fields[2]), Entry{logProb, backoff});
        }
        // Other data lines (short lines, higher orders, lines before any section) are dropped silently.
    }
    if (reader->stoppedAtInvalidText())
        logger().warning("ARPA file " + path.string() + " is not valid UTF-8 at line " + std::to_string(lineNumber + 1) +
                         "; stopped reading there and kept the entries before it");
    return ARPALanguageModel(std::move(unigrams), std::move(bigrams));
}

float ARPALanguageModel::score(std::string_view word, std::optional<std::string_view> previous) const {
    float backoff = 0;
    if (previous) {
        if (auto it = bigrams_.find(*previous); it != bigrams_.end()) {
            if (auto hit = it->second.find(word); hit != it->second.end()) return hit->second.logProb;
        }
        if (auto uni = unigrams_.find(*previous); uni != unigrams_.end()) backoff = uni->second.backoff;
    }
    const auto uni = unigrams_.find(word);
    return backoff + (uni != unigrams_.end() ? uni->second.logProb : unknownWordLogProb);
}

} // namespace brooksound
