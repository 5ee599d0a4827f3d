#include "Brooksound/TTS/TextFrontEnd/SSMLTagParser.hpp"

#include <algorithm>

#include "Brooksound/TTS/Shared/TtsText.hpp"

namespace brooksound {

using tts::TtsRegex;

namespace {

const TtsRegex::Options caseless{.caseInsensitive = true, .multiline = false};

const TtsRegex& phonemePattern() {
    static const TtsRegex p("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", caseless);
    return p;
}
const TtsRegex& subPattern() {
    static const TtsRegex p("<sub\\s+([^>]+)>([^<]*)</sub>", caseless);
    return p;
}
const TtsRegex& sayAsPattern() {
    static const TtsRegex p("<say-as\\s+([^>]+)>([^<]*)</say-as>", caseless);
    return p;
}

std::optional<std::string> attribute(const std::string& attributes, const std::string& name) {
    const TtsRegex pattern("\\b" + name + "\\s*=\\s*[\"']([^\"']*)[\"']", caseless);
    auto m = pattern.firstMatch(attributes);
    if (!m) return std::nullopt;
    return m->group(attributes, 1);
}

} // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(const std::string& text) {
    std::vector<SSMLParsedTag> tags;
    for (const auto& m : phonemePattern().matches(text)) {
        const std::string attributes = m.group(text, 1);
        auto ph = attribute(attributes, "ph");
        if (!ph) continue;
        SSMLParsedTag::Phoneme phoneme{attribute(attributes, "alphabet").value_or("ipa"), *ph, m.group(text, 2)};
        tags.push_back({phoneme, m.start(), m.end()});
    }
    for (const auto& m : subPattern().matches(text)) {
        const std::string attributes = m.group(text, 1);
        auto alias = attribute(attributes, "alias");
        if (!alias) continue;
        tags.push_back({SSMLParsedTag::Sub{*alias, m.group(text, 2)}, m.start(), m.end()});
    }
    for (const auto& m : sayAsPattern().matches(text)) {
        const std::string attributes = m.group(text, 1);
        auto interpretAs = attribute(attributes, "interpret-as");
        if (!interpretAs) continue;
        tags.push_back({SSMLParsedTag::SayAs{*interpretAs, attribute(attributes, "format"), m.group(text, 2)}, m.start(),
                        m.end()});
    }
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.start > b.start; });
    return tags;
}

} // namespace brooksound
