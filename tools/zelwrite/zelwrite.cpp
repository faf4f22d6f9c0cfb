// zelwrite: the reference-list file of a GeoRaster object, written as the
// browse command writes it, for people and tests.
//
//   zelwrite --db HOST[:PORT]/DB --user U --rdt RDT --id N
//            [--password P | --password-file FILE]
//
// It prints the file's path. With a password the file's URL carries it
// protected (p=); without one the engine asks for it when the file is
// opened. The password is read from a file (first line; "-" for standard
// input) where the command line would show it to other users; one given
// with --password is blanked in the process's arguments at once.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browsecommand/files/CVZelFile.h"
#include "foundation/support/CVUtils.h"

using namespace Corvane;

namespace {

const char kUsage[] =
    "usage: zelwrite --db HOST[:PORT]/DB --user U --rdt RDT --id N [--password P | --password-file FILE]\n"
    "  Writes the reference-list file of the GeoRaster object N of raster data table RDT\n"
    "  and prints its path. DB may be a bare instance name.\n";

int usage(const char* error) {
  if (error != nullptr) std::fprintf(stderr, "zelwrite: %s\n", error);
  std::fputs(kUsage, stderr);
  return 2;
}

struct Secret {
  std::string text;
  bool given = false;
  ~Secret() {
    if (!text.empty()) secureWipe(&text[0], text.size());
  }
};

bool readFirstLine(const char* file, std::string& out) {
  FILE* f = std::strcmp(file, "-") == 0 ? stdin : std::fopen(file, "r");
  if (f == nullptr) return false;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') out += (char)c;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  const bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

bool parseId(const char* text, int64_t& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  out = (int64_t)v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* db = nullptr;
  const char* user = nullptr;
  const char* rdt = nullptr;
  const char* id = nullptr;
  Secret password;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return usage(("missing value after " + a).c_str());
    char* value = argv[++i];
    if (a == "--db") {
      db = value;
    } else if (a == "--user") {
      user = value;
    } else if (a == "--rdt") {
      rdt = value;
    } else if (a == "--id") {
      id = value;
    } else if (a == "--password") {
      if (password.given) return usage("give one password");
      password.text = value;
      password.given = true;
      std::memset(value, 'x', std::strlen(value));
    } else if (a == "--password-file") {
      if (password.given) return usage("give one password");
      if (!readFirstLine(value, password.text)) {
        std::fprintf(stderr, "zelwrite: cannot read the password from %s\n", value);
        return 1;
      }
      password.given = true;
    } else {
      return usage(("unknown option " + a).c_str());
    }
  }
  if (db == nullptr || user == nullptr || rdt == nullptr || id == nullptr)
    return usage("--db, --user, --rdt and --id are needed");
  int64_t rasterId = 0;
  if (!parseId(id, rasterId)) return usage("--id takes a whole number (64-bit)");

  const char* secret = password.given ? password.text.c_str() : nullptr;
  std::string url;
  if (!zelUrl(user, secret, rasterId, rdt, db, url)) {
    secureWipe(&url[0], url.size());
    std::fprintf(stderr, "zelwrite: these names cannot be written into an oracle URL unchanged\n");
    return 1;
  }
  secureWipe(&url[0], url.size());
  std::string folder;
  if (!zelFolder(folder)) {
    std::fprintf(stderr, "zelwrite: the folder of the reference-list files cannot be made\n");
    return 1;
  }
  char* path = writeZelFile(user, secret, rasterId, rdt, db);
  if (path == nullptr) {
    std::fprintf(stderr, "zelwrite: the reference-list file cannot be written in %s\n", folder.c_str());
    return 1;
  }
  std::printf("%s\n", path);
  std::free(path);
  return 0;
}
