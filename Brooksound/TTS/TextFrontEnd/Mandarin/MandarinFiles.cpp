#include "Brooksound/TTS/TextFrontEnd/Mandarin/MandarinFiles.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace brooksound::mandarin {

std::string readFileBytes(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        throw std::filesystem::filesystem_error("cannot read a folder as a file", file,
                                                std::make_error_code(std::errc::is_a_directory));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("cannot read", file,
                                                std::error_code(errno ? errno : ENOENT, std::generic_category()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::filesystem::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    return bytes;
}

} // namespace brooksound::mandarin
