#include "Platform/Concurrency/RepeatedPost.hpp"

#include <optional>
#include <typeinfo>

#include <asio/post.hpp>

namespace quill {

namespace detail {

void* PostArena::allocate(std::size_t bytes) {
    if (bytes <= kBlockSize) {
        for (std::size_t i = 0; i < kBlockCount; ++i) {
            bool expected = false;
            if (!used_[i].load(std::memory_order_relaxed) &&
                used_[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
                return blocks_[i].bytes;
            }
        }
    }
    return ::operator new(bytes);
}

void PostArena::deallocate(void* pointer) {
    auto* byte = static_cast<std::byte*>(pointer);
    auto* first = reinterpret_cast<std::byte*>(blocks_.data());
    if (byte >= first && byte < first + sizeof(blocks_)) {
        used_[static_cast<std::size_t>(byte - first) / sizeof(Block)].store(false, std::memory_order_release);
        return;
    }
    ::operator delete(pointer);
}

} // namespace detail

namespace {

using PoolStrand = asio::strand<asio::thread_pool::executor_type>;
using ArenaAllocator = detail::PostArenaAllocator<void>;

auto arenaStrand(const PoolStrand& strand, std::shared_ptr<detail::PostArena> arena) {
    return asio::require(strand, asio::execution::blocking.never, asio::execution::allocator(ArenaAllocator(std::move(arena))));
}

using ArenaStrand = decltype(arenaStrand(std::declval<PoolStrand>(), nullptr));

} // namespace

struct RepeatedPost::State {
    Executor executor;
    std::function<void()> work;
    std::optional<ArenaStrand> strand;
};

RepeatedPost::RepeatedPost(Executor executor, std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    if (executor.target_type() == typeid(PoolStrand)) {
        state_->strand.emplace(arenaStrand(*executor.target<PoolStrand>(), std::make_shared<detail::PostArena>()));
    }
    state_->executor = std::move(executor);
}

void RepeatedPost::post() const {
    // The operation holds the state, so the work outlives this object while it is queued.
    auto run = [state = state_] { state->work(); };
    if (state_->strand) {
        state_->strand->execute(std::move(run));
    } else {
        asio::post(state_->executor, std::move(run));
    }
}

} // namespace quill
