#pragma once
// Word tables of the Spanish written-to-spoken classes that the grammar sets read too (C++17).
#include <array>
#include <string_view>

#include "tn/common/readers.hpp"

namespace textnorm::tn::es {

inline constexpr std::array<std::string_view, 12> MONTHS = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                                            "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

struct Currency {
    std::string_view major, majors, minor, minors;
    bool feminine;
};
// In the order of the money signs: dollar, euro, pound, yen.
inline constexpr std::array<Currency, 4> CURRENCIES = {{{"dolar", "dolares", "centavo", "centavos", false},
                                                        {"euro", "euros", "centimo", "centimos", false},
                                                        {"libra", "libras", "penique", "peniques", true},
                                                        {"yen", "yenes", "sen", "sen", false}}};

struct Unit {
    std::string_view key, singular, plural;
};
inline constexpr Unit UNITS[] = {
    {"mm", "milimetro", "milimetros"},
    {"cm", "centimetro", "centimetros"},
    {"m", "metro", "metros"},
    {"km", "kilometro", "kilometros"},
    {"in", "pulgada", "pulgadas"},
    {"ft", "pie", "pies"},
    {"mi", "milla", "millas"},
    {"mg", "miligramo", "miligramos"},
    {"g", "gramo", "gramos"},
    {"kg", "kilogramo", "kilogramos"},
    {"lb", "libra", "libras"},
    {"oz", "onza", "onzas"},
    {"t", "tonelada", "toneladas"},
    {"ml", "mililitro", "mililitros"},
    {"l", "litro", "litros"},
    {"L", "litro", "litros"},
    {"km/h", "kilometro por hora", "kilometros por hora"},
    {"mph", "milla por hora", "millas por hora"},
    {"m/s", "metro por segundo", "metros por segundo"},
    {"s", "segundo", "segundos"},
    {"sec", "segundo", "segundos"},
    {"min", "minuto", "minutos"},
    {"h", "hora", "horas"},
    {"hr", "hora", "horas"},
    {"\u00b0C", "grado celsius", "grados celsius"},
    {"\u00b0F", "grado fahrenheit", "grados fahrenheit"},
    {"KB", "kilobyte", "kilobytes"},
    {"MB", "megabyte", "megabytes"},
    {"GB", "gigabyte", "gigabytes"},
    {"TB", "terabyte", "terabytes"},
    {"%", "por ciento", "por ciento"},
    {"Hz", "hercio", "hercios"},
    {"kHz", "kilohercio", "kilohercios"},
    {"MHz", "megahercio", "megahercios"},
    {"GHz", "gigahercio", "gigahercios"},
};

inline const common::AddressWords ADDRESS_WORDS{
    {{"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"}},
    "dos puntos", "guion bajo", "tilde", "guion", "barra", "punto", "arroba",
    "h t t p dos puntos barra barra", "h t t p s dos puntos barra barra", "mas"};

} // namespace textnorm::tn::es
