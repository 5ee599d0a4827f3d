#pragma once
// Safetensors weight files, memory-mapped and read in place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quill::llm {

enum class DType { U32, BF16, F16, F32, other };

std::size_t dtypeSize(DType type);
const char* dtypeName(DType type);

struct TensorView {
    std::string name;
    DType dtype = DType::other;
    std::string dtypeText;
    std::vector<std::int64_t> shape;
    const std::byte* data = nullptr;
    std::size_t bytes = 0;
    std::int64_t elements() const;
};

// A read-only mapping of one whole file.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// Every tensor of a model folder: "model.safetensors", or the shards its index names, or else every
// ".safetensors" file. Headers are checked against the files before any tensor is handed out.
class WeightStore {
public:
    static std::shared_ptr<WeightStore> openFolder(const std::filesystem::path& folder);
    static std::shared_ptr<WeightStore> openFiles(const std::vector<std::filesystem::path>& files);

    const TensorView* find(const std::string& name) const;
    // Fails with an error naming the tensor when it is absent.
    const TensorView& get(const std::string& name) const;
    bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
    const std::map<std::string, TensorView>& tensors() const { return tensors_; }

private:
    void addFile(const std::filesystem::path& path);
    std::vector<std::unique_ptr<MappedFile>> files_;
    std::map<std::string, TensorView> tensors_;
};

} // namespace quill::llm
