// Addresses, telephone numbers and abbreviations: spans read as they are written.
#include <map>

#include "lib/lazy.hpp"
#include "lib/text.hpp"
#include "tn/common/readers.hpp"
#include "tn/es/numbers.hpp"
#include "tn/es/tables.hpp"

namespace textnorm::tn::es {

namespace electronic {
Answer parse(std::string_view span) { return common::electronic(span, ADDRESS_WORDS); }
} // namespace electronic

namespace telephone {
Answer parse(std::string_view span) { return common::telephone(span, ADDRESS_WORDS); }
} // namespace telephone

namespace whitelist {

const Lazy<std::map<std::string_view, std::string_view>> WHITELIST([] {
    return std::map<std::string_view, std::string_view>{
        {"Dr.", "doctor"},      {"Dr", "doctor"},        {"Dra.", "doctora"},     {"Dra", "doctora"},
        {"Sr.", "senor"},       {"Sr", "senor"},         {"Sra.", "senora"},      {"Sra", "senora"},
        {"Srta.", "senorita"},  {"Srta", "senorita"},    {"Prof.", "profesor"},   {"Prof", "profesor"},
        {"Profa.", "profesora"}, {"Profa", "profesora"}, {"Ud.", "usted"},        {"Ud", "usted"},
        {"Uds.", "ustedes"},    {"Uds", "ustedes"},      {"etc.", "etcetera"},    {"p.ej.", "por ejemplo"},
        {"Av.", "avenida"},     {"Av", "avenida"},       {"Blvd.", "bulevar"},    {"Blvd", "bulevar"},
        {"Col.", "colonia"},    {"Col", "colonia"},      {"Dept.", "departamento"}, {"Dept", "departamento"},
        {"No.", "numero"},      {"No", "numero"},        {"Cia.", "compania"},    {"Cia", "compania"},
        {"Ltda.", "limitada"},  {"Ltda", "limitada"},    {"S.A.", "sociedad anonima"}, {"Gral.", "general"},
        {"Gral", "general"},    {"Ing.", "ingeniero"},   {"Ing", "ingeniero"},    {"Lic.", "licenciado"},
        {"Lic", "licenciado"},  {"Arq.", "arquitecto"},  {"Arq", "arquitecto"}};
});

Answer parse(std::string_view span) { return common::lookup(*WHITELIST, span); }

} // namespace whitelist
} // namespace textnorm::tn::es
