/*
 * Exercises the support layer: status codes, reference-counted and owning holders, locks, a byte
 * buffer, random numbers, hex output and magnification levels. Mostly, fixed inputs are compared
 * with literal results; the holder and lock tests instead watch object lifetimes and whether a
 * second thread gets in. The holder tests that use Counted share its static counter, so each has
 * to leave it at zero. The lock tests depend on call order, because ownership depth and
 * initialisation state decide what each call returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/support/CVSharedPtr.h"
#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUtils.h"

using namespace Corvane;

TEST(Status, HResultRule) {
  // Status 0 stays 0, and the other rows equal 0x80040000 plus the status, even past 16 bits:
  // 145013 is 0x23675 and gives 0x80063675.
  struct { CV_STATUS s; uint32_t hr; } cases[] = {
      {0, 0x00000000u},       {1, 0x80040001u},       {8, 0x80040008u},
      {50607, 0x8004C5AFu},   {145013, 0x80063675u},  {33002, 0x800480EAu},
      {33101, 0x8004814Du},
  };
  for (auto& c : cases) EXPECT_EQ((uint32_t)statusToHResult(c.s), c.hr) << c.s;
  EXPECT_TRUE(FAILED(statusToHResult(50607)));
  EXPECT_EQ(hresultToStatus(statusToHResult(50607)), 50607u);
  // E_OUTOFMEMORY is 0x8007000E; its facility bits are dropped and only 0x000E comes back.
  EXPECT_EQ(hresultToStatus(E_OUTOFMEMORY), 0x000Eu);
}

TEST(Status, ExceptionCarriesStatus) {
  try {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  } catch (const CVUtilException& e) {
    EXPECT_EQ(e.getStatus(), 8u);
  }
}

namespace {
struct Counted {
  // A plain int is enough: the threaded test deletes its single object once, and joins the threads
  // before reading the count.
  static int alive;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
};
int Counted::alive = 0;
}  // namespace

TEST(SharedPtr, SelfAssignResetAndLastRelease) {
  Counted* raw = new Counted;
  {
    CVSharedPtr<Counted> a(raw);
    CVSharedPtr<Counted> b(a);
    EXPECT_EQ(a.useCount(), 2);
    a = a;                         // no-op
    a = b;                         // same object: no-op
    a.reset(raw);                  // same pointer: no-op
    EXPECT_EQ(a.useCount(), 2);
    a.release();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);  // deleted exactly once
}

TEST(SharedPtr, ConcurrentReleaseDeletesOnce) {
  CVSharedPtr<Counted> root(new Counted);
  std::vector<std::thread> threads;
  // Each thread owns a copy captured before root lets go, so the count can't reach zero early.
  // Whichever holder drops last deletes the object, possibly on a worker thread.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([copy = root]() mutable {
      for (int i = 0; i < 1000; ++i) {
        CVSharedPtr<Counted> c(copy);
      }
    });
  root.release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(Counted::alive, 0);
}

TEST(Mutex, RecursiveAndExclusive) {
  CVMutex m;
  EXPECT_EQ(m.lock(), 0u);
  EXPECT_EQ(m.lock(), 0u);  // recursive for its owner
  std::atomic<bool> got{false};
  std::thread other([&] {
    m.lock();
    got = true;
    m.unlock();
  });
  // Gives the other thread time to reach its blocked lock(). If it starts late, got is still
  // false, so a slow machine can't fail this check.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(m.unlock(), 0u);
  // Two locks need two unlocks; stopping after one would leave the other thread blocked and join()
  // waiting forever.
  EXPECT_EQ(m.unlock(), 0u);
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(m.unlock(), CV_UTIL_MUTEX_UNLOCK);  // not owned any more
}

TEST(CriticalSection, ExplicitInitialisation) {
  CVCriticalSection cs;
  EXPECT_EQ(cs.lock(), 3010u);  // refuses without blocking
  EXPECT_EQ(cs.unlock(), 3010u);
  EXPECT_EQ(cs.initialize(), 0u);
  EXPECT_EQ(cs.initialize(), 3010u);
  EXPECT_EQ(cs.lock(), 0u);
  EXPECT_EQ(cs.lock(), 0u);  // recursive, as on Windows
  EXPECT_EQ(cs.unlock(), 0u);
  EXPECT_EQ(cs.unlock(), 0u);
}

TEST(ByteBuffer, GrowsExactlyNeverShrinks) {
  CVByteBuffer b;
  EXPECT_FALSE(b.resize(0));  // never grown: no block
  EXPECT_TRUE(b.resize(100));
  EXPECT_TRUE(b.wasReallocated());
  EXPECT_EQ(b.capacity(), 100u);
  b.fill(0xAB);
  EXPECT_EQ(b.data()[99], 0xAB);
  uint8_t* p = b.data();
  EXPECT_TRUE(b.resize(10));
  EXPECT_FALSE(b.wasReallocated());
  EXPECT_EQ(b.capacity(), 100u);
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(b.data(), p);
}

TEST(SharedArray, LastHolderFrees) {
  CVSharedArray a(std::malloc(16));
  CVSharedArray b(a);
  EXPECT_EQ(a.get(), b.get());
  a.release();
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_NE(b.get(), nullptr);  // still held (ASan reports a use after free otherwise)
  static_cast<char*>(b.get())[0] = 1;
}

TEST(Random, ParkMillerVectors) {
  CVRandomGenerator g(0);
  g.seed(1);  // seed 1, advanced twice
  // The minimal-standard check: from state 1, the 10,000th state is 1043618065.
  int steps = 2;
  while (steps < 10000) {
    g.next();
    ++steps;
  }
  EXPECT_EQ(g.state(), 1043618065);

  CVRandomGenerator zero(0), one(0);
  EXPECT_EQ(zero.seed(0), one.seed(1));  // 0 behaves as 1
  EXPECT_EQ(zero.seed(-5), zero.seed(-5));
  CVRandomGenerator r(10);
  // A constructor argument of 10 bounds the results to 0..9, while 0 leaves the range just below
  // 2147483647.
  for (int i = 0; i < 1000; ++i) {
    int32_t v = r.next();
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 10);
  }
  CVRandomGenerator full(0);
  full.seed(42);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(full.next(), 2147483647);
}

TEST(Hex, UpperCaseNoTerminator) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xA0, 0xff};
  char out[9];
  std::memset(out, '#', sizeof out);
  bytesToHex(bytes, bytes + 4, out);
  EXPECT_EQ(std::string(out, 9), "000FA0FF#");
}

TEST(MagLevel, Tables) {
  // The level is -log2(mag) rounded to the nearest integer. The switch from 0 to 1 lies at
  // 1/sqrt(2), about 0.70711, hence 0.7071 gives 1 and 0.7072 gives 0.
  struct { double mag; int level; } nearest[] = {
      {1.0, 0}, {0.25, 2}, {2.0, -1}, {0.3, 2}, {0.7071, 1}, {0.7072, 0}, {0.5, 1}, {0.125, 3}};
  for (auto& c : nearest) EXPECT_EQ(nearestLevelOfMag(c.mag), c.level) << c.mag;
  EXPECT_DOUBLE_EQ(levelOfMag(0.25), 2.0);
  EXPECT_DOUBLE_EQ(levelOfMag(2.0), -1.0);
  EXPECT_DOUBLE_EQ(magAtLevel(3), 0.125);
  EXPECT_DOUBLE_EQ(magAtLevel(-1), 2.0);

  // A negative s multiplies, so 3 with -2 gives 12. The two functions differ only for positive
  // values with a remainder: 5 with 1 gives 3 and 2, but -5 gives -3 from both.
  struct { int32_t v, s, ceil, floor; } scale[] = {
      {5, 1, 3, 2}, {-5, 1, -3, -3}, {0, 3, 0, 0}, {3, -2, 12, 12},
      {4, 1, 2, 2}, {-4, 1, -2, -2}, {1, 10, 1, 0}, {-1, 10, -1, -1}, {7, 0, 7, 7}};
  for (auto& c : scale) {
    EXPECT_EQ(scaleDownCeil(c.v, c.s), c.ceil) << c.v << ">>" << c.s;
    EXPECT_EQ(scaleDownFloor(c.v, c.s), c.floor) << c.v << ">>" << c.s;
  }
  // The limit is symmetric about zero: 1023 * 2^21 fits, while 1024 and -1024 both count as
  // overflow at 21 bits. Zero and positive s don't overflow.
  struct { int32_t v, s; bool over; } up[] = {
      {1024, -21, true}, {1023, -21, false}, {5, 2, false}, {-1024, -21, true}, {-1023, -21, false},
      {0, -31, false}, {1, -31, true}};
  for (auto& c : up) EXPECT_EQ(scaleUpOverflows(c.v, c.s), c.over) << c.v << "<<" << -c.s;
}

TEST(Owners, FreeAndDelete) {
  Counted::alive = 0;
  {
    CVOwnedPtr<Counted> o(new Counted);
    CVMallocBlock b(std::malloc(8));
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
}
