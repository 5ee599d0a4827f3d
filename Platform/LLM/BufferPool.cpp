#include "Platform/LLM/BufferPool.hpp"

#include <bit>
#include <cstdlib>
#include <new>

namespace quill::llm {

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        reset();
        pool_ = other.pool_;
        data_ = other.data_;
        capacity_ = other.capacity_;
        other.pool_ = nullptr;
        other.data_ = nullptr;
        other.capacity_ = 0;
    }
    return *this;
}

void Buffer::reset() {
    if (data_ && pool_) pool_->release(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
    pool_ = nullptr;
}

BufferPool::BufferPool(std::size_t limit) : limit_(limit) {}

BufferPool::~BufferPool() { clearCache(); }

Buffer BufferPool::acquire(std::size_t floats) {
    // Power-of-two sizes, so released buffers fit later requests of a similar size.
    std::size_t capacity = std::bit_ceil(std::max<std::size_t>(floats, 16));
    {
        std::lock_guard lock(mutex_);
        auto it = free_.lower_bound(capacity);
        if (it != free_.end() && it->first == capacity) {
            float* data = it->second;
            free_.erase(it);
            cached_ -= capacity * sizeof(float);
            active_ += capacity * sizeof(float);
            return Buffer(this, data, capacity);
        }
    }
    void* p = std::aligned_alloc(64, capacity * sizeof(float));
    if (!p) throw std::bad_alloc();
    std::lock_guard lock(mutex_);
    active_ += capacity * sizeof(float);
    return Buffer(this, static_cast<float*>(p), capacity);
}

void BufferPool::release(float* data, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    const std::size_t bytes = capacity * sizeof(float);
    active_ -= bytes;
    if (cached_ + bytes <= limit_) {
        free_.emplace(capacity, data);
        cached_ += bytes;
    } else {
        std::free(data);
    }
}

void BufferPool::trimLocked(std::size_t limit) {
    // Largest first: fewest frees for the most memory.
    while (cached_ > limit && !free_.empty()) {
        auto it = std::prev(free_.end());
        cached_ -= it->first * sizeof(float);
        std::free(it->second);
        free_.erase(it);
    }
}

std::size_t BufferPool::cacheLimit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void BufferPool::setCacheLimit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
    trimLocked(bytes);
}

void BufferPool::clearCache() {
    std::lock_guard lock(mutex_);
    trimLocked(0);
}

std::size_t BufferPool::cachedBytes() const {
    std::lock_guard lock(mutex_);
    return cached_;
}

std::size_t BufferPool::activeBytes() const {
    std::lock_guard lock(mutex_);
    return active_;
}

BufferPool& bufferPool() {
    // Never destroyed: sessions held by statics may release into it at exit.
    static BufferPool* pool = new BufferPool(std::size_t(2) << 30);
    return *pool;
}

} // namespace quill::llm
