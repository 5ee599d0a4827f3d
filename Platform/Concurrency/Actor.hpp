#pragma once
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

namespace detail {
template <typename X>
inline constexpr bool isAwaitable = false;
template <typename X, typename E>
inline constexpr bool isAwaitable<asio::awaitable<X, E>> = true;

// GCC 12 destroys the captures of a lambda written inside a co_await expression twice when they have
// destructors (a string, a shared pointer...). Such a lambda must be named first and passed by name;
// lambdas capturing only `this`, references and plain values may be written in place.
template <typename F>
constexpr void checkTemporaryFunction() {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>,
                  "name a lambda whose captures have destructors before passing it (GCC 12 coroutine bug)");
}

// Wraps a plain function as a coroutine returning its result. spawn() hands it the task's
// cancellation flag, which the function sees through cancellationRequested() while it runs.
template <typename Fn>
struct PlainCall {
    using R = std::invoke_result_t<Fn&>;
    Fn fn;
    const std::atomic<bool>* cancelFlag = nullptr;

    // Lives inside the spawned task for the whole run, so the member coroutine may use `this`.
    asio::awaitable<R> operator()() {
        PlainCancellationScope scope(cancelFlag);
        if constexpr (std::is_void_v<R>) {
            fn();
            co_return;
        } else {
            co_return fn();
        }
    }
};

template <typename Fn>
auto asCoroutine(Fn fn) {
    return PlainCall<Fn>{std::move(fn)};
}
} // namespace detail

// Base of every object whose state only its own serial executor touches. Public async methods hop
// onto the actor with isolated(); the caller resumes on its own executor afterwards. Cancelling the
// caller cancels the work inside the actor, which still runs to its end before the caller resumes.
//
//   class Counter : public quill::Actor {
//   public:
//       asio::awaitable<int> increment() {
//           co_return co_await isolated([this] { return ++count_; });
//       }
//   private:
//       int count_ = 0; // touched only on the actor's executor
//   };
class Actor {
public:
    explicit Actor(Executor executor = makeSerialExecutor()) : executor_(std::move(executor)) {}
    virtual ~Actor() = default;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    const Executor& executor() const { return executor_; }

protected:
    // Runs `fn` on the actor. `fn` is either a plain function (run to its end there) or a function
    // returning asio::awaitable<R> (a coroutine that lives on the actor between its suspensions).
    template <typename F>
    auto isolated(F&& fn) {
        detail::checkTemporaryFunction<F>();
        using Fn = std::remove_cvref_t<F>;
        Fn function(std::forward<F>(fn));
        if constexpr (detail::isAwaitable<std::invoke_result_t<Fn&>>) {
            return spawn(executor_, std::move(function)).join();
        } else {
            return spawn(executor_, detail::asCoroutine(std::move(function))).join();
        }
    }

private:
    Executor executor_;
};

// The main actor: runs a plain function on the main (GUI) thread and hands back its result.
template <typename F>
auto onMain(F&& fn) {
    detail::checkTemporaryFunction<F>();
    using Fn = std::remove_cvref_t<F>;
    return spawn(mainExecutor(), detail::asCoroutine(Fn(std::forward<F>(fn)))).join();
}

} // namespace quill
