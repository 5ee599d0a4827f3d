#include "fst/loader.hpp"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <istream>
#include <string>

#include "fst/grammar_impl.hpp"

namespace textnorm::fst {
namespace {

std::atomic<std::size_t> decompressed{0};

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

std::string gunzip(const unsigned char* data, std::size_t size) {
    constexpr std::size_t chunk = 32768;
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) fail("bundled grammar is valid gzip: cannot start inflating");
    std::string out;
    unsigned char buffer[chunk];
    std::size_t fed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (fed == size) break;
            const std::size_t n = std::min(chunk, size - fed);
            // zlib's input pointer is not const but is only read.
            z.next_in = const_cast<unsigned char*>(data + fed);
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        z.next_out = buffer;
        z.avail_out = chunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
        out.append(reinterpret_cast<char*>(buffer), chunk - z.avail_out);
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) fail("bundled grammar is valid gzip: the member does not inflate to its end");
    return out;
}

struct MemoryBuffer : std::streambuf {
    MemoryBuffer(char* begin, std::size_t size) { setg(begin, begin, begin + size); }
};

} // namespace

GrammarPtr load_builtin_grammar(const unsigned char* data, std::size_t size) {
    prepare_library();
    std::string payload = gunzip(data, size);
    decompressed.fetch_add(1);
    MemoryBuffer buffer(payload.data(), payload.size());
    std::istream in(&buffer);
    std::unique_ptr<::fst::StdVectorFst> fst(::fst::StdVectorFst::Read(in, ::fst::FstReadOptions("<builtin>")));
    if (!fst || fst->Properties(::fst::kError, false)) fail("bundled grammar is valid OpenFST binary");
    auto grammar = std::make_shared<Grammar>();
    grammar->fst = *fst;
    return grammar;
}

std::size_t grammars_decompressed() { return decompressed.load(); }

} // namespace textnorm::fst
