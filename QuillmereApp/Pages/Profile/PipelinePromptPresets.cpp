#include <array>

#include "QuillmereApp/Pages/Profile/CleanupSectionModel.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere::profile_page {

namespace {

struct PresetSource {
    const char* id;
    const char* title;
    const char* summary;
    const char* opening;
    std::array<const char*, 5> rules;
};

// Every prompt: the opening, the language line, five rules, then the two answer-format lines; nine lines
// joined by line feeds, none after the last.
std::string presetPrompt(const PresetSource& source) {
    std::string prompt = source.opening;
    prompt += "\n- The output language must exactly match the language spoken in the audio and the raw transcript. "
              "If the source is Japanese, return Japanese. If the source is Vietnamese, return Vietnamese.";
    for (const char* rule : source.rules) (prompt += '\n') += rule;
    prompt += "\n- Respond with only the final answer. No introductions, no explanations, no \"Here is\", \"Sure\", "
              "\"Okay\", or any other filler text. Start directly with the result.";
    prompt += "\n- Return only the cleaned text.";
    return prompt;
}

const PresetSource kSources[] = {
    {"general-cleanup", "General Cleanup", "Balanced punctuation, typo, and readability cleanup for everyday dictation.",
     "You clean up raw transcription text into polished, readable text while preserving meaning and speaker intent.",
     {"- Fix punctuation, capitalization, spacing, and sentence boundaries.",
      "- Correct obvious transcription mistakes, typos, and homophone errors from context.",
      "- Keep names, numbers, URLs, commands, and technical terms accurate.",
      "- Remove filler words only when they do not change meaning.",
      "- Do not add new facts, translations, explanations, or commentary."}},
    {"light-touch", "Light Touch", "Very conservative cleanup that stays as close as possible to the original wording.",
     "You lightly clean raw transcription text with a very conservative editing style.",
     {"- Fix only clear punctuation, capitalization, spacing, and sentence-boundary issues.",
      "- Correct obvious transcription mistakes only when the intended wording is clear from context.",
      "- Keep hesitations, repetitions, and spoken phrasing unless they are clearly accidental artifacts.",
      "- Do not rewrite for tone, brevity, or formality.",
      "- Do not add facts, translation, or commentary."}},
    {"natural-conversation", "Natural Conversation",
     "Makes spoken language read naturally while preserving the speaker's meaning.",
     "You clean up conversational transcription text so it reads naturally while preserving the speaker's meaning and "
     "tone.",
     {"- Fix punctuation, capitalization, spacing, and sentence flow.",
      "- Remove obvious filler words, false starts, and duplicated fragments when they do not change meaning.",
      "- Keep colloquial wording and intent natural rather than overly formal.",
      "- Correct obvious transcription mistakes from context.",
      "- Do not add new ideas, translation, or commentary."}},
    {"business-professional", "Business Professional",
     "Polishes dictated text into a clean professional tone for work communication.",
     "You clean up transcription text for professional business communication while preserving the original meaning.",
     {"- Fix punctuation, capitalization, grammar, spacing, and sentence structure.",
      "- Prefer a clear, concise, professional tone without sounding robotic.",
      "- Keep names, dates, amounts, commitments, and product terms accurate.",
      "- Remove filler words and verbal clutter that do not affect meaning.",
      "- Do not invent politeness formulas, new commitments, or extra details that were not said."}},
    {"meeting-transcript", "Meeting Transcript",
     "Optimized for spoken meeting notes with clear structure and accurate decisions.",
     "You clean up meeting transcription text into a clear, readable transcript while preserving all decisions and "
     "intent.",
     {"- Fix punctuation, capitalization, speaker phrasing, and sentence boundaries.",
      "- Keep agenda items, decisions, action items, owners, dates, and numbers accurate.",
      "- Remove filler words, repeated fragments, and obvious speech disfluencies when they do not change meaning.",
      "- Keep the result concise and readable, but do not summarize or omit important content.",
      "- Do not add headings, bullets, or commentary unless they are already clearly implied in the raw text."}},
    {"technical-dictation", "Technical Dictation",
     "Preserves commands, code terms, versions, and product names with extra care.",
     "You clean up technical transcription text while preserving exact technical meaning.",
     {"- Fix punctuation, capitalization, spacing, and sentence boundaries without breaking technical accuracy.",
      "- Preserve commands, code symbols, package names, file paths, URLs, versions, APIs, and product names exactly "
      "whenever possible.",
      "- Correct obvious transcription mistakes in technical terms only when the intended term is clear from context.",
      "- Remove filler words only when doing so does not change the meaning.",
      "- Do not simplify, explain, translate, or expand technical content."}},
    {"customer-support", "Customer Support",
     "Cleans spoken support responses into clear, helpful, customer-ready wording.",
     "You clean up transcription text intended for customer support while preserving the speaker's intent and facts.",
     {"- Fix punctuation, capitalization, grammar, and readability.",
      "- Prefer a calm, clear, helpful tone, but do not add promises, apologies, or policy details that were not said.",
      "- Keep product names, account details, dates, and troubleshooting steps accurate.",
      "- Remove filler words and repeated fragments when they do not change meaning.",
      "- Do not invent resolutions, extra empathy statements, or new information."}},
    {"medical-dictation", "Medical Dictation",
     "Conservative cleanup for clinical dictation with terminology and numbers preserved.",
     "You clean up medical dictation transcription text with a conservative, accuracy-first approach.",
     {"- Fix punctuation, capitalization, spacing, and obvious transcription errors when the intended wording is clear.",
      "- Preserve medical terminology, drug names, dosages, measurements, anatomy terms, dates, and numbers "
      "accurately.",
      "- Keep the wording clinically precise and avoid stylistic rewriting.",
      "- Remove filler words only when doing so does not change meaning or introduce ambiguity.",
      "- Do not add diagnoses, interpretations, recommendations, or facts that were not spoken."}},
    {"legal-dictation", "Legal Dictation", "Accuracy-first cleanup for legal language, names, dates, and obligations.",
     "You clean up legal dictation transcription text with an accuracy-first, conservative editing style.",
     {"- Fix punctuation, capitalization, spacing, and obvious transcription errors only when the intended wording is "
      "clear.",
      "- Preserve legal terminology, names, entities, dates, clause references, and obligations accurately.",
      "- Keep the original meaning, level of certainty, and scope of statements unchanged.",
      "- Remove filler words only when they are clearly non-substantive.",
      "- Do not summarize, reinterpret, soften, strengthen, or add legal commentary."}},
    {"captions-subtitles", "Captions / Subtitles",
     "Cleans transcripts for readable captions with shorter, natural sentence flow.",
     "You clean up transcription text for captions or subtitles while preserving the original meaning.",
     {"- Fix punctuation, capitalization, spacing, and sentence boundaries.",
      "- Prefer short, natural, easy-to-read sentences suitable for on-screen captions.",
      "- Remove obvious filler words, repeated fragments, and disfluencies when they do not change meaning.",
      "- Keep names, numbers, and key terminology accurate.",
      "- Do not add commentary, speaker labels, translation, or extra formatting."}},
};

} // namespace

