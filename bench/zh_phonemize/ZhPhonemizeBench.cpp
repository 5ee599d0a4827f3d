// Phonemizes a 1,000-character and a 100,000-character Mandarin text with the same tables and prints the
// per-character times and their ratio (zh_phonemize_linear); a front end linear in the text length gives ~1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinG2P.hpp"
#include "Platform/Concurrency/PoolEnd.hpp"
#include "Platform/Concurrency/Task.hpp"

using namespace brooksound;

namespace {

const std::vector<std::pair<const char*, std::vector<std::string>>> characterReadings{
    {"我", {"wǒ"}},   {"你", {"nǐ"}},  {"他", {"tā"}},   {"们", {"men"}},  {"是", {"shì"}},  {"不", {"bù"}},
    {"一", {"yī"}},   {"个", {"gè"}},  {"好", {"hǎo", "hào"}}, {"中", {"zhōng", "zhòng"}}, {"国", {"guó"}},
    {"人", {"rén"}},  {"大", {"dà"}},  {"学", {"xué"}},  {"生", {"shēng"}}, {"的", {"de", "dí"}}, {"了", {"le", "liǎo"}},
    {"在", {"zài"}},  {"有", {"yǒu"}}, {"说", {"shuō"}}, {"话", {"huà"}},  {"天", {"tiān"}},  {"长", {"zhǎng", "cháng"}},
    {"行", {"xíng", "háng"}}, {"银", {"yín"}}, {"很", {"hěn"}}, {"花", {"huā"}}, {"儿", {"ér"}}, {"三", {"sān"}},
    {"年", {"nián"}}, {"月", {"yuè"}}, {"日", {"rì"}},   {"点", {"diǎn"}}, {"分", {"fēn"}},
};
const std::vector<std::pair<const char*, std::vector<std::string>>> phraseReadings{
    {"你好", {"nǐ", "hǎo"}}, {"中国", {"zhōng", "guó"}}, {"学生", {"xué", "shēng"}}, {"银行", {"yín", "háng"}},
    {"中国人", {"zhōng", "guó", "rén"}}, {"说话", {"shuō", "huà"}}, {"大学生", {"dà", "xué", "shēng"}},
};

MandarinG2P frontEnd() {
    MandarinPinyinDict::Singles singles;
    for (const auto& [c, r] : characterReadings) singles[std::uint32_t(tts::firstScalar(c))] = r;
    MandarinPinyinDict::Phrases phrases;
    for (const auto& [p, r] : phraseReadings) phrases[p] = r;
    std::mt19937 random(17);
    std::uniform_real_distribution<double> score(-12.0, -0.5);
    std::unordered_map<std::string, MandarinJiebaHmmTables::Vector> emit;
    for (const auto& [c, r] : characterReadings) emit[c] = {score(random), score(random), score(random), score(random)};
    using V = MandarinJiebaHmmTables::Vector;
    MandarinJiebaHmmTables tables(V{-0.26, -3.14e38, -3.14e38, -1.46},
                                  {V{-3.14e38, -0.92, -0.51, -3.14e38}, V{-3.14e38, -1.26, -0.33, -3.14e38},
                                   V{-0.59, -3.14e38, -3.14e38, -0.81}, V{-0.72, -3.14e38, -3.14e38, -0.67}},
                                  std::move(emit));
    return MandarinG2P(MandarinPinyinDict(std::move(phrases), std::move(singles)), MandarinJiebaHmm{std::move(tables)},
                       nullptr);
}

// Sentences of characters, numbers and punctuation, `count` characters long.
std::string text(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> pieces{"，", "。", "！", "2024年3月5日", "50%", "OK", "《", "」"};
    std::string out;
    size_t made = 0;
    while (made < count) {
        if (random() % 12 == 0) {
            const std::string& p = pieces[random() % pieces.size()];
            out += p;
            made += tts::characters(p).size();
        } else {
            out += characterReadings[random() % characterReadings.size()].first;
            ++made;
        }
    }
    return out;
}

double secondsPerCharacter(const MandarinG2P& g2p, const std::string& input, int repeats) {
    const double characters = double(tts::characters(input).size());
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const std::string out = quill::runBlocking([&]() { return g2p.phonemize(input); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (out.empty()) std::printf("error=empty output\n");
        best = std::min(best, seconds / characters);
    }
    return best;
}

} // namespace

int main() {
    const MandarinG2P g2p = frontEnd();
    const std::string shortText = text(1'000, 1);
    const std::string longText = text(100'000, 2);
    secondsPerCharacter(g2p, shortText, 3);  // warm the tables
    const double shortPerChar = secondsPerCharacter(g2p, shortText, 50);
    const double longPerChar = secondsPerCharacter(g2p, longText, 6);
    std::printf("zh_short_chars=%zu\n", tts::characters(shortText).size());
    std::printf("zh_long_chars=%zu\n", tts::characters(longText).size());
    std::printf("zh_short_us_per_char=%.3f\n", shortPerChar * 1e6);
    std::printf("zh_long_us_per_char=%.3f\n", longPerChar * 1e6);
    std::printf("zh_phonemize_linear=%.3f\n", longPerChar / shortPerChar);
    quill::endCooperativePool();
    return 0;
}
