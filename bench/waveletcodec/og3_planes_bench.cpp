// Chunk fetches through the plane store: every subblock of a large planeset
// (8192 x 8192 RGB by default, coded losslessly by the planeset encoder and
// stored data-first in pipe order), fetched in pipe order and in random
// order, in the full and the partial memory model, with and without read
// buffers. Each row sets our MB/s of chunk bytes beside a plain pread of the
// same byte ranges in the same order (the physical limit of the page cache)
// and prints the ratio.
//
// Usage: bench_og3_planes [SIZE] [FILE]. The coded file is kept (default
// $TMPDIR/og3_planes_bench_SIZE.ovx) so that later runs skip the encode.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imagepipeline/core/CVIRawImageReader.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3writer/OG3PlanesetEncoder.h"

using namespace Corvane;

namespace {

// Seconds on a monotonic clock with an arbitrary start, so only the difference of two calls means
// anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Collects the encoder's subblocks (they arrive in pipe order) as plane entries.
struct Collect : OG3SubblockSink {
  // Keeps a reference, not a copy: the image info has to outlive the sink.
  explicit Collect(const OG3ImageInfo& i) : info(i) {}
  CV_STATUS addSubblock(const OG3ChunkPos&, std::unique_ptr<SubblockChunk[]> slots, float) override {
    for (uint32_t k = 0; k < (uint32_t)info.bands * info.slotsPerBand; ++k) {
      const SubblockChunk& c = slots[k];
      if (!c.present()) {
        // A run of absent slots becomes one entry whose skip grows, and the run carries on across
        // bands and across calls. Slots present, absent, absent, present give three entries: a
        // chunk, an absent one raised from 1 to 2, and a chunk.
        if (!entries.empty() && !entries.back().data)
          ++entries.back().skip;
        else
          entries.push_back(OG3PlaneEntry::absent(1));
        continue;
      }
      // The payload is copied because the slots are freed when this call returns, while the
      // entries are needed until the file is written.
      entries.push_back(OG3PlaneEntry::chunk(std::vector<uint8_t>(c.payload(), c.payload() + c.length()), c.word(),
                                             c.fBit()));
    }
    return CV_OK;
  }
  const OG3ImageInfo& info;
  std::vector<OG3PlaneEntry> entries;
};

// Codes a synthetic image in memory first and opens the output only after the pass has succeeded;
// then come the file version, the header packet and the planeset packet, in that order.
bool encodeFile(uint32_t n, const std::string& path) {
  std::printf("coding %ux%u RGB into %s ...\n", n, n, path.c_str());
  std::vector<uint8_t> px((size_t)n * n * 3);
  // The fixed seed gives the same pixels, and so the same input to the encoder, on every run with
  // the same size.
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x)
      for (int b = 0; b < 3; ++b) {
        // Smooth structure with a little noise, like imagery.
        int v = (int)(128 + 60 * std::sin((x + 37 * b) * 0.013) * std::cos(y * 0.011) + (rng() % 9));
        // Bands are interleaved by pixel: with n = 8192, band 1 of x = 2, y = 1 lands at (8192 +
        // 2) * 3 + 1 = 24583.
        px[((size_t)y * n + x) * 3 + b] = (uint8_t)std::min(255, std::max(0, v));
      }
  OG3ImageInfo info(0, (uint8_t)std::min<uint32_t>(6, OG3ImageInfo::maxLevelCount(n, n)), n, n, 64, 3, 32, 5, 0,
                    255, 10, 8, 1);
  info.distortionRecords = 1;
  // Ordering and layout have to match the arguments of writePlanesetBody below, since the header
  // describes the body written there.
  info.ordering = OG3_ORDERING_PIPE;
  info.layout = OG3_LAYOUT_DATA_FIRST;
  CVIOMemStream raw;
  // The length is passed as 32 bits, so n * n * 3 must stay below 2^32; 8192 needs 201326592
  // bytes, and 37837 is the largest n that fits.
  raw.initialize(px.data(), (uint32_t)px.size());
  raw.open();
  CVIRawImageReader* reader = CVIRawImageReader::create();
  CVIPixel props(CVIColorSpace::RGB, 3, CVIDataType::Uint8);
  if (reader->initialize(&raw, props, n, n, false) != CV_OK) return false;
  Collect sink(info);
  double t0 = now();
  OG3PlanesetEncoder enc(64, info, reader, -(1 << 25), (1 << 25) - 1, 0, &sink);
  CV_STATUS st = enc.runPass();
  // Released before the status is tested, so a failed pass lets go of the reader too.
  reader->release();
  if (st != CV_OK) return false;
  std::printf("  coded in %.1f s\n", now() - t0);
  std::unique_ptr<CVIOFileStream> out(openFileStreamForWriting(CVFileSpec(path.c_str())));
  if (!out) return false;
  CVIOBigEndianWriter w(out.get());
  OG3FileVersion().write(*out);
  OG3HeaderPacket h(new OG3PacketType(OG3_PACKET_HEADER, 0, 0, 1));
  h.setImageInfo(info);
  int64_t lp;
  h.type()->writeHeader(w, lp);
  int64_t s0 = out->tell();
  h.writeBody(w);
  // The body's length is known only once it is written: a body from offset 100 to 340 patches in
  // 240. This must happen before lp is reused for the planeset packet.
  h.type()->patchLength(w, lp, (uint64_t)(out->tell() - s0));
  OG3PacketType pt(OG3_PACKET_PLANESET, 0, 0, 1);
  pt.minorVersion = 1;
  pt.writeHeader(w, lp);
  s0 = out->tell();
  if (writePlanesetBody(w, OG3_ORDERING_PIPE, OG3_LAYOUT_DATA_FIRST, true, 0, sink.entries) != CV_OK) return false;
  pt.patchLength(w, lp, (uint64_t)(out->tell() - s0));
  return out->close() == CV_OK;
}

