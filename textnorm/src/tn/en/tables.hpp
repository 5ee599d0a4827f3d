#pragma once
// Word tables and helpers of the English classes that the grammar sets read too (C++17).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace textnorm::tn::en {

namespace telephone {
// Digit groups of a text: separators close a group, other characters are skipped.
std::vector<std::string> split_digit_groups(std::string_view text);
} // namespace telephone

namespace roman_numeral {
inline constexpr std::array<std::string_view, 6> KEYWORDS = {"part",    "class",   "chapter",
                                                            "article", "section", "paragraph"};
} // namespace roman_numeral

namespace math {
inline constexpr std::array<std::pair<char, std::string_view>, 5> OPERATORS = {
    {{'=', "equals"}, {'+', "plus"}, {'-', "minus"}, {'*', "times"}, {'/', "divided by"}}};
} // namespace math

namespace whitelist {
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 41> ENTRIES = {{
    {"Dr.", "doctor"},       {"Dr", "doctor"},         {"Mrs.", "misses"},      {"Mrs", "misses"},
    {"Mr.", "mister"},       {"Mr", "mister"},         {"Ms.", "miss"},         {"Ms", "miss"},
    {"St.", "saint"},        {"St", "saint"},          {"Prof.", "professor"},  {"Jr.", "junior"},
    {"Sr.", "senior"},       {"Gen.", "general"},      {"Gov.", "governor"},    {"Sgt.", "sergeant"},
    {"Capt.", "captain"},    {"Lt.", "lieutenant"},    {"Rev.", "reverend"},    {"e.g.", "for example"},
    {"i.e.", "that is"},     {"etc.", "et cetera"},    {"vs.", "versus"},       {"vs", "versus"},
    {"ft.", "feet"},         {"in.", "inches"},        {"oz.", "ounces"},       {"lb.", "pounds"},
    {"lbs.", "pounds"},      {"Ave.", "avenue"},       {"Blvd.", "boulevard"},  {"Dept.", "department"},
    {"Inc.", "incorporated"}, {"Corp.", "corporation"}, {"Ltd.", "limited"},    {"Co.", "company"},
    {"No.", "number"},       {"approx.", "approximately"}, {"ssn", "SSN"},      {"401(k)", "four oh one k"},
    {"tv", "TV"},
}};
using Table = std::unordered_map<std::string, std::string>;
// Built once per process on first use, read-only afterwards.
const Table& build_whitelist();
} // namespace whitelist

