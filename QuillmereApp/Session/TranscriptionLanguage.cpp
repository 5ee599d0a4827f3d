#include "QuillmereApp/Session/TranscriptionLanguage.hpp"

#include "Platform/Text/TextFolding.hpp"

#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quillmere {
namespace {

const std::unordered_map<std::string, std::string>& codeTable() {
    static const std::unordered_map<std::string, std::string> table = {
        {"af", "Afrikaans"}, {"am", "Amharic"}, {"ar", "Arabic"}, {"as", "Assamese"}, {"auto", "Auto"},
        {"az", "Azerbaijani"}, {"ba", "Bashkir"}, {"be", "Belarusian"}, {"bg", "Bulgarian"}, {"bn", "Bengali"},
        {"bo", "Tibetan"}, {"br", "Breton"}, {"bs", "Bosnian"}, {"ca", "Catalan"}, {"cs", "Czech"},
        {"cy", "Welsh"}, {"da", "Danish"}, {"de", "German"}, {"el", "Greek"}, {"en", "English"},
        {"es", "Spanish"}, {"et", "Estonian"}, {"eu", "Basque"}, {"fa", "Persian"}, {"fi", "Finnish"},
        {"fil", "Filipino"}, {"fo", "Faroese"}, {"fr", "French"}, {"gl", "Galician"}, {"gu", "Gujarati"},
        {"ha", "Hausa"}, {"haw", "Hawaiian"}, {"he", "Hebrew"}, {"hi", "Hindi"}, {"hr", "Croatian"},
        {"ht", "Haitian Creole"}, {"hu", "Hungarian"}, {"hy", "Armenian"}, {"id", "Indonesian"},
        {"is", "Icelandic"}, {"it", "Italian"}, {"ja", "Japanese"}, {"jw", "Javanese"}, {"ka", "Georgian"},
        {"kk", "Kazakh"}, {"km", "Khmer"}, {"kn", "Kannada"}, {"ko", "Korean"}, {"la", "Latin"},
        {"lb", "Luxembourgish"}, {"ln", "Lingala"}, {"lo", "Lao"}, {"lt", "Lithuanian"}, {"lv", "Latvian"},
        {"mg", "Malagasy"}, {"mi", "Maori"}, {"mk", "Macedonian"}, {"ml", "Malayalam"}, {"mn", "Mongolian"},
        {"mr", "Marathi"}, {"ms", "Malay"}, {"mt", "Maltese"}, {"my", "Myanmar"}, {"ne", "Nepali"},
        {"nl", "Dutch"}, {"nn", "Nynorsk"}, {"no", "Norwegian"}, {"oc", "Occitan"}, {"pa", "Punjabi"},
        {"pl", "Polish"}, {"ps", "Pashto"}, {"pt", "Portuguese"}, {"ro", "Romanian"}, {"ru", "Russian"},
        {"sa", "Sanskrit"}, {"sd", "Sindhi"}, {"si", "Sinhala"}, {"sk", "Slovak"}, {"sl", "Slovenian"},
        {"sn", "Shona"}, {"so", "Somali"}, {"sq", "Albanian"}, {"sr", "Serbian"}, {"su", "Sundanese"},
        {"sv", "Swedish"}, {"sw", "Swahili"}, {"ta", "Tamil"}, {"te", "Telugu"}, {"tg", "Tajik"},
        {"th", "Thai"}, {"tk", "Turkmen"}, {"tl", "Tagalog"}, {"tr", "Turkish"}, {"tt", "Tatar"},
        {"uk", "Ukrainian"}, {"ur", "Urdu"}, {"uz", "Uzbek"}, {"vi", "Vietnamese"}, {"yi", "Yiddish"},
        {"yo", "Yoruba"}, {"yue", "Cantonese"}, {"zh", "Chinese"},
    };
    return table;
}

} // namespace

TranscriptionLanguage::TranscriptionLanguage(std::string_view text)
    : rawValue_(quill::lowercasedInCurrentLocale(quill::trimmingWhitespaceAndNewlines(text))) {}

std::string TranscriptionLanguage::displayName() const {
    if (rawValue_ == "auto") return "Auto";
    const auto& table = codeTable();
    if (auto it = table.find(rawValue_); it != table.end()) return it->second;
    icu::UnicodeString upper = icu::UnicodeString::fromUTF8(rawValue_);
    upper.toUpper(icu::Locale::getDefault());
    std::string out;
    upper.toUTF8String(out);
    return out;
}

} // namespace quillmere