// The byte range of one subblock's chunks; bytes is 0 when it has none, and preadRun then skips
// it.
struct Span {
  uint32_t subband, index;
  int64_t pos;
  uint64_t bytes;
};

// Members are destroyed in reverse order, so the plane source goes before the image source,
// container and stream it was built on. A null planes is the sign that some step of opening
// failed.
struct Opened {
  std::unique_ptr<CVIOFileStream> stream;
  std::unique_ptr<OG3FileSimpleContainer> c;
  std::unique_ptr<OG3FileSimpleImageSource> img;
  std::unique_ptr<OG3FileSimplePlaneSource> planes;
  double openSeconds = 0;
  Opened(const std::string& path, int32_t model) {
    double t0 = now();
    stream.reset(new CVIOFileStream());
    stream->initialize(CVFileSpec(path.c_str()), "rb");
    c.reset(new OG3FileSimpleContainer(stream.get(), 1));
    if (c->open() != CV_OK) return;
    img.reset(new OG3FileSimpleImageSource(*c, 1));
    if (img->open() != CV_OK) return;
    planes.reset(new OG3FileSimplePlaneSource(*img, model));
    if (planes->open() != CV_OK) planes.reset();
    openSeconds = now() - t0;
  }
};

}  // namespace

// Surveys the file once to learn each subblock's range, then times the same list of spans through
// the store and through pread for each setting.
int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? (uint32_t)std::atoi(argv[1]) : 8192;
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = argc > 2 ? argv[2]
                                    : std::string(tmp && *tmp ? tmp : "/tmp") + "/og3_planes_bench_" +
                                          std::to_string(n) + ".ovx";
  // When the file is already there, n only names and labels it; the band and slot counts come from
  // the file itself.
  if (access(path.c_str(), R_OK) != 0 && !encodeFile(n, path)) {
    std::fprintf(stderr, "could not code the image\n");
    return 1;
  }
  // Where every subblock's chunk bytes lie (from the full table), in pipe order.
  std::vector<Span> spans;
  uint64_t total = 0;
  {
    // This scope closes the survey's handles before any timed run opens its own.
    Opened o(path, OG3_MEMORY_MODEL_FULL);
    if (!o.planes) return 1;
    const OG3ImageInfo& info = o.planes->planeInfo();
    std::unique_ptr<OG3FilePlaneStoreClient> client(o.planes->createClient());
    std::vector<SubblockChunk> chunks((size_t)info.bands * info.slotsPerBand);
    std::unique_ptr<OG3SubblockIter> it(makeSubblockIter(OG3_ORDERING_PIPE));
    it->init(info);
    it->reset();
    while (!it->pos.isInvalid()) {
      bool found = false;
      OG3ChunkLocation loc;
      o.planes->fileStore()->lookup(og3AnyChunk(it->pos.subband, it->pos.index), *client->reader(), found, loc);
      client->fetch(it->pos.subband, it->pos.index, chunks.data());
      uint64_t bytes = 0;
      // Each present chunk counts its length plus 2 bytes: lengths 100 and 50 with one absent slot
      // give 154. The timed loop below uses the same sum, so both speeds rest on equal byte
      // counts.
      for (const SubblockChunk& c : chunks)
        if (c.present()) bytes += c.length() + 2;
      spans.push_back({it->pos.subband, it->pos.index, found ? loc.dataPos : 0, bytes});
      total += bytes;
      it->advance(1);
    }
    std::printf("%ux%u RGB, %zu subblocks, %.1f MB of chunk data, %u levels\n", n, n, spans.size(), total / 1e6,
                info.levels);
  }
  std::vector<Span> shuffled = spans;
  // One shuffle with a fixed seed serves all the random rows, for our fetches and for pread alike,
  // which keeps them comparable.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));

  // pread of the same ranges, same order.
  auto preadRun = [&](const std::vector<Span>& order) {
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> buf;
    double t0 = now();
    uint64_t got = 0;
    for (const Span& s : order) {
      if (!s.bytes) continue;
      // Shrinking a vector keeps its capacity, so reallocation stops once the largest range has
      // been met.
      buf.resize(s.bytes);
      got += (uint64_t)pread(fd, buf.data(), s.bytes, s.pos);
    }
    double t = now() - t0;
    close(fd);
    return got / t / 1e6;
  };
  std::printf("\n%-8s %-8s %-8s %10s %10s %7s %8s\n", "order", "model", "buffers", "ours MB/s", "pread MB/s", "ratio",
              "open s");
  for (int32_t model : {OG3_MEMORY_MODEL_FULL, OG3_MEMORY_MODEL_PARTIAL})
    for (bool buffers : {false, true}) {
      // Set before the file is opened, so that the choice holds for the open as well as for the
      // fetches.
      if (buffers)
        setenv("OG3_USE_STREAM_BUFFERS", "1", 1);
      else
        unsetenv("OG3_USE_STREAM_BUFFERS");
      Opened o(path, model);
      if (!o.planes) return 1;
      const OG3ImageInfo& info = o.planes->planeInfo();
      std::vector<SubblockChunk> chunks((size_t)info.bands * info.slotsPerBand);
      // Both orders share one opened file, hence the same open time in the two rows, but each gets
      // a fresh client.
      for (int random = 0; random < 2; ++random) {
        const std::vector<Span>& order = random ? shuffled : spans;
        std::unique_ptr<OG3FilePlaneStoreClient> client(o.planes->createClient());
        client->beginAccess();
        double t0 = now();
        uint64_t got = 0;
        for (const Span& s : order) {
          if (client->fetch(s.subband, s.index, chunks.data()) != CV_OK) return 1;
          for (const SubblockChunk& c : chunks)
            if (c.present()) got += c.length() + 2;
        }
        // Taken before endAccess, as the clock was started after beginAccess, so neither call
        // counts. MB means 10^6 bytes.
        double ours = got / (now() - t0) / 1e6;
        client->endAccess();
        double limit = preadRun(order);
        std::printf("%-8s %-8s %-8s %10.0f %10.0f %7.2f %8.2f\n", random ? "random" : "pipe",
                    model == OG3_MEMORY_MODEL_FULL ? "full" : "partial", buffers ? "on" : "off", ours, limit,
                    ours / limit, o.openSeconds);
      }
    }
  return 0;
}
