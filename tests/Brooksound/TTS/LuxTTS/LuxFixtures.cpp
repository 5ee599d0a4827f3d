#include "LuxFixtures.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

#include <zlib.h>

namespace lux_testing {

void writeRawDeflate(const std::filesystem::path& path, const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::vector<unsigned char> out(deflateBound(&stream, uLong(bytes.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

nlohmann::json emptyRules() {
    return {{"phrases", nlohmann::json::object()},
            {"homographs", nlohmann::json::object()},
            {"flag_sets", nlohmann::json::object()},
            {"letters", nlohmann::json::object()}};
}

brooksound::LuxTtsG2p loadG2p(const std::filesystem::path& folder, const std::string& lexiconText,
                              const nlohmann::json& rules) {
    writeRawDeflate(folder / "lexicon.tsv.zz", lexiconText);
    writeText(folder / "rules.json", rules.dump());
    return brooksound::LuxTtsG2p::load(folder / "lexicon.tsv.zz", folder / "rules.json");
}

} // namespace lux_testing
