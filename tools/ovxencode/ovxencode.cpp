// ovxencode IN OUT [options]
// Reads a TIFF/GeoTIFF or JPEG image through the project's readers and
// writes it as a generation-3 Orvix file through OG3ImageWriter: losslessly
// unless a target size is given, with the source's georeferencing and
// metadata. Tests, benchmarks and the demo make their files with it.
//
// The output appears only when the whole file has been written: the tool
// writes OUT.partial beside it and renames it at the end, so a failure (a bad
// option, a refused parameter, a full disk) never leaves a file that looks
// complete. Exit status 0 on success, 1 when the image cannot be written, 2
// on bad usage. Messages go to standard error; --verbose prints what was
// written to standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVLogWriterInf.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/filters/CVIBandSelectFilter.h"
#include "imagepipeline/readers/JpegImageReader.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "waveletcodec/og3writer/OG3EncoderTool.h"
#include "waveletcodec/og3writer/OG3ImageWriter.h"
#include "waveletcodec/og3writer/OG3WriterStatus.h"

using namespace Corvane;

namespace {

// The limits named in this text, such as 5 to 64 for the block size, are enforced separately by
// the option checks in main(), so a change to one needs the same change in the other.
const char kUsage[] =
    "usage: ovxencode IN OUT [options]\n"
    "  IN   a TIFF/GeoTIFF (.tif, .tiff) or JPEG (.jpg, .jpeg) image\n"
    "  OUT  the Orvix file to write (generation 3)\n"
    "options:\n"
    "  --target-size N[k|m]   whole file at most N bytes (lossy); default: lossless\n"
    "  --two-pass             code the image twice instead of holding it in memory\n"
    "                         (with --target-size; memory stays small)\n"
    "  --levels N             wavelet levels (default: from the smaller side)\n"
    "  --block-size N         subblock side, 5 to 64 (default 64)\n"
    "  --strip-height N       rows read per strip, even (default 4)\n"
    "  --scene X,Y,W,H        write only this part of the image\n"
    "  --mag M                write the image (or scene) at magnification M\n"
    "  --aoi X,Y,W,H[@M]      area of interest in pixels of the written image\n"
    "                         (at magnification M, default 1)\n"
    "  --aoi-weight W         weight of the area of interest (default 2)\n"
    "  --aoi-target-size N    bytes for the area of interest (default: a share\n"
    "                         of the target by its size and weight)\n"
    "  --password-file FILE   lock the image with the password in FILE (first line)\n"
    "  --password P           the same with the password given here (visible to\n"
    "                         other users of the machine while the tool runs)\n"
    "  --no-metadata          leave out the metadata block\n"
    "  --no-distortion-words  chunks without distortion words (lossless only)\n"
    "  --world-file           also write a world file next to OUT\n"
    "  --verbose              print what was written\n"
    "  --help                 this text\n";

// Returns the exit status for bad usage, so that callers can write "return usage(...)". A null
// error prints only the option text, for cases where the reason has already been printed.
int usage(const char* error) {
  if (error) std::fprintf(stderr, "ovxencode: %s\n", error);
  std::fputs(kUsage, stderr);
  return 2;
}

// Returns exit status 1 in the same way. A status without a text of its own is still reported, as
// "failed" with its number.
int failure(const char* what, CV_STATUS s) {
  const char* text = og3WriterStatusText(s);
  std::fprintf(stderr, "ovxencode: %s: %s (status %u)\n", what, text ? text : "failed", (unsigned)s);
  return 1;
}

// Accepts a whole non-negative decimal number and nothing after it, except one k or m where
// sizeSuffix allows it. The suffixes are binary: "10k" gives 10 x 1024 = 10240 and "2m" gives
// 2097152. A null or empty string is refused, which lets callers pass the result of a missing
// option value straight in. out is written only on success.
bool parseInt64(const char* s, int64_t& out, bool sizeSuffix = false) {
  if (!s || !*s) return false;
  // strtoll reports an out-of-range number only through errno and never clears it, so an old error
  // would otherwise be taken for one of this call.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (errno || end == s) return false;
  int64_t mul = 1;
  if (sizeSuffix && *end) {
    // The test of end[1] makes the suffix the last character, so "10kb" is refused instead of
    // being read as 10k.
    if ((*end == 'k' || *end == 'K') && !end[1]) mul = 1024;
    else if ((*end == 'm' || *end == 'M') && !end[1]) mul = 1024 * 1024;
    else return false;
  } else if (*end) {
    return false;
  }
  // Dividing the limit by the multiplier tests for overflow before the multiplication, which as a
  // signed overflow would be undefined.
  if (v < 0 || v > INT64_MAX / mul) return false;
  out = v * mul;
  return true;
}

bool parseDouble(const char* s, double& out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  out = std::strtod(s, &end);
  // strtod also reads "inf" and "nan" and gives infinity for numbers that are too large; isfinite
  // refuses them all. Unlike parseInt64, out may already have been changed when this returns
  // false.
  return end != s && !*end && std::isfinite(out);
}

// X,Y,W,H with an optional @M.
bool parseRect(const char* s, double r[4], double* mag) {
  std::string text(s ? s : "");
  if (mag) {
    *mag = 1.0;
    size_t at = text.find('@');
    if (at != std::string::npos) {
      if (!parseDouble(text.substr(at + 1).c_str(), *mag) || !(*mag > 0)) return false;
      text = text.substr(0, at);
    }
  }
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',');
    // The first three numbers must be followed by a comma and the fourth must not be, so both
    // "1,2,3" and "1,2,3,4,5" are refused. A null s becomes an empty text and fails here on the
    // first pass.
    if ((i < 3) != (comma != std::string::npos)) return false;
    std::string part = i < 3 ? text.substr(0, comma) : text;
    if (!parseDouble(part.c_str(), r[i])) return false;
    if (i < 3) text = text.substr(comma + 1);
  }
  return r[0] >= 0 && r[1] >= 0 && r[2] > 0 && r[3] > 0;
}

