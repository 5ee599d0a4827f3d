#pragma once
// Word tables of the German written-to-spoken classes that the grammar sets read too (C++17).
#include <array>
#include <string_view>

#include "tn/common/readers.hpp"

namespace textnorm::tn::de {

inline constexpr std::array<std::string_view, 12> MONTHS = {"januar", "februar", "maerz",     "april",   "mai",      "juni",
                                                            "juli",   "august",  "september", "oktober", "november", "dezember"};

struct Currency {
    std::string_view major, majors, minor, minors;
};
// In the order of the money signs: dollar, euro, pound, yen.
inline constexpr std::array<Currency, 4> CURRENCIES = {{{"dollar", "dollar", "cent", "cent"},
                                                        {"euro", "euro", "cent", "cent"},
                                                        {"pfund", "pfund", "penny", "pence"},
                                                        {"yen", "yen", "sen", "sen"}}};

struct Unit {
    std::string_view key, singular, plural;
};
inline constexpr Unit UNITS[] = {
    {"mm", "millimeter", "millimeter"},
    {"cm", "zentimeter", "zentimeter"},
    {"m", "meter", "meter"},
    {"km", "kilometer", "kilometer"},
    {"in", "zoll", "zoll"},
    {"ft", "fuss", "fuss"},
    {"mi", "meile", "meilen"},
    {"mg", "milligramm", "milligramm"},
    {"g", "gramm", "gramm"},
    {"kg", "kilogramm", "kilogramm"},
    {"lb", "pfund", "pfund"},
    {"oz", "unze", "unzen"},
    {"t", "tonne", "tonnen"},
    {"ml", "milliliter", "milliliter"},
    {"l", "liter", "liter"},
    {"L", "liter", "liter"},
    {"km/h", "kilometer pro stunde", "kilometer pro stunde"},
    {"mph", "meile pro stunde", "meilen pro stunde"},
    {"m/s", "meter pro sekunde", "meter pro sekunde"},
    {"s", "sekunde", "sekunden"},
    {"sec", "sekunde", "sekunden"},
    {"min", "minute", "minuten"},
    {"h", "stunde", "stunden"},
    {"hr", "stunde", "stunden"},
    {"\u00b0C", "grad celsius", "grad celsius"},
    {"\u00b0F", "grad fahrenheit", "grad fahrenheit"},
    {"KB", "kilobyte", "kilobyte"},
    {"MB", "megabyte", "megabyte"},
    {"GB", "gigabyte", "gigabyte"},
    {"TB", "terabyte", "terabyte"},
    {"%", "prozent", "prozent"},
    {"Hz", "hertz", "hertz"},
    {"kHz", "kilohertz", "kilohertz"},
    {"MHz", "megahertz", "megahertz"},
    {"GHz", "gigahertz", "gigahertz"},
};

inline const common::AddressWords ADDRESS_WORDS{
    {{"null", "eins", "zwei", "drei", "vier", "fuenf", "sechs", "sieben", "acht", "neun"}},
    "doppelpunkt", "unterstrich", "tilde", "bindestrich", "schraegstrich", "punkt", "at",
    "h t t p doppelpunkt schraegstrich schraegstrich", "h t t p s doppelpunkt schraegstrich schraegstrich", "plus"};

} // namespace textnorm::tn::de
