#pragma once
// The runtime's pool of scratch and cache buffers: released buffers are kept for reuse up to a limit;
// clearCache hands every kept buffer back to the system.
#include <cstddef>
#include <map>
#include <mutex>

namespace quill::llm {

class BufferPool;

// A float buffer from the pool; returns to it when destroyed.
class Buffer {
public:
    Buffer() = default;
    Buffer(BufferPool* pool, float* data, std::size_t capacity) : pool_(pool), data_(data), capacity_(capacity) {}
    ~Buffer() { reset(); }
    Buffer(Buffer&& other) noexcept { *this = std::move(other); }
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    float* data() const { return data_; }
    std::size_t capacity() const { return capacity_; } // floats
    void reset();

private:
    BufferPool* pool_ = nullptr;
    float* data_ = nullptr;
    std::size_t capacity_ = 0;
};

class BufferPool {
public:
    explicit BufferPool(std::size_t cacheLimitBytes);
    ~BufferPool();
    // At least `floats` floats, uninitialised.
    Buffer acquire(std::size_t floats);
    std::size_t cacheLimit() const;
    void setCacheLimit(std::size_t bytes); // trims the kept buffers to the new limit
    void clearCache();
    std::size_t cachedBytes() const;
    std::size_t activeBytes() const;

private:
    friend class Buffer;
    void release(float* data, std::size_t capacity);
    void trimLocked(std::size_t limit);
    mutable std::mutex mutex_;
    std::multimap<std::size_t, float*> free_; // capacity (floats) -> buffer
    std::size_t limit_;
    std::size_t cached_ = 0;
    std::size_t active_ = 0;
};

// The process-wide pool of the runtime.
BufferPool& bufferPool();

} // namespace quill::llm