std::string lowerExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder name: "/data.v2/scan" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string e = path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold for non-ASCII bytes.
  for (char& c : e) c = (char)std::tolower((unsigned char)c);
  return e;
}

// JPEG by its first bytes (FF D8), TIFF otherwise.
bool looksLikeJpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char b[2] = {0, 0};
  in.read(reinterpret_cast<char*>(b), 2);
  // A file that is missing or shorter than two bytes gives a short count and so counts as not
  // JPEG; the reader chosen afterwards reports the real error.
  return in.gcount() == 2 && b[0] == 0xFF && b[1] == 0xD8;
}

// Warnings of the writer on standard error.
class StderrLog : public CVIOLogWriterInf {
 public:
  void setLevel(uint32_t level) override { m_level = level; }
  uint32_t getLevel() override { return m_level; }
  // The level argument is not looked at: whatever text arrives here is printed as a warning. The
  // stored level is only handed back through getLevel().
  void write(uint32_t, const char* text) override { std::fprintf(stderr, "ovxencode: warning: %s\n", text); }

 private:
  uint32_t m_level = CV_LOG_WARNING;
};

// Owns one reference to an image stage and releases it on every way out of main(). It can still be
// copied by the language's default, which would release the stage twice, so it is used only in
// place.
struct StageHolder {
  CVIImageStage* p = nullptr;
  ~StageHolder() {
    if (p) p->release();
  }
};

