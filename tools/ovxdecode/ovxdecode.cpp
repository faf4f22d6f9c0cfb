// ovxdecode FILE OUT.tif [options]
// Decodes a scene of a generation-3 Orvix file through the project's
// decoder tool (container, plane store, decode cache, synthesis) and writes
// it as a GeoTIFF through GDAL, with the image's georeferencing and
// coordinate system, so that the result can be checked with gdalinfo and
// compared pixel by pixel. The scene is read strip by strip; memory stays
// a few strips whatever the image's size.
//
// Exit status 0 on success, 1 when the file cannot be decoded or written, 2
// on bad usage. Messages go to standard error.
#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_string.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecoderTool.h"

using namespace Corvane;

namespace {

const char kUsage[] =
    "usage: ovxdecode FILE OUT.tif [options]\n"
    "  FILE  a generation-3 Orvix file\n"
    "  OUT   the GeoTIFF to write\n"
    "options:\n"
    "  --scene X,Y,W,H        decode only this scene, in pixels at the\n"
    "                         magnification (default: the whole image)\n"
    "  --mag M                magnification, a power of two: 1, 0.5 (or 1/2),\n"
    "                         0.25, ... down to the image's smallest, or 2, 4, ...\n"
    "  --password P           the password of a locked image (visible to other\n"
    "                         users of the machine while the tool runs)\n"
    "  --password-file FILE   the same, from the first line of FILE\n"
    "  --image ID             the image id within the file (default: the first)\n"
    "  --help                 this text\n";

int usage(const char* error) {
  if (error) std::fprintf(stderr, "ovxdecode: %s\n", error);
  std::fputs(kUsage, stderr);
  return 2;
}

// Gives null for a status that has no wording of its own; failure() then prints "failed" with the
// number, so an unlisted status can still be told apart.
const char* statusText(CV_STATUS s) {
  switch (s) {
    case CV_OG3_READ: return "the file is cut short or unreadable";
    case CV_OG3_FORMAT: return "the file is malformed";
    case CV_OG3_BAD_VERSION: return "not a generation-3 Orvix file, or a version this decoder does not know";
    case CV_OG3_BAD_ARGUMENT: return "the scene cannot be decoded from this image";
    case CV_OG3_BAD_CONTEXT: return "the file lacks a packet the image needs";
    case CV_OG3_SECURITY: return "the image is locked: wrong or missing password";
    case CV_OG3_OUT_OF_MEMORY:
    case CV_OUT_OF_MEMORY: return "out of memory";
    case CV_IMG_UNSUPPORTED_DATA_TYPE: return "unsupported sample type";
    case CV_IMG_UNSUPPORTED_COLOR_SPACE: return "unsupported colour model";
    case CV_IMG_EMPTY_SCENE: return "the scene does not meet the image";
    case CV_IMG_SCENE_OUTSIDE: return "the scene reaches outside the image";
    case CV_IMG_MAG_OUT_OF_RANGE: return "magnification outside the image's levels";
    default: return nullptr;
  }
}

int failure(const char* what, CV_STATUS s) {
  const char* text = statusText(s);
  std::fprintf(stderr, "ovxdecode: %s: %s (status %u)\n", what, text ? text : "failed", (unsigned)s);
  return 1;
}

// Reads a finite number or a quotient, and the whole string must be used up. A quotient is split
// at the first slash and both sides are parsed by the same function: "1/2" gives 0.5, and "1/2/4"
// is read as 1/(2/4), which is 2. Empty text and a zero divisor are refused.
bool parseDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  const size_t slash = s.find('/');
  if (slash != std::string::npos) {
    double a, b;
    if (!parseDouble(s.substr(0, slash), a) || !parseDouble(s.substr(slash + 1), b) || b == 0) return false;
    out = a / b;
    return std::isfinite(out);
  }
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  // errno catches values out of double's range, end == s.c_str() means no digits were found, and
  // *end == 0 refuses trailing text such as "0.5x". The finite test is still needed because strtod
  // accepts "inf" and "nan".
  return errno == 0 && end != s.c_str() && *end == 0 && std::isfinite(out);
}

