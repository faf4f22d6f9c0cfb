// Threads decoding at once through the GeoRaster decoder: two threads with
// one decoder, and two decoders sharing the data source's Oracle environment
// (its pool under its mutex). Every decode answers S_OK with its scene's
// pixels, so no thread logged another off mid-decode or read blocks it did
// not prepare. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

#include "ComponentTestUtil.h"
#include "platform/oci/cvoci.h"

using namespace Corvane;
using namespace cvtest;

namespace {

class ComponentThreads : public ComponentTest {
 protected:
  void TearDown() override {
    if (env) OCIHandleFree(env, OCI_HTYPE_ENV);  // withdraws the shared entry
    env = nullptr;
    ComponentTest::TearDown();
  }

  // Shares an environment with a pool on the test database under a name;
  // the URL's pool value names it.
  std::string sharePool() {
    EXPECT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              OCI_SUCCESS);
    EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    EXPECT_EQ(OCIHandleAlloc(env, reinterpret_cast<void**>(&pool), OCI_HTYPE_CPOOL, 0, nullptr), OCI_SUCCESS);
    const std::string link = db.hostPortInstance();
    OraText* poolName = nullptr;
    sb4 poolNameLen = 0;
    EXPECT_EQ(OCIConnectionPoolCreate(env, err, pool, &poolName, &poolNameLen,
                                      reinterpret_cast<const OraText*>(link.data()), (sb4)link.size(), 0, 2, 1,
                                      nullptr, 0, nullptr, 0, OCI_DEFAULT),
              OCI_SUCCESS);
    const std::string name = "threads-test-" + std::to_string((long)getpid());
    EXPECT_EQ(CVOCIShareEnvironment(name.c_str(), env, err, pool, &guard), OCI_SUCCESS);
    return name;
  }

  // Each thread decodes its own scenes with its content, rounds times; the
  // number of decodes that failed or gave wrong pixels.
  int race(ICVContentImp* first, ICVContentImp* second, int rounds) {
    struct Scene {
      double x, y, w, h;
    } scenes[2][2] = {{{0, 0, 300, 200}, {600, 300, 400, 300}}, {{250, 250, 20, 20}, {500, 0, 256, 600}}};
    std::vector<Pixels> expected[2];
    for (int t = 0; t < 2; ++t)
      for (const Scene& s : scenes[t]) expected[t].push_back(reference(s.x, s.y, s.w, s.h));
    std::atomic<int> wrong(0);
    auto work = [&](int t, ICVContentImp* content) {
      for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < 2; ++i) {
          const Scene& s = scenes[t][i];
          HRESULT hr = E_FAIL;
          const Pixels got = decode(content, s.x, s.y, s.w, s.h, 1.0, &hr);
          if (hr != S_OK || got != expected[t][i]) ++wrong;
        }
    };
    std::thread a(work, 0, first), b(work, 1, second);
    a.join();
    b.join();
    return wrong.load();
  }

  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCICPool* pool = nullptr;
  CVMutex guard;
};

}  // namespace

TEST_F(ComponentThreads, TwoThreadsWithOneDecoderInAnEnvironmentOfItsOwn) {
  ASSERT_TRUE(load("-i 1"));
  CVComRef<ICVContentImp> content;
  ASSERT_EQ(open(url("1"), content), S_OK);
  EXPECT_EQ(race(content.get(), content.get(), 4), 0);
  // Logged off between decodes: a later decode logs on again.
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(decode(content.get(), 10, 10, 10, 10, 1.0, &hr) == reference(10, 10, 10, 10));
  EXPECT_EQ(hr, S_OK);
}

TEST_F(ComponentThreads, SharedEnvironmentOneDecoderAndTwoDecoders) {
  ASSERT_TRUE(load("-i 1"));
  const std::string name = sharePool();
  const std::string u = url("1") + "&pool=" + name;
  CVComRef<ICVContentImp> one, two;
  ASSERT_EQ(open(u, one), S_OK);
  ASSERT_EQ(open(u, two), S_OK);
  CVComRef<ICVOracleContext> context;
  CVComRef<ICVDataSourceBase> source;
  ASSERT_EQ(one->GetDataSource(source.out()), S_OK);
  ASSERT_EQ(source->QueryInterface(IID_ICVOracleContext, context.outVoid()), S_OK);
  EXPECT_EQ(context->GetMutex(), &guard);
  {
    SCOPED_TRACE("one decoder");
    EXPECT_EQ(race(one.get(), one.get(), 3), 0);
  }
  {
    SCOPED_TRACE("two decoders");
    EXPECT_EQ(race(one.get(), two.get(), 3), 0);
  }
}