std::string readPasswordFile(const std::string& path, bool& ok) {
  std::ifstream in(path);
  std::string line;
  // ok is false when the file cannot be opened or holds no line at all. A first line that is empty
  // leaves ok true with an empty result, which main() refuses separately.
  ok = (bool)in && (bool)std::getline(in, line);
  // getline removes only the line feed, so a file with CRLF line ends would otherwise add a
  // carriage return to the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  // The starting values mark options that were not given. For levels that is -1, because 0 is a
  // valid level count; for the others it is 0, and a targetSize of 0 means lossless.
  int64_t targetSize = 0, aoiTarget = 0, levels = -1, blockSize = 0, stripHeight = 0;
  bool twoPass = false, noMetadata = false, noWords = false, worldFile = false, verbose = false;
  bool haveScene = false, haveAoi = false, havePassword = false;
  double scene[4] = {0, 0, 0, 0}, aoi[4] = {0, 0, 0, 0}, mag = 1.0, aoiMag = 1.0, aoiWeight = 2.0;
  std::string password;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not see it again.
    // The value is not examined here, so one that begins with "-" is taken as it stands. At the
    // end of the arguments it prints the reason and returns null, which the parse functions
    // refuse.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ovxencode: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--target-size") {
      // Zero is refused because it is the internal mark for lossless writing.
      if (!parseInt64(value("--target-size"), targetSize, true) || targetSize == 0)
        return usage("--target-size takes a positive byte count (k and m suffixes allowed)");
    } else if (a == "--two-pass") {
      twoPass = true;
    } else if (a == "--levels") {
      // The upper limit also keeps the value within the uint8_t it is cast to below.
      if (!parseInt64(value("--levels"), levels) || levels > 63) return usage("--levels takes 0 to 63");
    } else if (a == "--block-size") {
      if (!parseInt64(value("--block-size"), blockSize) || blockSize < 5 || blockSize > 64)
        return usage("--block-size takes 5 to 64");
    } else if (a == "--strip-height") {
      if (!parseInt64(value("--strip-height"), stripHeight) || stripHeight < 2 || (stripHeight & 1) ||
          stripHeight > 65536)
        return usage("--strip-height takes an even number of rows");
    } else if (a == "--scene") {
      if (!parseRect(value("--scene"), scene, nullptr)) return usage("--scene takes X,Y,W,H");
      haveScene = true;
    } else if (a == "--mag") {
      if (!parseDouble(value("--mag"), mag) || !(mag > 0) || mag > 1) return usage("--mag takes a value in (0, 1]");
    } else if (a == "--aoi") {
      if (!parseRect(value("--aoi"), aoi, &aoiMag)) return usage("--aoi takes X,Y,W,H or X,Y,W,H@M");
      haveAoi = true;
    } else if (a == "--aoi-weight") {
      if (!parseDouble(value("--aoi-weight"), aoiWeight) || aoiWeight < 0)
        return usage("--aoi-weight takes a non-negative number");
    } else if (a == "--aoi-target-size") {
      // Zero is allowed and equals leaving the option out, so the share of the target described in
      // the usage text applies.
      if (!parseInt64(value("--aoi-target-size"), aoiTarget, true))
        return usage("--aoi-target-size takes a byte count");
    } else if (a == "--password") {
      const char* v = value("--password");
      if (!v || !*v) return usage("--password takes a non-empty password");
      password = v;
      havePassword = true;
    } else if (a == "--password-file") {
      const char* v = value("--password-file");
      // value() has already printed the reason, so no second message is given.
      if (!v) return usage(nullptr);
      bool ok = false;
      password = readPasswordFile(v, ok);
      if (!ok || password.empty()) return usage("--password-file: cannot read a password from that file");
      havePassword = true;
    } else if (a == "--no-metadata") {
      noMetadata = true;
    } else if (a == "--no-distortion-words") {
      noWords = true;
    } else if (a == "--world-file") {
      worldFile = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(("unknown option " + a).c_str());
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return usage("give one input and one output file");
  // The checks that depend on several options wait until the loop has ended, so the options can
  // come in any order.
  if (twoPass && targetSize == 0) return usage("--two-pass needs --target-size");
  if (noWords && targetSize > 0) return usage("--no-distortion-words cannot be used with --target-size");
  if (aoiTarget > 0 && !haveAoi) return usage("--aoi-target-size needs --aoi");
  const std::string in = positional[0], out = positional[1];
  if (in == out) return usage("the output must not be the input");

  // The reader by the file's content (a JPEG starts with FF D8).
  StageHolder source;
  CV_STATUS st;
  const std::string ext = lowerExtension(in);
  // The extension is a second way to the JPEG reader: a .jpg without the two leading bytes still
  // goes there and not to the TIFF reader.
  if (looksLikeJpeg(in) || ext == "jpg" || ext == "jpeg") {
    JpegImageReader* r = JpegImageReader::create();
    if (!r) return failure("reading the input", CV_OUT_OF_MEMORY);
    // The holder takes the reader before initialize() runs, so a reader that fails to open its
    // file is released too.
    source.p = r;
    st = r->initialize(CVFileSpec(in.c_str()), true);
  } else {
    TIFFXImageReader* r = TIFFXImageReader::create();
    if (!r) return failure("reading the input", CV_OUT_OF_MEMORY);
    source.p = r;
    st = r->initialize(CVFileSpec(in.c_str()), true);
  }
  if (st) {
    std::fprintf(stderr, "ovxencode: %s: cannot be read as a TIFF or JPEG image (status %u)\n", in.c_str(),
                 (unsigned)st);
    return 1;
  }

  // Spaces the format has no colour model for (an alpha band, YIQ, ...) keep
  // every band as a multispectral image.
  uint32_t model, code2, transform;
  if (!og3ColorCodes(source.p->getColorSpace(), model, code2, transform)) {
    CVIBandSelectFilter* f = CVIBandSelectFilter::create();
    if (!f) return failure("reading the input", CV_OUT_OF_MEMORY);
    std::vector<uint16_t> all(source.p->getNumBands());
    for (uint16_t b = 0; b < all.size(); ++b) all[b] = b;
    // The filter gets the identity list 0, 1, 2, ... so it keeps the bands and their order and
    // changes only the colour space that is reported.
    st = f->initialize(source.p, all.data(), (uint16_t)all.size(), CVIColorSpace::Multispectral);
    // The holder gives up its reference to the reader and takes the filter instead. This comes
    // before the status test, so that the filter is released even when its initialize() failed.
    source.p->release();
    source.p = f;
    if (st) return failure("reading the input", st);
    if (verbose)
      std::printf("%s: its colour space has no model in the format; its %u bands are written as multispectral\n",
                  in.c_str(), (unsigned)all.size());
  }

  // source is declared before the writer and is therefore destroyed after it, so the stage
  // outlives the writer that was built on it.
  OG3ImageWriter writer(source.p);
  StderrLog log;
  writer.setLogWriter(&log);
  if ((st = writer.initialize()) != CV_OK) return failure(in.c_str(), st);
  // Only options that were given are passed on; otherwise the writer keeps its own values for
  // levels, block size and strip height.
  if (levels >= 0) writer.levels = (uint8_t)levels;
  if (blockSize > 0) writer.blockSize = (uint16_t)blockSize;
  if (stripHeight > 0 && (st = writer.setStripHeight((int32_t)stripHeight)) != CV_OK)
    return failure("--strip-height", st);
  writer.targetFileSize = targetSize;
  writer.twoPass = twoPass;
  writer.writeMetadata = !noMetadata;
  writer.mseFlag = !noWords;
  // A weight or byte target has an effect only together with --aoi. A weight without an area is
  // ignored, whereas a non-zero byte target without one was refused above.
  if (haveAoi) {
    writer.aoiScene.reset(new CVIScene(aoi[0], aoi[1], aoi[2], aoi[3], aoiMag));
    writer.aoiWeight = (float)aoiWeight;
    writer.aoiTargetSize = aoiTarget;
  }
  if (havePassword) writer.setPassword(password.c_str());
  std::fill(password.begin(), password.end(), '\0');

  CVIScene whole(0, 0, source.p->getWidth(), source.p->getHeight(), 1.0);
  CVIScene target = haveScene ? CVIScene(scene[0], scene[1], scene[2], scene[3], 1.0) : whole;
  // The writer is given a scene in pixels of the magnified image, while --scene is in full-size
  // pixels. For 101,50,333,200 at 0.5 the corner 50.5,25 becomes 50,25 and the size 166.5 x 100
  // becomes 167 x 100; rounding the size up keeps a small scene from shrinking to zero pixels.
  if (mag != 1.0) {
    // The scene's pixels at the magnification.
    target = CVIScene(std::floor(target.getUpperLeftX() * mag), std::floor(target.getUpperLeftY() * mag),
                      std::ceil(target.getWidth() * mag), std::ceil(target.getHeight() * mag), mag);
  }

  // The partial file lies in the same folder as OUT, so the rename stays within one file system
  // and does not have to copy data.
  const std::string partial = out + ".partial";
  if ((st = writer.setOutputFileSpec(partial.c_str())) != CV_OK) return failure("the output", st);
  // The writer knows only the .partial name, so the world file is written further down, after the
  // rename and from the final name.
  writer.setWriteWorldFile(false);
  st = writer.write(target);
  if (st) {
    std::remove(partial.c_str());
    return failure(("writing " + out).c_str(), st);
  }
  // On POSIX systems rename replaces an existing OUT in one step, so another process sees either
  // the old file or the complete new one.
  if (std::rename(partial.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "ovxencode: cannot rename %s to %s: %s\n", partial.c_str(), out.c_str(),
                 std::strerror(errno));
    // Removed only after the message is printed, because remove can change the errno that strerror
    // reads.
    std::remove(partial.c_str());
    return 1;
  }
  if (worldFile) {
    // The georeferencing is taken for the scene that was written, so a crop or a magnification is
    // reflected in the world file. A failure here gives status 1 although the image itself is
    // already in place.
    const CVIGeoCoord geo = source.p->getGeoCoord().forScene(target);
    if ((st = geo.writeWorldFile(CVFileSpec(out.c_str()), true)) != CV_OK)
      return failure("writing the world file", st);
  }
  if (verbose) {
    struct stat sb;
    // A failed stat does not fail the run, since the image has been written; the size is then
    // printed as -1.
    long long bytes = stat(out.c_str(), &sb) == 0 ? (long long)sb.st_size : -1;
    std::printf("%s: %ux%u, %u bands, %lld bytes%s\n", out.c_str(), (unsigned)std::lround(target.getWidth()),
                (unsigned)std::lround(target.getHeight()), (unsigned)source.p->getNumBands(), bytes,
                targetSize ? "" : " (lossless)");
  }
  return 0;
}
