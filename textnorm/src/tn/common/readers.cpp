#include "tn/common/readers.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "lib/text.hpp"

namespace textnorm::tn::common {
namespace {

template <typename T>
std::optional<T> read_digits(std::string_view digits) {
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    T value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip_repeated(std::string_view text, std::string_view ending) {
    while (ends_with(text, ending)) text.remove_suffix(ending.size());
    return text;
}

constexpr std::string_view ENGLISH_MONTHS[] = {"january", "february", "march",     "april",   "may",      "june",
                                               "july",    "august",   "september", "october", "november", "december"};

} // namespace

bool all_ascii_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }
std::optional<std::int64_t> read_i64(std::string_view digits) { return read_digits<std::int64_t>(digits); }
std::optional<std::uint32_t> read_u32(std::string_view digits) { return read_digits<std::uint32_t>(digits); }

bool ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::string_view trim_end(std::string_view text) {
    const auto trimmed = trim(text);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string join(const std::vector<std::string_view>& words) {
    std::string out;
    for (auto word : words) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

std::optional<WholeNumber> read_whole_number(std::string_view span, std::u32string_view separators) {
    std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    WholeNumber number;
    number.negative = text.front() == '-';
    if (number.negative) text.remove_prefix(1);
    std::optional<char32_t> separator;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if (c >= U'0' && c <= U'9') continue;
        if (separators.find(c) == std::u32string_view::npos) return std::nullopt;
        if (separator && *separator != c) return std::nullopt;
        separator = c;
    }
    const auto digits = separator ? read_grouped_digits(text, *separator, DigitGrouping::thousands)
                                  : std::optional<std::string>(std::string(text));
    const auto value = digits ? read_i64(*digits) : std::nullopt;
    if (!value) return std::nullopt;
    number.value = *value;
    return number;
}

std::optional<ScaledNumber> split_scale_word(std::string_view text, const std::vector<std::string_view>& words,
                                             bool amount_only) {
    for (auto word : words) {
        if (!ends_with(text, word)) continue;
        const auto number = trim(text.substr(0, text.size() - word.size()));
        if (number.empty() || (amount_only && !amount_chars_only(number))) continue;
        return ScaledNumber{number, word};
    }
    return std::nullopt;
}

std::optional<std::string> lookup(const std::map<std::string_view, std::string_view>& table, std::string_view span) {
    const auto found = table.find(trim(span));
    if (found == table.end()) return std::nullopt;
    return std::string(found->second);
}

std::optional<std::string> money_span(std::string_view span,
                                      const std::function<std::optional<std::string>(std::string_view, std::size_t)>& read) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    for (std::string_view code : {std::string_view("\u20ac"), std::string_view("EUR")}) {
        if (!ends_with(s, code)) continue;
        if (auto words = read(trim(s.substr(0, s.size() - code.size())), 1)) return words;
    }
    static constexpr std::string_view SIGNS[] = {"$", "\u20ac", "\u00a3", "\u00a5"};
    for (std::size_t i = 0; i < std::size(SIGNS); ++i) {
        if (s.substr(0, SIGNS[i].size()) == SIGNS[i]) return read(trim(s.substr(SIGNS[i].size())), i);
    }
    return std::nullopt;
}

std::optional<Decimal> read_decimal(std::string_view number, std::size_t mark) {
    if (mark >= number.size()) return std::nullopt;
    Decimal decimal;
    std::string_view whole = number.substr(0, mark);
    decimal.fraction = number.substr(mark + 1);
    decimal.negative = !whole.empty() && whole.front() == '-';
    if (decimal.negative) whole.remove_prefix(1);
    if (!all_ascii_digits(whole) || decimal.fraction.empty() || !all_ascii_digits(decimal.fraction)) return std::nullopt;
    const auto value = whole.empty() ? std::optional<std::int64_t>(0) : read_i64(whole);
    if (!value) return std::nullopt;
    decimal.whole = *value;
    return decimal;
}

bool amount_chars_only(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || c == ' ' || c == ',' || c == '.'; });
}

std::optional<std::int64_t> minor_of(std::string_view fraction) {
    fraction = trim(fraction);
    if (fraction.empty()) return 0;
    if (fraction.size() == 1) return is_digit(fraction[0]) ? std::optional<std::int64_t>((fraction[0] - '0') * 10) : std::nullopt;
    if (!is_digit(fraction[0]) || !is_digit(fraction[1])) return std::nullopt;
    return (fraction[0] - '0') * 10 + (fraction[1] - '0');
}

bool number_chars_only(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        if ((c < U'0' || c > U'9') && c != U',' && c != U'.' && c != U' ' && c != U'\u00a0') return false;
    }
    return true;
}

bool unit_key_matches(std::string_view span, std::string_view key) {
    if (!ends_with(span, key)) return false;
    if (span.size() == key.size()) return true;
    const char before = span[span.size() - key.size() - 1];
    const bool letter = key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
    if (letter) return before == ' ';
    return before == ' ' || is_digit(before);
}