namespace money {
struct Currency {
    std::string_view sign, major_singular, major_plural, minor_singular, minor_plural;
};
inline constexpr std::array<Currency, 6> CURRENCIES = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\u20ac", "euro", "euros", "cent", "cents"},
    {"\u00a3", "pound", "pounds", "penny", "pence"},
    {"\u00a5", "yen", "yen", "sen", "sen"},
    {"\u20a9", "won", "won", "jeon", "jeon"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> PER_UNIT = {
    {{"d", "day"}, {"hr", "hour"}, {"wk", "week"}, {"mo", "month"}, {"yr", "year"}, {"min", "minute"}, {"sec", "second"}}};
std::string amount_to_words(std::int64_t n);
} // namespace money

namespace measure {
struct Unit {
    std::string_view key, singular, plural;
};
inline constexpr std::array<Unit, 56> UNITS = {{
    {"mm", "millimeter", "millimeters"},
    {"cm", "centimeter", "centimeters"},
    {"m", "meter", "meters"},
    {"km", "kilometer", "kilometers"},
    {"in", "inch", "inches"},
    {"ft", "foot", "feet"},
    {"yd", "yard", "yards"},
    {"mi", "mile", "miles"},
    {"mg", "milligram", "milligrams"},
    {"g", "gram", "grams"},
    {"kg", "kilogram", "kilograms"},
    {"lb", "pound", "pounds"},
    {"lbs", "pound", "pounds"},
    {"oz", "ounce", "ounces"},
    {"t", "ton", "tons"},
    {"ml", "milliliter", "milliliters"},
    {"l", "liter", "liters"},
    {"L", "liter", "liters"},
    {"gal", "gallon", "gallons"},
    {"km/h", "kilometer per hour", "kilometers per hour"},
    {"kmh", "kilometer per hour", "kilometers per hour"},
    {"kph", "kilometer per hour", "kilometers per hour"},
    {"mph", "mile per hour", "miles per hour"},
    {"m/s", "meter per second", "meters per second"},
    {"mbps", "megabit per second", "megabits per second"},
    {"gbps", "gigabit per second", "gigabits per second"},
    {"kbps", "kilobit per second", "kilobits per second"},
    {"s", "second", "seconds"},
    {"sec", "second", "seconds"},
    {"min", "minute", "minutes"},
    {"h", "hour", "hours"},
    {"hr", "hour", "hours"},
    {"hrs", "hour", "hours"},
    {"\u00b0C", "degree Celsius", "degrees Celsius"},
    {"C", "degree Celsius", "degrees Celsius"},
    {"\u00b0F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"F", "degree Fahrenheit", "degrees Fahrenheit"},
    {"\u00b0K", "kelvin", "kelvin"},
    {"KB", "kilobyte", "kilobytes"},
    {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"},
    {"TB", "terabyte", "terabytes"},
    {"sq ft", "square foot", "square feet"},
    {"sq m", "square meter", "square meters"},
    {"sq km", "square kilometer", "square kilometers"},
    {"mm\u00b3", "cubic millimeter", "cubic millimeters"},
    {"cm\u00b3", "cubic centimeter", "cubic centimeters"},
    {"m\u00b3", "cubic meter", "cubic meters"},
    {"km\u00b3", "cubic kilometer", "cubic kilometers"},
    {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"},
    {"MHz", "megahertz", "megahertz"},
    {"GHz", "gigahertz", "gigahertz"},
    {"psi", "p s i", "p s i"},
    {"atm", "atmosphere", "atmospheres"},
    {"%", "percent", "percent"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> AREA_UNITS = {{
    {"m2", "square meters"}, {"m\u00b2", "square meters"}, {"km2", "square kilometers"},
    {"km\u00b2", "square kilometers"}, {"cm2", "square centimeters"}, {"cm\u00b2", "square centimeters"},
    {"mm2", "square millimeters"}, {"mm\u00b2", "square millimeters"}, {"ft2", "square feet"},
    {"m3", "cubic meters"}, {"m\u00b3", "cubic meters"}, {"km3", "cubic kilometers"},
}};
// A key and its names, looked up by key; built once on first use.
using UnitTable = std::unordered_map<std::string_view, const Unit*>;
const UnitTable& unit_table();
bool unit_key_fits(std::string_view span, std::string_view key);
} // namespace measure

namespace electronic {
inline constexpr std::array<std::string_view, 4> PROTOCOL_WORDS = {"http", "https", "www", "ftp"};
inline constexpr std::array<std::string_view, 10> TOP_LEVEL_DOMAINS = {"com", "org", "net", "edu", "gov",
                                                                      "mil", "int", "info", "biz", "io"};
inline constexpr std::array<std::string_view, 36> COUNTRY_CODES = {
    "de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es", "nl", "se", "no", "fi", "dk", "pl",
    "br", "in", "mx", "kr", "ch", "at", "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
inline constexpr std::array<std::string_view, 5> BRAND_WORDS = {"vadivu", "zazi", "zoz", "vod", "daderuv"};
inline constexpr std::array<std::string_view, 8> FILE_EXTENSIONS = {"html", "htm", "xml", "css",
                                                                   "json", "php", "asp", "sql"};
inline constexpr std::array<std::string_view, 16> KNOWN_WORDS = {
    "drive",     "sim",     "early",      "access",   "program", "vod", "developer", "daderuv",
    "zazi",      "cv",      "enterprise", "services", "vadivu",  "zoz", "pro",       "help"};

std::optional<std::string> verbalize_email(std::string_view text);
std::string verbalize_domain(std::string_view text, bool explicit_address);
std::string verbalize_path(std::string_view text, bool explicit_address);
std::string verbalize_segment(std::string_view piece, bool explicit_address, bool final_label);
std::string verbalize_word(std::string_view word, bool explicit_address, bool final_label);
bool looks_like_domain(std::string_view text);
} // namespace electronic

namespace symbol {
inline constexpr std::array<std::pair<char32_t, std::string_view>, 23> SIGN_WORDS = {{
    {U'#', "hash"},        {U'$', "dollar"},      {U'%', "percent"},   {U'&', "and"},
    {U'*', "asterisk"},    {U'+', "plus"},        {U'/', "slash"},     {U'=', "equal sign"},
    {U'@', "at"},          {U'^', "circumflex"},  {U'_', "underscore"}, {U'|', "vertical bar"},
    {U'~', "tilde"},       {U'\u00a3', "pound"},  {U'\u00a5', "yen"},  {U'\u00a7', "section"},
    {U'\u00a9', "copyright"}, {U'\u00ae', "registered trademark"}, {U'\u00b0', "degree"},
    {U'\u00ba', "degree"}, {U'\u20a9', "won"},     {U'\u20ac', "euro"},  {U'\u2122', "trademark"},
}};
} // namespace symbol

namespace rate {
inline constexpr std::array<std::pair<char32_t, std::string_view>, 12> SIGN_WORDS = {{
    {U'#', "hash"},  {U'$', "dollar"}, {U'%', "percent"}, {U'&', "and"},      {U'*', "asterisk"}, {U'+', "plus"},
    {U'=', "equals"}, {U'@', "at"},    {U'\u00a3', "pound"}, {U'\u00a5', "yen"}, {U'\u20a9', "won"}, {U'\u20ac', "euro"},
}};
// Appends the words of one token (no hyphen or slash) to the output; false when it is no code.
bool speak_token(std::string_view token, std::string& out);
std::string upper_letter(char letter);
} // namespace rate

namespace address {
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> STREET_TYPES = {{
    {"st", "Street"},   {"ave", "Avenue"}, {"blvd", "Boulevard"}, {"rd", "Road"},      {"dr", "Drive"},
    {"ln", "Lane"},     {"ct", "Court"},   {"pl", "Place"},       {"ter", "Terrace"},  {"cir", "Circle"},
    {"way", "Way"},     {"pkwy", "Parkway"}, {"hwy", "Highway"},  {"expy", "Expressway"}, {"sq", "Square"},
    {"trl", "Trail"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> DIRECTIONS = {{
    {"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"},
    {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 50> STATES = {{
    {"AL", "Alabama"},
    {"AK", "Alaska"},
    {"AZ", "Arizona"},
    {"AR", "Arkansas"},
    {"CA", "California"},
    {"CO", "Colorado"},
    {"CT", "Connecticut"},
    {"DE", "Delaware"},
    {"FL", "Florida"},
    {"GA", "Georgia"},
    {"HI", "Hawaii"},
    {"ID", "Idaho"},
    {"IL", "Illinois"},
    {"IN", "Indiana"},
    {"IA", "Iowa"},
    {"KS", "Kansas"},
    {"KY", "Kentucky"},
    {"LA", "Louisiana"},
    {"ME", "Maine"},
    {"MD", "Maryland"},
    {"MA", "Massachusetts"},
    {"MI", "Michigan"},
    {"MN", "Minnesota"},
    {"MS", "Mississippi"},
    {"MO", "Missouri"},
    {"MT", "Montana"},
    {"NE", "Nebraska"},
    {"NV", "Nevada"},
    {"NH", "New Hampshire"},
    {"NJ", "New Jersey"},
    {"NM", "New Mexico"},
    {"NY", "New York"},
    {"NC", "North Carolina"},
    {"ND", "North Dakota"},
    {"OH", "Ohio"},
    {"OK", "Oklahoma"},
    {"OR", "Oregon"},
    {"PA", "Pennsylvania"},
    {"RI", "Rhode Island"},
    {"SC", "South Carolina"},
    {"SD", "South Dakota"},
    {"TN", "Tennessee"},
    {"TX", "Texas"},
    {"UT", "Utah"},
    {"VT", "Vermont"},
    {"VA", "Virginia"},
    {"WA", "Washington"},
    {"WV", "West Virginia"},
    {"WI", "Wisconsin"},
    {"WY", "Wyoming"},
}};
std::vector<std::string> replace_oh_with_zero(std::string_view spoken);
} // namespace address

} // namespace textnorm::tn::en
