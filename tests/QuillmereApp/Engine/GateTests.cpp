#include <gtest/gtest.h>

#include <mutex>

#include "EngineTestSupport.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "QuillmereApp/Transcription/BrookModelOperationGate.hpp"

using namespace quillmere;
using enginetest::eventually;
using enginetest::run;

namespace {

struct Order {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

quill::Task<void> acquirer(std::shared_ptr<BrookModelOperationGate> gate, Order& order, std::string name) {
    return quill::spawn([gate, &order, name]() -> asio::awaitable<void> {
        co_await gate->acquire();
        order.add(name);
    });
}

} // namespace

TEST(OperationGate, HandsOverInArrivalOrderAndNewcomersQueueBehind) {
    auto gate = std::make_shared<BrookModelOperationGate>();
    Order order;
    run(gate->acquire()); // A
    auto b = acquirer(gate, order, "B");
    ASSERT_TRUE(eventually([&] { return run(gate->waiterCount()) == 1; }));
    auto c = acquirer(gate, order, "C");
    ASSERT_TRUE(eventually([&] { return run(gate->waiterCount()) == 2; }));
    run(gate->release()); // A wakes B only
    b.get();
    EXPECT_EQ(order.get(), std::vector<std::string>{"B"});
    auto d = acquirer(gate, order, "D"); // arrives while C waits: behind C
    ASSERT_TRUE(eventually([&] { return run(gate->waiterCount()) == 2; }));
    run(gate->release());
    c.get();
    run(gate->release());
    d.get();
    EXPECT_EQ(order.get(), (std::vector<std::string>{"B", "C", "D"}));
    run(gate->release());
    EXPECT_FALSE(run(gate->isHeld()));
}

TEST(OperationGate, CancelledWaiterLeavesTheNextFirst) {
    auto gate = std::make_shared<BrookModelOperationGate>();
    Order order;
    run(gate->acquire());
    auto b = acquirer(gate, order, "B");
    ASSERT_TRUE(eventually([&] { return run(gate->waiterCount()) == 1; }));
    auto c = acquirer(gate, order, "C");
    ASSERT_TRUE(eventually([&] { return run(gate->waiterCount()) == 2; }));
    b.cancel();
    EXPECT_THROW(b.get(), quill::CancellationError);
    EXPECT_EQ(run(gate->waiterCount()), 1u);
    run(gate->release());
    c.get();
    EXPECT_EQ(order.get(), std::vector<std::string>{"C"});
    run(gate->release());
    EXPECT_FALSE(run(gate->isHeld()));
}

TEST(OperationGate, CancelledBeforeAcquiringFailsAndLeavesTheGateFree) {
    auto gate = std::make_shared<BrookModelOperationGate>();
    auto before = quill::OneShot::make();
    auto task = quill::spawn([gate, before]() -> asio::awaitable<void> {
        try {
            co_await before->wait(); // cancelled here, before it asks for the gate
        } catch (const quill::CancellationError&) {
        }
        co_await gate->acquire();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    task.cancel();
    EXPECT_THROW(task.get(), quill::CancellationError);
    EXPECT_FALSE(run(gate->isHeld()));
}

// The sole waiter is cancelled just as the owner releases: whichever wins, the gate ends free once the
// waiter gave back what it may have been handed.
TEST(OperationGate, CancelAtTheMomentOfReleaseLeavesTheGateFree) {
    for (int round = 0; round < 200; ++round) {
        auto gate = std::make_shared<BrookModelOperationGate>();
        run(gate->acquire());
        auto waiter = quill::spawn([gate]() -> asio::awaitable<void> {
            co_await gate->acquire();
            if (co_await quill::isCancelled()) {
                co_await gate->release();
                throw quill::CancellationError();
            }
            co_await gate->release();
        });
        ASSERT_TRUE(eventually([&] { return run(gate->waiterCount()) == 1; }));
        if (round % 2) {
            waiter.cancel();
            run(gate->release());
        } else {
            run(gate->release());
            waiter.cancel();
        }
        try {
            waiter.get();
        } catch (const quill::CancellationError&) {
        }
        ASSERT_TRUE(eventually([&] { return !run(gate->isHeld()); })) << "round " << round;
    }
}