std::optional<std::uint32_t> day_of(std::string_view digits) {
    const auto day = read_u32(digits);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::string_view strip_end_punctuation(std::string_view text) {
    while (!text.empty() && std::string_view(".,!?").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

std::optional<std::uint32_t> four_digit_year(std::string_view word) {
    const auto digits = strip_end_punctuation(word);
    if (digits.size() != 4 || !all_ascii_digits(digits)) return std::nullopt;
    return read_u32(digits);
}

std::optional<std::uint32_t> decade_of(std::string_view s) {
    if (s.size() != 5 || s.back() != 's') return std::nullopt;
    const auto value = read_u32(s.substr(0, 4));
    if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
    return value;
}

std::optional<DateParts> english_month_first(std::string_view rest) {
    std::size_t month = 0;
    for (; month < std::size(ENGLISH_MONTHS); ++month) {
        const auto name = ENGLISH_MONTHS[month];
        if (rest.substr(0, name.size()) == name && rest.size() > name.size() &&
            (rest[name.size()] == ' ' || rest[name.size()] == ','))
            break;
    }
    if (month == std::size(ENGLISH_MONTHS)) return std::nullopt;
    rest.remove_prefix(ENGLISH_MONTHS[month].size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    DateParts date;
    date.month = month;
    std::string_view day_part = rest;
    if (const std::size_t comma = rest.find(','); comma != std::string_view::npos) {
        day_part = rest.substr(0, comma);
        const auto year_part = strip_end_punctuation(trim(rest.substr(comma + 1)));
        if (!year_part.empty()) {
            // Text after the comma that is no year would be dropped: no date then.
            date.year = read_u32(year_part);
            if (!date.year) return std::nullopt;
        }
    } else if (const std::size_t space = rest.find(' '); space != std::string_view::npos) {
        if (const auto year = four_digit_year(rest.substr(space + 1))) {
            day_part = rest.substr(0, space);
            date.year = year;
        }
    }
    day_part = trim(day_part);
    for (auto ending : {"st", "nd", "rd", "th"}) day_part = strip_repeated(day_part, ending);
    const auto day = day_of(day_part);
    if (!day) return std::nullopt;
    date.day = *day;
    return date;
}

std::optional<DateParts> numeric_date(std::string_view s, bool stops) {
    char separator = 0;
    if (stops && std::count(s.begin(), s.end(), '.') == 2) separator = '.';
    else if (s.find('/') != std::string_view::npos) separator = '/';
    else if (std::count(s.begin(), s.end(), '-') == 2) separator = '-';
    else return std::nullopt;
    const std::size_t first = s.find(separator);
    const std::size_t second = s.find(separator, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto day = day_of(s.substr(0, first));
    const auto month = read_u32(s.substr(first + 1, second - first - 1));
    const auto year = read_u32(s.substr(second + 1));
    if (!day || !month || *month < 1 || *month > 12 || !year) return std::nullopt;
    return DateParts{*day, *month - 1, year};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> colon_time(std::string_view span) {
    const std::string_view s = trim(span);
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hour = read_u32(trim(s.substr(0, colon)));
    const auto minute = read_u32(trim(s.substr(colon + 1)));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return std::pair(*hour, *minute);
}

std::string speak_chars(std::string_view text, const AddressWords& words) {
    std::vector<std::string_view> items;
    static constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz";
    for (const char c : text) {
        if (c == ':') items.push_back(words.colon);
        else if (c == '_') items.push_back(words.underscore);
        else if (c == '~') items.push_back(words.tilde);
        else if (c == '-') items.push_back(words.hyphen);
        else if (c == '/') items.push_back(words.slash);
        else if (is_digit(c)) items.push_back(words.digits[static_cast<std::size_t>(c - '0')]);
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) items.push_back(LETTERS.substr(static_cast<std::size_t>((c | 0x20) - 'a'), 1));
    }
    return join(items);
}

std::string speak_dotted(std::string_view text, const AddressWords& words) {
    std::string out;
    for (std::size_t from = 0;;) {
        const std::size_t dot = text.find('.', from);
        out += speak_chars(text.substr(from, dot == std::string_view::npos ? dot : dot - from), words);
        if (dot == std::string_view::npos) break;
        out.append(" ").append(words.dot).append(" ");
        from = dot + 1;
    }
    return out;
}

std::optional<std::string> electronic(std::string_view span, const AddressWords& words) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    // An address holds no white space: words around it would be spelled out or dropped.
    if (split_white_space(s).size() > 1) return std::nullopt;
    if (const std::size_t at = s.find('@'); at != std::string_view::npos) {
        const auto user = s.substr(0, at), domain = s.substr(at + 1);
        if (user.empty() || domain.empty()) return std::nullopt;
        return speak_dotted(user, words).append(" ").append(words.at).append(" ").append(speak_dotted(domain, words));
    }
    const std::string lowered = lower(s);
    std::string out;
    std::string_view rest = s;
    if (lowered.starts_with("https://")) {
        out = words.https;
        rest = s.substr(8);
    } else if (lowered.starts_with("http://")) {
        out = words.http;
        rest = s.substr(7);
    } else if (!lowered.starts_with("www.")) {
        return std::nullopt;
    }
    if (!out.empty() && !rest.empty()) out.push_back(' ');
    return out + speak_dotted(rest, words);
}

std::vector<std::string> split_digit_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (const char c : text) {
        if (is_digit(c)) {
            current.push_back(c);
        } else if (std::string_view(" ()-.").find(c) != std::string_view::npos && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::optional<std::string> telephone(std::string_view span, const AddressWords& words) {
    std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    const auto is_separator = [](char c) { return std::string_view(" ()-.").find(c) != std::string_view::npos; };
    if (std::count_if(s.begin(), s.end(), is_digit) < 7) return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [&](char c) { return is_digit(c) || c == '+' || is_separator(c); }))
        return std::nullopt;
    if (std::none_of(s.begin(), s.end(), is_separator)) return std::nullopt;
    const bool plus = s.front() == '+';
    if (plus) s = trim(s.substr(1));
    const auto groups = split_digit_groups(s);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<std::string_view> items;
        if (g == 0 && plus) items.push_back(words.plus);
        for (const char c : groups[g]) items.push_back(words.digits[static_cast<std::size_t>(c - '0')]);
        if (g > 0) out += ", ";
        out += join(items);
    }
    return out;
}

} // namespace textnorm::tn::common