// Takes exactly four numbers, X, Y, W and H. Only W and H are checked for sign; X and Y may be
// negative or fractional at this point.
bool parseScene(const std::string& s, double v[4]) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = s.find(',', at);
    // The first three numbers must be followed by a comma and the fourth must not: "1,2,3" fails
    // at i = 2 and "1,2,3,4,5" at i = 3.
    if ((i < 3) != (comma != std::string::npos)) return false;
    if (!parseDouble(s.substr(at, i < 3 ? comma - at : std::string::npos), v[i])) return false;
    // On the last pass comma is npos and this wraps to 0, which does no harm because the loop ends
    // there.
    at = comma + 1;
  }
  return v[2] > 0 && v[3] > 0;
}

// The level of a magnification that is a power of two.
bool powerOfTwo(double mag, int& level) {
  if (!(mag > 0)) return false;
  // The level counts halvings: 0.5 gives 1, 0.25 gives 2, and a magnification of 2 gives -1. For
  // 0.3 the logarithm gives about 1.737, which rounds to 2 and is 0.263 away, so it is refused.
  const double l = -std::log2(mag);
  level = (int)std::lround(l);
  return std::fabs(l - level) < 1e-9 && level >= -60 && level <= 63;
}

// Only the first line counts. The carriage return of a file with Windows line ends is dropped, as
// it would otherwise become part of the password. An empty file still returns true, with an empty
// password.
bool readPasswordFile(const char* path, std::string& out) {
  std::ifstream f(path);
  if (!f) return false;
  std::getline(f, out);
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return true;
}

// Signed bytes share GDT_Byte with unsigned ones, so signedByte carries the difference to the
// PIXELTYPE creation option in main. GDT_Unknown makes main stop before it creates any output.
GDALDataType gdalType(CVIDataType t, bool& signedByte) {
  signedByte = false;
  switch (t) {
    case CVIDataType::Uint8: return GDT_Byte;
    case CVIDataType::Sint8: signedByte = true; return GDT_Byte;
    case CVIDataType::Uint16: return GDT_UInt16;
    case CVIDataType::Sint16: return GDT_Int16;
    default: return GDT_Unknown;
  }
}

