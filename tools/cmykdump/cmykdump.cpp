// Dumps what the colour-managed CMYK road computes, for checking it against
// an independent model (tests/transformer/cmyk_model.py):
//   cmykdump lab-to-rgb FILE      R, G, B of every 8-bit L*a*b* code, l
//                                 slowest, b fastest (256^3 x 3 bytes)
//   cmykdump nearest-level FILE   nearestLevel against labLevels of every
//                                 value from -1024 to 66559 (one byte each)
// The L*a*b* dump is the fast road the transformers take.
#include <cstdio>
#include <cstring>
#include <vector>

#include "transformer/transforms/CmykColorManagement.h"

using namespace Corvane;

namespace {

constexpr int kLevelFirst = -1024;
constexpr int kLevelLast = 66559;

bool writeAll(const char* path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::strcmp(path, "-") == 0 ? stdout : std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0;
  if (!ok || !closed) std::fprintf(stderr, "cmykdump: cannot write %s\n", path);
  return ok && closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cmykdump lab-to-rgb|nearest-level FILE\n");
    return 2;
  }
  std::vector<unsigned char> out;
  if (std::strcmp(argv[1], "lab-to-rgb") == 0) {
    out.resize((size_t)256 * 256 * 256 * 3);
    unsigned char* p = out.data();
    for (int l = 0; l < 256; ++l)
      for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b, p += 3) labToRgbFast(l, a, b, p);
  } else if (std::strcmp(argv[1], "nearest-level") == 0) {
    for (int v = kLevelFirst; v <= kLevelLast; ++v) out.push_back((unsigned char)nearestLevel(v, labLevels, 255));
  } else {
    std::fprintf(stderr, "cmykdump: unknown table %s\n", argv[1]);
    return 2;
  }
  return writeAll(argv[2], out) ? 0 : 1;
}
