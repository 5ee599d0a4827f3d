// luxtts_lexicon <dict.txt> <output folder>: writes the LuxTTS phonemizer resources.
#include <fstream>
#include <iostream>

#include "LexiconConverter.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: luxtts_lexicon <dict.txt> <output folder>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "luxtts_lexicon: cannot read " << argv[1] << "\n";
        return 1;
    }
    try {
        const auto converted = luxtts_lexicon::convert(in);
        luxtts_lexicon::writeResources(converted, argv[2]);
        std::cout << "luxtts_lexicon: " << converted.lexiconText.size() << " bytes of rows, "
                  << converted.letters.size() << " letters, " << converted.skipped << " entries skipped\n";
    } catch (const std::exception& e) {
        std::cerr << "luxtts_lexicon: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