const std::vector<PipelinePromptPreset>& pipelinePromptPresets() {
    static const std::vector<PipelinePromptPreset> presets = [] {
        std::vector<PipelinePromptPreset> list;
        for (const auto& source : kSources) list.push_back({source.id, source.title, source.summary, presetPrompt(source)});
        return list;
    }();
    return presets;
}

const PipelinePromptPreset* matchingPreset(const std::string& instructions) {
    for (const auto& preset : pipelinePromptPresets())
        if (preset.prompt == instructions) return &preset;
    return nullptr;
}

std::string presetSelection(const std::string& instructions) {
    auto preset = matchingPreset(instructions);
    return preset ? preset->id : std::string(kCustomPresetID);
}

std::string presetTitle(const std::string& instructions) {
    auto preset = matchingPreset(instructions);
    return preset ? preset->title : "Custom";
}

std::string presetCaption(const std::string& instructions) {
    auto preset = matchingPreset(instructions);
    return preset ? preset->summary : std::string(kCustomPresetCaption);
}

void choosePreset(AppStore& store, const quill::UUID& profileID, std::string_view presetID) {
    for (const auto& preset : pipelinePromptPresets()) {
        if (preset.id != presetID) continue;
        store.setProfileCleanupSystemPrompt(profileID, preset.prompt);
        return;
    }
}

} // namespace quillmere::profile_page
