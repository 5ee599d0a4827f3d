#include "Platform/LLM/SafeTensors.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Platform/LLM/LLMError.hpp"

namespace quill::llm {
namespace fs = std::filesystem;

std::size_t dtypeSize(DType type) {
    switch (type) {
    case DType::U32: case DType::F32: return 4;
    case DType::BF16: case DType::F16: return 2;
    default: return 0;
    }
}

const char* dtypeName(DType type) {
    switch (type) {
    case DType::U32: return "U32";
    case DType::BF16: return "BF16";
    case DType::F16: return "F16";
    case DType::F32: return "F32";
    default: return "other";
    }
}

std::int64_t TensorView::elements() const {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

MappedFile::MappedFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw LLMError("Cannot open weight file " + path.filename().string());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw LLMError("Cannot read weight file " + path.filename().string());
    }
    size_ = std::size_t(st.st_size);
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            throw LLMError("Cannot map weight file " + path.filename().string());
        }
        data_ = static_cast<const std::byte*>(p);
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
}

namespace {

std::pair<DType, std::size_t> parseDType(const std::string& text) {
    static const std::map<std::string, std::pair<DType, std::size_t>> table{
        {"U32", {DType::U32, 4}}, {"BF16", {DType::BF16, 2}}, {"F16", {DType::F16, 2}}, {"F32", {DType::F32, 4}},
        {"BOOL", {DType::other, 1}}, {"U8", {DType::other, 1}}, {"I8", {DType::other, 1}},
        {"F8_E4M3", {DType::other, 1}}, {"F8_E5M2", {DType::other, 1}}, {"I16", {DType::other, 2}},
        {"U16", {DType::other, 2}}, {"I32", {DType::other, 4}}, {"I64", {DType::other, 8}},
        {"U64", {DType::other, 8}}, {"F64", {DType::other, 8}}};
    auto it = table.find(text);
    if (it == table.end()) throw LLMError("Unknown tensor data type " + text);
    return it->second;
}

} // namespace

void WeightStore::addFile(const fs::path& path) {
    auto file = std::make_unique<MappedFile>(path);
    const std::string label = path.filename().string();
    if (file->size() < 8) throw LLMError("Weight file " + label + " is truncated");
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, file->data(), 8);
    if (headerLength > file->size() - 8 || headerLength > (std::uint64_t(100) << 20))
        throw LLMError("Weight file " + label + " is truncated: its header runs past the end");
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(file->data()) + 8, headerLength));
    } catch (const std::exception&) {
        throw LLMError("Weight file " + label + " has an unreadable header");
    }
    if (!header.is_object()) throw LLMError("Weight file " + label + " has an unreadable header");
    const std::byte* base = file->data() + 8 + headerLength;
    const std::uint64_t dataSize = file->size() - 8 - headerLength;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == "__metadata__") continue;
        const std::string& name = it.key();
        const auto& entry = it.value();
        try {
            TensorView view;
            view.name = name;
            view.dtypeText = entry.at("dtype").get<std::string>();
            auto [dtype, elementSize] = parseDType(view.dtypeText);
            view.dtype = dtype;
            std::uint64_t elements = 1;
            for (const auto& d : entry.at("shape")) {
                auto v = d.get<std::int64_t>();
                if (v < 0 || (v > 0 && elements > (std::uint64_t(1) << 48) / std::uint64_t(v)))
                    throw LLMError("Tensor " + name + " in " + label + " has an impossible shape");
                elements *= std::uint64_t(v);
                view.shape.push_back(v);
            }
            const auto& offsets = entry.at("data_offsets");
            std::uint64_t begin = offsets.at(0).get<std::uint64_t>(), end = offsets.at(1).get<std::uint64_t>();
            if (begin > end || end > dataSize)
                throw LLMError("Tensor " + name + " lies outside weight file " + label);
            if (end - begin != elements * elementSize)
                throw LLMError("Tensor " + name + " in " + label + ": " + std::to_string(end - begin) +
                               " bytes do not match its shape and data type " + view.dtypeText);
            view.data = base + begin;
            view.bytes = std::size_t(end - begin);
            if (end > begin) ranges.emplace_back(begin, end);
            if (tensors_.count(name)) throw LLMError("Tensor " + name + " appears twice in the weight files");
            tensors_.emplace(name, std::move(view));
        } catch (const LLMError&) {
            throw;
        } catch (const std::exception&) {
            throw LLMError("Tensor " + name + " in " + label + " has an unreadable header entry");
        }
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) throw LLMError("Tensors overlap in weight file " + label);
    files_.push_back(std::move(file));
}

std::shared_ptr<WeightStore> WeightStore::openFiles(const std::vector<fs::path>& files) {
    auto store = std::make_shared<WeightStore>();
    for (const auto& f : files) store->addFile(f);
    return store;
}

std::shared_ptr<WeightStore> WeightStore::openFolder(const fs::path& folder) {
    std::vector<fs::path> files;
    const fs::path index = folder / "model.safetensors.index.json";
    std::error_code ec;
    if (fs::exists(index, ec)) {
        nlohmann::json json;
        try {
            std::ifstream in(index);
            json = nlohmann::json::parse(in);
        } catch (const std::exception&) {
            throw LLMError("The weight index model.safetensors.index.json is unreadable");
        }
        std::set<std::string> names;
        if (!json.contains("weight_map") || !json["weight_map"].is_object())
            throw LLMError("The weight index model.safetensors.index.json has no weight map");
        for (const auto& [key, value] : json["weight_map"].items()) {
            if (!value.is_string()) throw LLMError("The weight index names no file for " + key);
            names.insert(value.get<std::string>());
        }
        for (const auto& n : names) {
            fs::path p(n);
            if (p.is_absolute() || n.find("..") != std::string::npos || p.has_parent_path())
                throw LLMError("The weight index names a file outside the model folder: " + n);
            files.push_back(folder / p);
        }
    } else if (fs::exists(folder / "model.safetensors", ec)) {
        files.push_back(folder / "model.safetensors");
    } else {
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".safetensors") files.push_back(e.path());
        std::sort(files.begin(), files.end());
    }
    if (files.empty()) throw LLMError("The model folder holds no .safetensors weights");
    return openFiles(files);
}

const TensorView* WeightStore::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

const TensorView& WeightStore::get(const std::string& name) const {
    if (auto* v = find(name)) return *v;
    throw LLMError("Missing tensor " + name);
}

} // namespace quill::llm
