// Time of the dictionary and find-and-replace steps on a long transcript with many rules, against one
// plain ICU case-folding pass over the same text measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Pipeline/DictionaryPipelineStep.hpp"
#include "QuillmereApp/Pipeline/FindReplacePipelineStep.hpp"

using namespace quillmere;

namespace {

const std::vector<std::string> kWords{
    "the", "meeting", "starts", "at", "3", "pm", "and", "we", "gonna", "review", "teh", "roadmap", "with", "Zoë",
    "from", "München", "um", "so", "basically", "deploy", "kubernetes", "cluster", "résumé", "naïve", "東京", "email",
    "Quillmere", "dictation", "okay", "tomorrow", "Friday", "schedule", "uh", "budget", "café", "numbers", "42"};

std::string transcript(std::size_t words) {
    std::mt19937 random(7);
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        if (i) text += (i % 17 == 0) ? ". " : " ";
        text += kWords[random() % kWords.size()];
    }
    return text + ".";
}

std::vector<DictionaryRule> dictionaryRules() {
    std::vector<DictionaryRule> rules;
    const std::vector<std::pair<std::string, std::string>> hits{
        {"teh", "the"}, {"kubernetes", "Kubernetes"}, {"quillmere", "Quillmere"}, {"munchen", "Munich"},
        {"resume", "résumé"}, {"e-mail", "email"}, {"zoe", "Zoë"}, {"cafe", "café"}, {"FRIDAY", "Friday"},
        {"okay", "OK"}};
    for (const auto& [from, to] : hits) rules.push_back({quill::UUID(), from, to, false});
    for (int i = 0; rules.size() < 200; ++i)
        rules.push_back({quill::UUID(), "term" + std::to_string(i) + "x", "Term " + std::to_string(i), i % 3 == 0});
    return rules;
}

std::vector<FindReplaceRule> findReplaceRules() {
    const std::vector<std::pair<std::string, std::string>> patterns{
        {R"((\d+) pm\b)", "$1 PM"}, {R"(\bgonna\b)", "going to"}, {R"(\b(um|uh)\b ?)", ""}, {R"(\s{2,})", " "},
        {R"(\bbasically\b ?)", ""}, {R"(\b(\d+) am\b)", "$1 AM"}, {R"(\bokay\b)", "OK"}, {R"(\.\s*\.)", "."},
        {R"(\bcolour\b)", "color"}, {R"(\be-?mail\b)", "email"}, {R"(\bwanna\b)", "want to"},
        {R"(\bkinda\b)", "kind of"}, {R"(\bi\b)", "I"}, {R"(\bdont\b)", "don't"}, {R"(\bcant\b)", "can't"},
        {R"(\bim\b)", "I'm"}, {R"(\s+([,.]))", "$1"}, {R"(\b(\d+) percent\b)", "$1%"}, {R"(\bteh\b)", "the"},
        {R"(\bQuill mere\b)", "Quillmere"}};
    std::vector<FindReplaceRule> rules;
    for (const auto& [find, with] : patterns) rules.push_back({quill::UUID(), find, with, true});
    return rules;
}

double medianMilliseconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main() {
    const std::string text = transcript(2000);
    PipelineProfile profile;
    profile.dictionaryRules = dictionaryRules();
    profile.findReplaceRules = findReplaceRules();
    FindReplacePipelineStep findReplace;
    const int runs = 101;

    std::size_t sink = 0;
    const double dictionaryMs = medianMilliseconds(runs, [&] {
        sink += DictionaryPipelineStep::applyRules(text, profile.dictionaryRules).size();
    });
    const std::string afterDictionary = DictionaryPipelineStep::applyRules(text, profile.dictionaryRules);
    const double findReplaceMs = medianMilliseconds(runs, [&] {
        sink += quill::runBlocking([&] { return findReplace.apply(afterDictionary, profile, PipelineContext{}); }).size();
    });
    const double rulesMs = medianMilliseconds(runs, [&] {
        std::string out = DictionaryPipelineStep::applyRules(text, profile.dictionaryRules);
        sink += quill::runBlocking([&] { return findReplace.apply(out, profile, PipelineContext{}); }).size();
    });
    const double foldMs = medianMilliseconds(runs, [&] {
        icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
        unicode.foldCase();
        std::string out;
        unicode.toUTF8String(out);
        sink += out.size();
    });

    std::printf("words=2000\ndictionary_rules=%zu\npatterns=%zu\ntext_bytes=%zu\n", profile.dictionaryRules.size(),
                profile.findReplaceRules.size(), text.size());
    std::printf("dictionary_ms=%.3f\nfind_replace_ms=%.3f\nrules_ms=%.3f\nfold_ms=%.3f\nrules_vs_fold=%.2f\n",
                dictionaryMs, findReplaceMs, rulesMs, foldMs, rulesMs / foldMs);
    std::printf("checksum=%zu\n", sink % 1000);
    return 0;
}
