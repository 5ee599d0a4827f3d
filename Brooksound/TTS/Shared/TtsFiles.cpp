#include "Brooksound/TTS/Shared/TtsFiles.hpp"

#include <unistd.h>

#include <fstream>
#include <random>

namespace brooksound {

namespace fs = std::filesystem;

void writeFileAtomically(const void* data, std::size_t size, const fs::path& destination) {
    const fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + ".tmp-" +
                                                            std::to_string(::getpid()) + "-" +
                                                            std::to_string(std::random_device{}()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) out.write(static_cast<const char*>(data), std::streamsize(size));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            throw fs::filesystem_error("Could not write", destination, std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code ec;
    fs::rename(temporary, destination, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw fs::filesystem_error("Could not write", destination, ec);
    }
}

void writeFileAtomically(const std::string& bytes, const fs::path& destination) {
    writeFileAtomically(bytes.data(), bytes.size(), destination);
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace brooksound
