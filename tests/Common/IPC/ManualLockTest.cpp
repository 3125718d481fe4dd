#include <future>

#include <gmock/gmock.h>

#include "vpn/Common/IPC/ManualLock.h"

namespace zp::test {
namespace {

bool IsFreeForOthers(CManualLock& lock) {
    return std::async(std::launch::async, [&] { return lock.TryLock() && lock.Unlock() == 0; }).get();
}

// These two hold the lock twice and release it unheld on purpose, which the lock analysis rightly refuses.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

TEST(ManualLock, EachLockNeedsItsUnlock) {
    CManualLock lock;
    EXPECT_EQ(lock.Unlock(), 0U);
    EXPECT_EQ(lock.Lock(), 1U);
    EXPECT_TRUE(lock.TryLock());
    EXPECT_FALSE(IsFreeForOthers(lock));
    EXPECT_EQ(lock.Unlock(), 1U);
    EXPECT_FALSE(IsFreeForOthers(lock));
    EXPECT_EQ(lock.Unlock(), 0U);
    EXPECT_TRUE(IsFreeForOthers(lock));
}

TEST(ManualLock, OnlyItsHolderCanGiveItUp) {
    CManualLock lock;
    lock.Lock();
    EXPECT_EQ(std::async(std::launch::async, [&] { return lock.Unlock(); }).get(), 0U);
    EXPECT_EQ(lock.Lock(), 2U);  // and it may be destroyed so
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

TEST(ManualLock, GuardsTakeAndLeaveItWithTheirScope) {
    CManualLock lock;
    {
        const ScopedLock held(lock);
        {
            const ScopedUnlock released(lock);
            EXPECT_TRUE(IsFreeForOthers(lock));
        }
        EXPECT_FALSE(IsFreeForOthers(lock));
    }
    EXPECT_TRUE(IsFreeForOthers(lock));

    lock.Lock();
    {
        const ScopedLock adopted(lock, std::adopt_lock);
        EXPECT_FALSE(IsFreeForOthers(lock));
    }
    EXPECT_TRUE(IsFreeForOthers(lock));
}

TEST(ManualLock, LetsOneThreadInAtATime) {
    CManualLock lock;
    int total = 0;
    const auto count = [&] {
        for (int i = 0; i < 50000; ++i) {
            const ScopedLock held(lock);
            ++total;
        }
    };
    std::thread other(count);
    count();
    other.join();
    EXPECT_EQ(total, 100000);
}

}  // namespace
}  // namespace zp::test
