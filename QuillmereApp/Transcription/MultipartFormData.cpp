#include "QuillmereApp/Transcription/MultipartFormData.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace quillmere {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error ? error : EIO, std::generic_category()));
}

} // namespace

std::string escapeMultipartHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r':
        case '\n': break;
        default: out += c;
        }
    }
    return out;
}

void makeMultipartBody(const FormFields& fields, const MultipartFormDataFile& file,
                       const std::filesystem::path& destination, std::string_view boundary) {
    File out(std::fopen(destination.c_str(), "wb"));
    if (!out) fail("cannot create the request body", destination, errno);
    auto write = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
            int error = errno;
            out.reset();
            fail("cannot write the request body", destination, error);
        }
    };
    const std::string delimiter = "--" + std::string(boundary) + "\r\n";
    for (const auto& [name, value] : fields) {
        write(delimiter);
        write("Content-Disposition: form-data; name=\"" + escapeMultipartHeaderValue(name) + "\"\r\n");
        write("\r\n");
        write(value);
        write("\r\n");
    }
    write(delimiter);
    write("Content-Disposition: form-data; name=\"" + escapeMultipartHeaderValue(file.fieldName) + "\"; filename=\"" +
          escapeMultipartHeaderValue(file.fileName) + "\"\r\n");
    write("Content-Type: " + file.mimeType + "\r\n");
    write("\r\n");

    File audio(std::fopen(file.fileURL.c_str(), "rb"));
    if (!audio) {
        int error = errno;
        out.reset();
        fail("cannot read the audio file", file.fileURL, error);
    }
    std::array<char, 65536> buffer;
    for (;;) {
        size_t count = std::fread(buffer.data(), 1, buffer.size(), audio.get());
        if (count == 0) {
            if (std::ferror(audio.get())) {
                int error = errno;
                out.reset();
                fail("cannot read the audio file", file.fileURL, error);
            }
            break;
        }
        write(std::string_view(buffer.data(), count));
    }
    write("\r\n--" + std::string(boundary) + "--\r\n");
    if (std::fflush(out.get()) != 0) {
        int error = errno;
        out.reset();
        fail("cannot write the request body", destination, error);
    }
}

std::string audioMimeType(const std::filesystem::path& audioFile) {
    std::string extension = audioFile.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "mp3" || extension == "mpga" || extension == "mpeg") return "audio/mpeg";
    if (extension == "mp4" || extension == "m4a") return "audio/mp4";
    if (extension == "webm") return "audio/webm";
    if (extension == "wav" || extension == "wave") return "audio/wav";
    return "application/octet-stream";
}

} // namespace quillmere
