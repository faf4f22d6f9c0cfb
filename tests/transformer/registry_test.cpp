// The factory registry: keys, the pairs it serves, the identity fallbacks,
// sample-type dispatch, replacement and concurrent lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include "XformTestUtil.h"
#include "transformer/transforms/TransformerFactories.h"
#include "transformer/transforms/TransformerRegistry.h"

using namespace Corvane;
using xformtest::info;
using xformtest::runRow;

namespace {

// Checks the factory registry through its free functions, whose state is shared by the whole
// process. The fixture therefore registers the standard factories before each of its tests and
// clears them afterwards, so a test may replace or drop factories without disturbing the next.
// Lookups mostly go through find, which owns the returned transformer, and found, which reduces it
// to its class for comparison with typeid. The tests declared without the fixture must manage any
// registry state themselves.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { registerColorSpaceTransformerFactories(); }
  void TearDown() override { clearColorSpaceTransformerFactories(); }

  // The destination comes before the source here, the reverse of the order in a key. The caller
  // owns the result, and a null one means that no factory serves the pair.
  static std::unique_ptr<ImageTransformer> find(int32_t dst, int32_t src, int32_t dstType = 0, int32_t srcType = 0) {
    return std::unique_ptr<ImageTransformer>(findColorSpaceTransformer(info(dst, dstType, 8), info(src, srcType, 8)));
  }
  // The class of what a lookup gives; void for none.
  static const std::type_info& found(int32_t dst, int32_t src, int32_t dstType = 0, int32_t srcType = 0) {
    std::unique_ptr<ImageTransformer> t = find(dst, src, dstType, srcType);
    // No transformer has the type void, so a missing one fails the comparison instead of being
    // dereferenced below.
    if (!t) return typeid(void);
    const ImageTransformer& ref = *t;
    // On a reference to a polymorphic object typeid gives the dynamic class. The type_info has
    // static lifetime, so it may be returned although t is destroyed here.
    return typeid(ref);
  }
};

TEST(RegistryKey, SourceCodeComesFirst) {
  EXPECT_EQ(makeTransformerKey(771, 769), "769.to.771");
  EXPECT_EQ(makeTransformerKey(769, 1027), "1027.to.769");
  // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int. It
  // gives the longest possible key, 11 + 4 + 11 = 26 characters.
  EXPECT_EQ(makeTransformerKey(-2147483647 - 1, -2147483647 - 1), "-2147483648.to.-2147483648");
}

TEST_F(Registry, EachPairGetsItsTransformer) {
  const struct {
    int32_t dst, src;
    // A type_info cannot be copied, so the table holds references.
    const std::type_info& type;
  } cases[] = {
      {769, 1026, typeid(CMYKtoRGBFactoryImp::Transformer<uint8_t, uint8_t>)},
      {1025, 1026, typeid(CMYKtoRGBKFactoryImp::Transformer<uint8_t, uint8_t>)},
      {1026, 769, typeid(RGBtoCMYKFactoryImp::Transformer<uint8_t, uint8_t>)},
      {257, 769, typeid(RGBtoGrayscaleFactoryImp::Transformer<uint8_t, uint8_t>)},
      {769, 771, typeid(YIQtoRGBFactoryImp::Transformer<uint8_t, uint8_t>)},
      {771, 769, typeid(RGBtoYIQFactoryImp::Transformer<uint8_t, uint8_t>)},
      {1027, 1026, typeid(CMYKtoYIQKFactoryImp::Transformer<uint8_t, uint8_t>)},
      {1026, 1027, typeid(YIQKtoCMYKFactoryImp::Transformer<uint8_t, uint8_t>)},
      {769, 1027, typeid(YIQKtoRGBFactoryImp::Transformer<uint8_t, uint8_t>)},
      {769, 257, typeid(GrayscaleToRGBFactoryImp::Transformer<uint8_t, uint8_t>)},
      // No conversion needed: the identity.
      {769, 769, typeid(IdentityTransformer<uint8_t, uint8_t>)},
      {65281, 65281, typeid(IdentityTransformer<uint8_t, uint8_t>)},
      {1026 | 0x10000, 1026 | 0x10000, typeid(IdentityTransformer<uint8_t, uint8_t>)},
      {257, 771, typeid(IdentityTransformer<uint8_t, uint8_t>)},
      {257, 1027, typeid(IdentityTransformer<uint8_t, uint8_t>)},
      {257, 257, typeid(IdentityTransformer<uint8_t, uint8_t>)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found(c.dst, c.src), c.type) << c.src << " to " << c.dst;
  }
}

