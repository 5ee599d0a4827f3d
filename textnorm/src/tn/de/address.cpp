// Addresses, telephone numbers and abbreviations: spans read as they are written.
#include <map>

#include "lib/lazy.hpp"
#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/de/numbers.hpp"
#include "tn/de/tables.hpp"

namespace textnorm::tn::de {

namespace electronic {
Answer parse(std::string_view span) { return common::electronic(span, ADDRESS_WORDS); }
} // namespace electronic

namespace telephone {
Answer parse(std::string_view span) { return common::telephone(span, ADDRESS_WORDS); }
} // namespace telephone

namespace whitelist {

const Lazy<std::map<std::string_view, std::string_view>> WHITELIST([] {
    return std::map<std::string_view, std::string_view>{
        {"Dr.", "doktor"},        {"Dr", "doktor"},         {"Hr.", "herr"},          {"Hr", "herr"},
        {"Fr.", "frau"},          {"Fr", "frau"},           {"Prof.", "professor"},   {"Prof", "professor"},
        {"St.", "sankt"},         {"St", "sankt"},          {"Jr.", "junior"},        {"Sr.", "senior"},
        {"z.B.", "zum beispiel"}, {"d.h.", "das heisst"},   {"usw.", "und so weiter"}, {"etc.", "et cetera"},
        {"bzw.", "beziehungsweise"}, {"evtl.", "eventuell"}, {"ca.", "circa"},         {"Nr.", "nummer"},
        {"Str.", "strasse"},      {"GmbH", "gesellschaft mit beschraenkter haftung"},
        {"AG", "aktiengesellschaft"}, {"Abt.", "abteilung"}, {"Tel.", "telefon"}};
});

Answer parse(std::string_view span) { return common::lookup(*WHITELIST, span); }

} // namespace whitelist
} // namespace textnorm::tn::de
