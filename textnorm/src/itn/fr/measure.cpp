#include <span>

#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::measure {
namespace {

using UnitRow = std::pair<std::string_view, std::string_view>;

const UnitRow RATE_UNITS[] = {
    {" par kilom\u00e8tre carr\u00e9", "/km\u00b2"}, {" par m\u00e8tre carr\u00e9", "/m\u00b2"},
    {" par m\u00e8tre cube", "/m\u00b3"},            {" par kilom\u00e8tre", "/km"},
    {" par m\u00e8tre", "/m"},                       {" par seconde", "/s"},
    {" par heure", "/h"},                            {" par minute", "/min"},
    {" par litre", "/l"}};

const UnitRow SPEED_UNITS[] = {
    {" kilom\u00e8tres par heure", "km/h"}, {" kilom\u00e8tre par heure", "km/h"}, {" kilom\u00e8tres heure", "km/h"},
    {" kilom\u00e8tre heure", "km/h"},      {" m\u00e8tres par seconde", "m/s"},   {" m\u00e8tre par seconde", "m/s"}};

const UnitRow AREA_VOLUME_UNITS[] = {
    {" kilom\u00e8tres carr\u00e9s", "km\u00b2"},  {" kilom\u00e8tre carr\u00e9", "km\u00b2"},
    {" m\u00e8tres carr\u00e9s", "m\u00b2"},       {" m\u00e8tre carr\u00e9", "m\u00b2"},
    {" centim\u00e8tres carr\u00e9s", "cm\u00b2"}, {" centim\u00e8tre carr\u00e9", "cm\u00b2"},
    {" m\u00e8tres cubes", "m\u00b3"},             {" m\u00e8tre cube", "m\u00b3"},
    {" centim\u00e8tres cubes", "cm\u00b3"},       {" centim\u00e8tre cube", "cm\u00b3"}};

const UnitRow UNITS[] = {
    {" kilom\u00e8tres", "km"},     {" kilom\u00e8tre", "km"},     {" m\u00e8tres", "m"},
    {" m\u00e8tre", "m"},           {" centim\u00e8tres", "cm"},   {" centim\u00e8tre", "cm"},
    {" millim\u00e8tres", "mm"},    {" millim\u00e8tre", "mm"},    {" microm\u00e8tres", "\u00b5m"},
    {" microm\u00e8tre", "\u00b5m"}, {" kilogrammes", "kg"},        {" kilogramme", "kg"},
    {" grammes", "g"},              {" gramme", "g"},              {" tonnes", "t"},
    {" tonne", "t"},                {" litres", "l"},              {" litre", "l"},
    {" millilitres", "ml"},         {" millilitre", "ml"},         {" heures", "h"},
    {" heure", "h"},                {" minutes", "min"},           {" minute", "min"},
    {" secondes", "s"},             {" seconde", "s"},             {" degr\u00e9s celsius", "\u00b0C"},
    {" degr\u00e9 celsius", "\u00b0C"}, {" degr\u00e9s", "\u00b0"}, {" degr\u00e9", "\u00b0"},
    {" gigaoctets", "Go"},          {" gigaoctet", "Go"},          {" m\u00e9gaoctets", "Mo"},
    {" m\u00e9gaoctet", "Mo"},      {" kilooctets", "Ko"},         {" kilooctet", "Ko"},
    {" kilowatts", "kW"},           {" kilowatt", "kW"},           {" watts", "W"},
    {" watt", "W"},                 {" pourcent", "%"}};

const UnitRow* unit_at_end(std::string_view text, std::span<const UnitRow> table) {
    for (const auto& row : table)
        if (text.ends_with(row.first)) return &row;
    return nullptr;
}

Answer with_unit(std::string_view text, const UnitRow& row, std::string_view sign) {
    const auto amount = parse_amount(trim(text.substr(0, text.size() - row.first.size())));
    if (!amount) return std::nullopt;
    return concat({sign, *amount, " ", row.second});
}

} // namespace

Answer parse_amount(std::string_view words) { return written_amount(words, "virgule"); }

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    for (auto table : {std::span<const UnitRow>(RATE_UNITS), std::span<const UnitRow>(SPEED_UNITS)})
        if (const auto* row = unit_at_end(text, table))
            if (auto answer = with_unit(text, *row, "")) return answer;
    std::string_view rest = text;
    const bool negative = cut_prefix(rest, "moins ");
    const auto* row = unit_at_end(rest, AREA_VOLUME_UNITS);
    if (!row) row = unit_at_end(rest, UNITS);
    if (!row) return std::nullopt;
    return with_unit(rest, *row, negative ? "-" : "");
}

} // namespace textnorm::itn::fr::measure
