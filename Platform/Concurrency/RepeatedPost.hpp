#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>

#include "Platform/Concurrency/Executors.hpp"

namespace quill {

namespace detail {

// A few fixed blocks handed out without locking; larger or surplus requests go to the heap.
class PostArena {
public:
    static constexpr std::size_t kBlockSize = 256;
    static constexpr std::size_t kBlockCount = 4;

    void* allocate(std::size_t bytes);
    void deallocate(void* pointer);

private:
    struct alignas(std::max_align_t) Block {
        std::byte bytes[kBlockSize];
    };
    std::array<Block, kBlockCount> blocks_{};
    std::array<std::atomic<bool>, kBlockCount> used_{};
};

// Allocator of a pool strand's operations; it keeps its arena alive while any operation holds it.
template <typename T>
struct PostArenaAllocator {
    using value_type = T;
    std::shared_ptr<PostArena> arena;

    explicit PostArenaAllocator(std::shared_ptr<PostArena> a) noexcept : arena(std::move(a)) {}
    template <typename U>
    PostArenaAllocator(const PostArenaAllocator<U>& other) noexcept : arena(other.arena) {}

    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T))); }
    void deallocate(T* pointer, std::size_t) noexcept { arena->deallocate(pointer); }

    template <typename U>
    bool operator==(const PostArenaAllocator<U>& other) const noexcept {
        return arena == other.arena;
    }
    template <typename U>
    bool operator!=(const PostArenaAllocator<U>& other) const noexcept {
        return arena != other.arena;
    }
};

} // namespace detail

// One piece of work that a real-time thread (an audio callback) queues again and again on a serial
// executor. On a strand of the pool a post allocates nothing: the strand's operations come from a small
// arena made up front. Other executors (the main one) take an ordinary post.
// The caller keeps at most a couple of posts in flight (one per burst); more fall back to the heap.
class RepeatedPost {
public:
    RepeatedPost(Executor executor, std::function<void()> work);

    // From any thread.
    void post() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quill