// The coordinate system the writer kept in the image's metadata block; empty
// when there is none.
std::string storedWkt(OG3Container& container, int32_t imageId) {
  OG3MetadataDesc md;
  md.kind = OG3_METADATA_CLASSICAL;
  md.imageId = imageId;
  OG3MetadataSupport* support = container.metadata();
  if (!support || !support->contains(md)) return std::string();
  std::unique_ptr<CVIODynamicMemStream> block(openDynamicMemStream());
  if (!block || support->readBlock(md, *block) != CV_OK) return std::string();
  // The block was just written into this stream, so it is rewound for the classical reader to
  // start at its first byte.
  block->seek(0, CVIO_SEEK_SET);
  CVIMetadataDatabase db;
  if (CVIMetadataClassicalReader(&db, block.get()).read() != CV_OK) return std::string();
  CVIGeoCoord geo;
  if (CVIMetadataReadAccessor(&db).getGeoCoord(geo) != CV_OK || geo.getWKT() == nullptr) return std::string();
  // The conversion to std::string copies the text, which matters because geo is destroyed on
  // return.
  return geo.getWKT();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) return usage("FILE and OUT are needed");
  const char* inPath = argv[1];
  const char* outPath = argv[2];
  bool haveScene = false, havePassword = false;
  double scene[4] = {0, 0, 0, 0};
  double mag = 1.0;
  int level = 0;
  // -1 means that no image was chosen, and the first generation-3 image is then looked up after
  // the container opens. Giving --image -1 therefore has the same effect as leaving the option
  // out.
  int32_t imageId = -1;
  std::string password;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it as an option. It gives null when the option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (opt == "--scene") {
      const char* v = value();
      if (!v || !parseScene(v, scene)) return usage("--scene takes X,Y,W,H with W and H above 0");
      haveScene = true;
    } else if (opt == "--mag") {
      const char* v = value();
      if (!v || !parseDouble(v, mag) || !powerOfTwo(mag, level)) return usage("--mag takes a power of two");
    } else if (opt == "--password") {
      const char* v = value();
      if (!v) return usage("--password takes a password");
      password = v;
      havePassword = true;
    } else if (opt == "--password-file") {
      const char* v = value();
      if (!v || !readPasswordFile(v, password)) return usage("--password-file takes a readable file");
      havePassword = true;
    } else if (opt == "--image") {
      const char* v = value();
      double id;
      // The id is parsed as a double, so fractions and values that would not fit int32_t are
      // refused before the cast.
      if (!v || !parseDouble(v, id) || id != std::floor(id) || std::fabs(id) > 2147483647.0)
        return usage("--image takes an image id");
      imageId = (int32_t)id;
    } else {
      return usage(("unknown option " + opt).c_str());
    }
  }

  // The stream, container, image, planes and tool are each built on the one before. As locals they
  // are destroyed in reverse order, so on every return the tool's holder lets go before the
  // objects beneath it disappear.
  CVIOFileStream stream;
  CV_STATUS st = stream.initialize(inPath, "rb");
  if (st == CV_OK) st = stream.open();
  if (st != CV_OK) {
    std::fprintf(stderr, "ovxdecode: cannot open %s\n", inPath);
    return 1;
  }
  OG3FileSimpleContainer container(&stream, 1);
  if (havePassword) container.setKeyProvider(CVSharedPtr<KeyProvider>(new KeyProviderPwdBuf(password.c_str())));
  if ((st = container.open()) != CV_OK) return failure(inPath, st);
  if (imageId == -1) {
    for (const OG3ImageDesc& d : container.imageList())
      if (d.kind == OG3_IMAGE_OG3) {
        imageId = d.imageId;
        break;
      }
    if (imageId == -1) {
      std::fprintf(stderr, "ovxdecode: %s holds no generation-3 image\n", inPath);
      return 1;
    }
  }
  OG3FileSimpleImageSource image(container, imageId);
  if ((st = image.open()) != CV_OK) return failure("image", st);
  OG3FileSimplePlaneSource planes(image, OG3_MEMORY_MODEL_DEFAULT);
  if ((st = planes.open()) != CV_OK) return failure("planes", st);
  OG3FileSimpleDecoderTool* made = OG3FileSimpleDecoderTool::createFileSimpleDecoderTool();
  if (!made) return failure("decoder", CV_OUT_OF_MEMORY);
  CVIRefHolder<OG3FileSimpleDecoderTool> tool(made);
  made->release();  // the holder keeps the one reference
  if ((st = tool->initWithPlaneSource(&planes)) != CV_OK) return failure("decoder", st);

  if (!haveScene) {
    uint32_t w = 0, h = 0;
    // The default scene is the image's size at this magnification, not at full size, because scene
    // coordinates are counted in pixels at the magnification.
    if ((st = tool->getDimsAtMag(mag, w, h)) != CV_OK) return failure("scene", CV_IMG_MAG_OUT_OF_RANGE);
    scene[0] = scene[1] = 0;
    scene[2] = w;
    scene[3] = h;
  }
  const CVIScene whole(scene[0], scene[1], scene[2], scene[3], mag);
  const int32_t cols = whole.getNumCols(), rows = whole.getNumRows();
  bool signedByte;
  const GDALDataType type = gdalType(tool->getDataType(), signedByte);
  if (type == GDT_Unknown) return failure("image", CV_IMG_UNSUPPORTED_DATA_TYPE);
  const uint16_t bands = tool->getNumBands();

  // Reading begins before GDAL creates the output, so a scene refused here leaves an existing file
  // at that path untouched. From here on, each way out has to call readEnd().
  if ((st = tool->readBegin(whole)) != CV_OK) return failure("scene", st);
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  char** options = nullptr;
  options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
  if (signedByte) options = CSLSetNameValue(options, "PIXELTYPE", "SIGNEDBYTE");
  // GDAL would take three or four bytes for RGB; only an RGB image is one.
  const bool rgb = tool->getColorSpace() == CVIColorSpace::RGB;
  options = CSLSetNameValue(options, "PHOTOMETRIC", rgb ? "RGB" : "MINISBLACK");
  GDALDatasetH out = driver ? GDALCreate(driver, outPath, cols, rows, bands, type, options) : nullptr;
  CSLDestroy(options);
  if (!out) {
    tool->readEnd();
    std::fprintf(stderr, "ovxdecode: cannot create %s: %s\n", outPath, CPLGetLastErrorMsg());
    return 1;
  }
  // The corner of the scene's upper-left pixel; pixels 2^level times the
  // image's.
  if (!tool->isGeoCoordImplicit()) {
    // Moves the origin to the scene's corner and scales the pixel. With gt = {500000, 30, 0,
    // 4100000, 0, -30}, level 1, column 100 and row 50, s is 2, c is 200 and r is 100: the origin
    // becomes 506000, 4097000 and the pixel 60 by -60. At magnification 2 the level is -1 and s is
    // 0.5. The gt[2] and gt[4] terms keep a rotated image in place.
    double gt[6];
    tool->getGeoCoord().toGdalGeoTransform(gt);
    const double s = std::ldexp(1.0, level);
    const double c = whole.getCol() * s, r = whole.getRow() * s;
    const double scaled[6] = {gt[0] + gt[1] * c + gt[2] * r, gt[1] * s, gt[2] * s,
                              gt[3] + gt[4] * c + gt[5] * r, gt[4] * s, gt[5] * s};
    GDALSetGeoTransform(out, const_cast<double*>(scaled));
    const std::string wkt = storedWkt(container, imageId);
    if (!wkt.empty()) GDALSetProjection(out, wkt.c_str());
  }
  if (const CVIPixel* noData = tool->getNoDataPixel())
    for (uint16_t b = 0; b < bands && b < noData->getNumBands(); ++b) {
      double v = 0;
      switch (tool->getDataType()) {
        case CVIDataType::Uint8: v = noData->getSampleValueUint8(b); break;
        // The sample is fetched as an unsigned byte and reinterpreted: 246 becomes -10.
        case CVIDataType::Sint8: v = (int8_t)noData->getSampleValueUint8(b); break;
        case CVIDataType::Uint16: v = noData->getSampleValueUint16(b); break;
        default: v = noData->getSampleValueSint16(b); break;
      }
      GDALSetRasterNoDataValue(GDALGetRasterBand(out, b + 1), v);
    }

  const int32_t strips = tool->getNumStrips();
  // The output row where the next strip goes. It grows by each strip's row count, so strips have
  // to be written in index order from the top down.
  int32_t done = 0;
  for (int32_t i = 0; i < strips && st == CV_OK; ++i) {
    const CVIScene strip = tool->getStripScene(i);
    const int32_t n = strip.getNumRows();
    try {
      CVISceneBuffer buf(tool->getPixelProps(), (uint32_t)cols, (uint32_t)n);
      if ((st = tool->readStrip(buf, strip)) != CV_OK) break;
      for (uint16_t b = 0; b < bands && st == CV_OK; ++b)
        if (GDALRasterIO(GDALGetRasterBand(out, b + 1), GF_Write, 0, done, cols, n, buf.getTotalBandData(b), cols,
                         n, type, 0, 0) != CE_None)
          st = CV_IMG_FILE_WRITE;
    } catch (const CVUtilException& e) {
      st = e.getStatus();
    }
    done += n;
  }
  // Called after a failed strip as well, to pair with readBegin(). Its own status counts only when
  // the strips went well, so the first error is the one reported.
  CV_STATUS ended = tool->readEnd();
  if (st == CV_OK) st = ended;
  // GDALClose writes out what is still cached, and a full disk may only show up there. Clearing
  // the error state first makes the check after the close see errors from the close alone.
  CPLErrorReset();
  GDALClose(out);
  if (st == CV_OK && CPLGetLastErrorType() >= CE_Failure) st = CV_IMG_FILE_WRITE;
  if (st != CV_OK) {
    std::remove(outPath);  // never a file that looks complete
    return failure("decode", st);
  }
  return 0;
}