TEST_F(Registry, PairsWithoutATransformerGiveNone) {
  // Each entry is {destination, source}. Service is not symmetric: 771 to 257 gets the identity,
  // but 257 to 771 gets nothing. The bit 0x10000 makes a separate code, so 1026 with it does not
  // reach the factory for 1026 to 769.
  const int32_t pairs[][2] = {{769, 1025}, {1025, 769}, {771, 257}, {1027, 257}, {257, 1026},
                              {771, 1026}, {769, 1026 | 0x10000}, {769, 65281}, {0, 769}};
  for (const auto& p : pairs) EXPECT_EQ(find(p[0], p[1]), nullptr) << p[1] << " to " << p[0];
}

TEST_F(Registry, SampleTypesPickTheTemplatePair) {
  // The destination's sample type is the first template argument: codes 1 and 10 give uint16_t and
  // float, and code 0 gives uint8_t.
  EXPECT_EQ(found(771, 769, 1, 10), typeid(RGBtoYIQFactoryImp::Transformer<uint16_t, float>));
  EXPECT_EQ(found(769, 1026, 10, 1), typeid(CMYKtoRGBFactoryImp::Transformer<float, uint16_t>));
  EXPECT_EQ(found(257, 257, 0, 10), typeid(IdentityTransformer<uint8_t, float>));
  EXPECT_EQ(found(257, 257, 10, 1), typeid(IdentityTransformer<float, uint16_t>));
  // Codes 2 and 11 (and anything else) on either side: none, registered
  // pair or identity.
  for (int32_t other : {2, 11, 3, -1}) {
    EXPECT_EQ(find(771, 769, other, 0), nullptr) << other;
    EXPECT_EQ(find(771, 769, 0, other), nullptr) << other;
    EXPECT_EQ(find(769, 769, other, 0), nullptr) << other;
    EXPECT_EQ(find(769, 769, 0, other), nullptr) << other;
  }
}

// A registry-made transformer writes the overlap of 100 x 50 into 80 x 60.
TEST_F(Registry, RegistryTransformerWritesTheOverlap) {
  std::vector<uint8_t> in((size_t)100 * 50 * 3);
  // The bytes wrap modulo 256, and since 7 is odd they repeat only after 256 bytes, so a wrong
  // row, column or band offset shows up in the result.
  for (size_t i = 0; i < in.size(); ++i) in[i] = (uint8_t)(i * 7);
  // The fill value 5 marks the bytes that the transformer must leave alone.
  std::vector<uint8_t> out((size_t)80 * 60, 5);
  std::unique_ptr<ImageTransformer> t = find(257, 769);
  t->setInput(in.data(), 100, 50, 300, info(769, 0, 8));
  t->setOutput(out.data(), 80, 60, 80, info(257, 0, 8));
  t->transform();
  for (int r = 0; r < 60; ++r)
    for (int c = 0; c < 80; ++c) {
      const uint8_t got = out[(size_t)r * 80 + c];
      // The input has 50 rows, so output rows 50 to 59 keep the marker.
      if (r >= 50) {
        ASSERT_EQ(got, 5) << r << "," << c;
        continue;
      }
      // The offset steps by the input's width of 100, not the output's 80; input columns 80 to 99
      // have no place in the output.
      const uint8_t* p = &in[((size_t)r * 100 + c) * 3];
      // The weighted sum is truncated, not rounded. Pixel (0, 1) holds 21, 28, 35, giving 16.8 +
      // 6.3 + 3.5 = 26.6 and so 26.
      ASSERT_EQ(got, (int)(0.6 * p[1] + 0.3 * p[0] + 0.1 * p[2])) << r << "," << c;
    }
}

// A factory that counts the instances alive, for replacement.
std::atomic<int> g_alive{0};
// Claims the same pair as the standard 769 to 771 factory but makes identities, so the class found
// tells which of the two is registered.
struct CountingImp {
  static constexpr int32_t source = 769;
  static constexpr int32_t destination = 771;
  template <class D, class S>
  using Transformer = IdentityTransformer<D, S>;
};
class CountingFactory : public XColorSpaceTransformerFactory<CountingImp> {
 public:
  CountingFactory() { ++g_alive; }
  ~CountingFactory() override { --g_alive; }
};

