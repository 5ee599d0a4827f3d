#pragma once
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Turns the CMU Pronouncing Dictionary ("WORD  PH1 PH2 ...", ARPAbet with stress digits 0/1/2, alternates
// as "WORD(1)") into the two LuxTTS phonemizer resources: a raw-DEFLATE lexicon of "word<TAB>ipa" rows and
// the rule JSON (letter names only; no phrases, homographs or word sets).
namespace luxtts_lexicon {

// IPA for one pronunciation; the stress marks go directly before the stressed vowel. Absent for an
// unknown phone.
std::optional<std::string> arpabetToIpa(std::string_view phones);

struct Converted {
    std::string lexiconText;                     // one "key\tmid\n" row per word, in dictionary order
    std::map<std::string, std::string> letters;  // letter to the IPA of its name
    std::size_t skipped = 0;                     // entries not made of letters and apostrophes
};
Converted convert(std::istream& dictionary);

// Writes luxtts_en_us_lexicon.tsv.zz and luxtts_en_us_g2p_aux.json into the folder.
void writeResources(const Converted& converted, const std::filesystem::path& folder);

} // namespace luxtts_lexicon
