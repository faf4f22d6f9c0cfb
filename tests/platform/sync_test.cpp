/*
 * Exercises the Win32 synchronisation calls with real threads: atomic counters under contention,
 * mutex ownership as a second thread sees it, and elapsed ticks.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32/winsync.h"

TEST(Win32Sync, InterlockedCountersUnderContention) {
  volatile LONG counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
      for (int i = 0; i < 5000; ++i) InterlockedDecrement(&counter);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 8 * 5000);
  // The call returns the value from before the swap, 8 * (10000 - 5000) = 40000, so the exchange
  // took place.
  EXPECT_EQ(InterlockedCompareExchange(&counter, 7, 40000), 40000);
  EXPECT_EQ(counter, 7);
}

TEST(Win32Sync, MutexOwnershipAndTimeout) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "named"), nullptr);
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  DWORD other = 0;
  // The waiter must be another thread, since a Win32 mutex lets its owner take it again.
  std::thread([&] { other = WaitForSingleObject(m, 20); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  BOOL foreignRelease = TRUE;
  std::thread([&] { foreignRelease = ReleaseMutex(m); }).join();
  EXPECT_FALSE(foreignRelease);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_TRUE(CloseHandle(m));
}

TEST(Win32Sync, TickCountIsMonotonic) {
  DWORD a = GetTickCount();
  Sleep(15);
  DWORD b = GetTickCount();
  EXPECT_GE(b - a, 10u);
}