TEST_F(Registry, ASecondFactoryForAPairReplacesAndFreesTheFirst) {
  g_alive = 0;
  // The registry takes ownership of the raw pointer, which is why the test never deletes it.
  registerColorSpaceTransformerFactory(new CountingFactory);
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(found(771, 769), typeid(IdentityTransformer<uint8_t, uint8_t>));
  registerColorSpaceTransformerFactory(new CountingFactory);
  // One alive, not two: the second registration has already destroyed the first factory.
  EXPECT_EQ(g_alive, 1);
  registerColorSpaceTransformerFactory(new XColorSpaceTransformerFactory<RGBtoYIQFactoryImp>);
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(found(771, 769), typeid(RGBtoYIQFactoryImp::Transformer<uint8_t, uint8_t>));
  // A null factory is ignored, and the pair registered before it is still served.
  registerColorSpaceTransformerFactory(nullptr);
  EXPECT_NE(find(771, 769), nullptr);
}

TEST_F(Registry, ClearingEmptiesEverything) {
  g_alive = 0;
  // Setting null removes the fallback, so equal codes no longer find anything.
  setIdentityTransformerFactory(nullptr);
  EXPECT_EQ(find(769, 769), nullptr);
  registerColorSpaceTransformerFactory(new CountingFactory);
  clearColorSpaceTransformerFactories();
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(find(771, 769), nullptr);
  EXPECT_EQ(find(769, 769), nullptr);
  // Clearing twice, and an identity factory set with no map, are freed too.
  clearColorSpaceTransformerFactories();
  // The identity factory is held apart from the pairs, so it serves 769 to 769 with no pair
  // registered.
  setIdentityTransformerFactory(new XColorSpaceTransformerFactory<IdentityImp>);
  EXPECT_NE(find(769, 769), nullptr);
  clearColorSpaceTransformerFactories();
  EXPECT_EQ(find(769, 769), nullptr);
}

TEST(RegistryLifecycle, LookupBeforeRegistrationFindsNothing) {
  // An earlier test may have left factories behind, so the empty state is made here rather than
  // assumed.
  clearColorSpaceTransformerFactories();
  std::unique_ptr<ImageTransformer> t(findColorSpaceTransformer(info(769, 0, 8), info(769, 0, 8)));
  EXPECT_EQ(t, nullptr);
  registerColorSpaceTransformerFactories();
  t.reset(findColorSpaceTransformer(info(769, 0, 8), info(769, 0, 8)));
  EXPECT_NE(t, nullptr);
  clearColorSpaceTransformerFactories();
}

// Lookups on many threads at once, hits and misses mixed, while another
// thread replaces a factory: every answer is right and nothing is lost.
TEST_F(Registry, ConcurrentLookups) {
  // Readers count their mismatches in an atomic, and the main thread asserts once after the joins.
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) registerColorSpaceTransformerFactory(new XColorSpaceTransformerFactory<CMYKtoRGBKFactoryImp>);
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // Each reader cycles through 769 to 771 (hit), 1025 to 769 (miss) and 1026 to 1025 (hit,
        // the pair being replaced). The offset t makes neighbouring threads start on different
        // pairs.
        const int32_t src = (i + t) % 3 == 0 ? 769 : ((i + t) % 3 == 1 ? 1025 : 1026);
        const int32_t dst = src == 769 ? 771 : (src == 1025 ? 769 : 1025);
        std::unique_ptr<ImageTransformer> x(findColorSpaceTransformer(info(dst, 0, 8), info(src, 0, 8)));
        const bool expected = src != 1025;
        if ((x != nullptr) != expected) ++wrong;
      }
    });
  // The readers are joined before stop is set, so replacement goes on for as long as any lookup
  // runs.
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  EXPECT_EQ(wrong, 0);
  const ImageBufferInfo rgb = info(769, 0, 8);
  std::unique_ptr<ImageTransformer> yiq(findColorSpaceTransformer(info(771, 0, 8), rgb));
  // The extra parentheses keep the commas in the template arguments and braces from splitting the
  // macro's arguments.
  EXPECT_EQ((runRow<uint8_t, uint8_t>(*yiq, info(771, 0, 8), rgb, {255, 255, 255})), (std::vector<uint8_t>{255, 0, 0}));
}

}  // namespace
