#include "PocketFixtures.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace brooksound::pocket_test {

Bytes safetensors(const std::string& header, const Bytes& data) {
    Bytes out(8);
    uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(n >> (8 * i));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes floatBytes(const std::vector<float>& values) {
    Bytes out(values.size() * 4);
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

Bytes int64Bytes(int64_t value) {
    Bytes out(8);
    std::memcpy(out.data(), &value, 8);
    return out;
}

void writeFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

Bytes voiceFile(int layers, int64_t positions, std::optional<int64_t> offset) {
    std::string header = "{";
    Bytes data;
    for (int i = 0; i < layers; ++i) {
        std::vector<float> cache(size_t(positions * 2048));
        for (size_t k = 0; k < cache.size(); ++k) cache[k] = float(i * 1000 + int(k % 1000));
        size_t begin = data.size();
        Bytes c = floatBytes(cache);
        data.insert(data.end(), c.begin(), c.end());
        std::string layer = "transformer.layers." + std::to_string(i);
        header += (i ? "," : "") + std::string("\"") + layer + ".self_attn/cache\":{\"dtype\":\"F32\",\"shape\":[2,1," +
                  std::to_string(positions) + ",16,64],\"data_offsets\":[" + std::to_string(begin) + "," +
                  std::to_string(data.size()) + "]}";
        begin = data.size();
        Bytes o = int64Bytes(offset ? *offset : 100 + i);
        data.insert(data.end(), o.begin(), o.end());
        header += ",\"" + layer + ".self_attn/offset\":{\"dtype\":\"I64\",\"shape\":[1],\"data_offsets\":[" +
                  std::to_string(begin) + "," + std::to_string(data.size()) + "]}";
    }
    header += ",\"__metadata__\":{\"format\":\"pt\"}}";
    return safetensors(header, data);
}

namespace {
struct Proto {
    Bytes bytes;
    void varint(uint64_t v) {
        while (v >= 0x80) {
            bytes.push_back(uint8_t(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(uint8_t(v));
    }
    void field(unsigned number, unsigned wire) { varint(number << 3 | wire); }
    void blob(unsigned number, const Bytes& payload) {
        field(number, 2);
        varint(payload.size());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    void float32(unsigned number, float v) {
        field(number, 5);
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
};

Bytes piece(const std::string& text, float score, int type) {
    Proto p;
    p.blob(1, Bytes(text.begin(), text.end()));
    p.float32(2, score);
    p.field(3, 0);
    p.varint(uint64_t(type));
    return p.bytes;
}
}  // namespace

Bytes sentencePieceModel(const std::vector<std::string>& pieces) {
    Proto m;
    m.blob(1, piece("<unk>", 0, 2));
    for (const auto& text : pieces) m.blob(1, piece(text, -1, 1));
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        m.blob(1, piece(name, 0, 6));
    }
    return m.bytes;
}

}  // namespace brooksound::pocket_test

namespace brooksound::pocket_test {
Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace brooksound::pocket_test
