// The committed fixtures (the fuzz targets' seeds) are the test writer's
// output, and the fuzz entries run over them, every truncation and
// single-byte corruptions, so that builds without libFuzzer exercise them
// too (under the sanitizers in the instrumented build).
//
// CV_UPDATE_OG2_FIXTURES=1 rewrites the fixtures after a writer change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fuzz/og2_fuzz.h"
#include "tests/og2/og2_test_util.h"

namespace {

using namespace Corvane;
using namespace og2t;

// Builds small image files and extract messages in memory, compares them with the copies on disk,
// then feeds those copies to the fuzz entry points. The messages are drawn from the gray file,
// which is therefore built first. The fuzz tests read the copies on disk, not the fresh bytes, so
// a writer change reaches them only after the fixtures are rewritten.
typedef std::vector<uint8_t> Bytes;

std::string fixtureDir() { return std::string(CV_SOURCE_DIR) + "/tests/og2/fixtures/"; }

// A file that cannot be opened gives an empty vector instead of an error, so callers check for
// emptiness or compare the result.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Small blocks and tiles give even a tiny picture several of each: an 8 x 8 block splits into 2 x
// 3 tiles, the bottom ones 2 rows high.
og2test::Image encoded(std::vector<std::vector<float>> planes, uint32_t w, uint32_t h, uint32_t levels) {
  og2test::EncodeOptions o;
  o.levels = levels;
  o.blockSize = 8;
  o.tileWidth = 4;
  o.tileHeight = 3;
  o.step = 2.0f;
  return og2test::encodeImage(planes, w, h, o);
}

Bytes messageOf(const std::function<CV_STATUS(OG2ExtractorCore&, CVIOStreamInf&)>& f, OG2DBInfo* db) {
  CVIMetadataDatabase md;
  double res = 30;
  md.add(CVIMetadataRecord(CVI_TAG_IMAGE_X_RESOLUTION, CVIMetadataDataType::Float64, &res));
  OG2ExtractorCore core(md, nullptr, false, db);
  std::unique_ptr<CVIODynamicMemStream> s(openDynamicMemStream());
  EXPECT_EQ(f(core, *s), CV_OK);
  return Bytes(s->getBuffer(), s->getBuffer() + s->getLength());
}

// name -> bytes, files first.
std::vector<std::pair<std::string, Bytes>> fixtures() {
  std::vector<std::pair<std::string, Bytes>> out;
  CVIMetadataDatabase md;
  uint8_t one = 1;
  md.add(CVIMetadataRecord(CVI_TAG_IMAGE_NO_DITHER, CVIMetadataDataType::Uint8, &one));
  og2test::Image gray = encoded({pattern(24, 20)}, 24, 20, 2);
  // gray holds only the address of md, so md has to outlive the write below.
  gray.metadata = &md;
  gray.hasRegion = true;
  const int32_t region[4] = {2, 1, 21, 18};
  std::copy(region, region + 4, gray.region);
  out.push_back({"files/gray.og2", og2test::write(gray)});
  out.push_back({"files/rgb.og2", og2test::write(encoded({pattern(17, 13, 1), pattern(17, 13, 2), pattern(17, 13, 3)},
                                                         17, 13, 2))});
  og2test::Image cmyk = encoded(std::vector<std::vector<float>>(4, pattern(12, 10)), 12, 10, 1);
  cmyk.subbands[2].present = false;
  cmyk.nullSymbolEvery = 5;
  out.push_back({"files/cmyk.og2", og2test::write(cmyk)});
  // f holds its own copy of the gray bytes, so later push_backs, which may move the elements of
  // out, do not disturb the database.
  OpenFile f(out[0].second);
  EXPECT_EQ(f.status, CV_OK);
  out.push_back({"messages/info.msg",
                 messageOf([](OG2ExtractorCore& c, CVIOStreamInf& s) { return c.writeImageInfo(s); }, f.db.get())});
  OG2Msg req;
  OG2MsgBlksNeed* need = new OG2MsgBlksNeed(2, 6);
  need->list = {0, 1};
  req.add(std::unique_ptr<OG2MsgSec>(need));
  // Block 3 is not in the header list {0, 1} above, so its tile is asked for without the block's
  // headers, which the reply encodes differently.
  const std::pair<uint32_t, std::vector<uint32_t>> blocks[] = {{0, {0, 1, 2}}, {1, {2}}, {3, {0}}};
  for (const auto& [b, tiles] : blocks) {
    OG2MsgBlksNeed* t = new OG2MsgBlksNeed(1, b);
    t->list = tiles;
    req.add(std::unique_ptr<OG2MsgSec>(t));
  }
  std::unique_ptr<CVIODynamicMemStream> rs(openDynamicMemStream());
  EXPECT_TRUE(req.write(*rs));
  Bytes request(rs->getBuffer(), rs->getBuffer() + rs->getLength());
  out.push_back({"messages/request.msg", request});
  out.push_back({"messages/reply.msg", messageOf(
                                            [&](OG2ExtractorCore& c, CVIOStreamInf& s) {
                                              CVIOMemStream in;
                                              Bytes copy = request;
                                              in.initialize(copy.data(), (uint32_t)copy.size());
                                              in.open();
                                              return c.answerRequest(in, s);
                                            },
                                            f.db.get())});
  return out;
}

TEST(OG2Fixtures, CommittedFixturesAreTheWritersOutput) {
  bool update = std::getenv("CV_UPDATE_OG2_FIXTURES") != nullptr;
  for (const auto& [name, bytes] : fixtures()) {
    if (update) {
      // Rewriting comes before the comparison, so an update run also reads back what it wrote.
      ASSERT_TRUE(og2test::writeFile(fixtureDir() + name, bytes)) << name;
    }
    EXPECT_EQ(readFile(fixtureDir() + name), bytes) << name << " (CV_UPDATE_OG2_FIXTURES=1 rewrites it)";
  }
}

// Only the untouched input has to return 0; for the variants the result is ignored and what counts
// is that the entry comes back. The first four bytes are never changed. Ten bytes with a stride of
// 2 give ten truncations, of 0 to 9 bytes, and nine corruptions, three values at each of the
// offsets 4, 6 and 8.
void overVariants(const Bytes& f, int (*entry)(const uint8_t*, size_t), size_t stride) {
  EXPECT_EQ(entry(f.data(), f.size()), 0);
  for (size_t n = 0; n < f.size(); ++n) entry(f.data(), n);
  for (size_t i = 4; i < f.size(); i += stride)
    for (uint8_t v : {0x00, 0xFF, 0x80}) {
      Bytes g = f;
      g[i] = v;
      entry(g.data(), g.size());
    }
}

TEST(OG2FuzzEntry, FilesTruncationsAndCorruptions) {
  for (const char* name : {"gray.og2", "rgb.og2", "cmyk.og2"}) {
    Bytes f = readFile(fixtureDir() + "files/" + name);
    // An empty fixture would leave nothing to cut or corrupt, and the test could pass without
    // trying anything.
    ASSERT_FALSE(f.empty()) << name;
    overVariants(f, &og2fuzz::runFile, 2);
  }
}

TEST(OG2FuzzEntry, MessagesTruncationsAndCorruptions) {
  for (const char* name : {"info.msg", "request.msg", "reply.msg"}) {
    Bytes f = readFile(fixtureDir() + "messages/" + name);
    ASSERT_FALSE(f.empty()) << name;
    overVariants(f, &og2fuzz::runMessage, 1);
  }
}

}  // namespace
