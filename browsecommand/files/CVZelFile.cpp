/*
 * Builds the one-line URL text of a GeoRaster object and stores it as a file in the user's
 * application-data folder. writeZelFile drives the work: zelUrl splits the database text, fills a
 * CVUrl, enciphers the password under that URL's own fields and checks that the text parses back
 * the same; then zelFolder makes the folder, zelFileName names the file and writeReplacing puts it
 * in place. The URL is made first, so values it cannot carry fail before a folder or file is
 * touched. Texts that held the password or its enciphered form live in WipedText, which clears
 * them when they go out of scope.
 */
#include "browsecommand/files/CVZelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVUtils.h"
#include "platform/win32/winshell.h"
#include "renderengine/db/CVvPasswordCipher.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

namespace {

// splitDatabaseText puts this in as the host of a bare instance, and protect compares against it
// to leave the host out of the key, so both must use the same constant.
constexpr const char kNoHost[] = "no.host";
// Used in the file name alone; the URL and the key carry a port only when one was typed.
// "db1/orcl" and "db1:1521/orcl" therefore share one file name.
constexpr int32_t kDefaultPort = 1521;
constexpr const char kVendorFolder[] = "Corvane";
constexpr const char kProductFolder[] = "ArcMap Plug-in for Spatial Tessel";

// Wipes a text that held a password or its protected form.
struct WipedText {
  std::string text;
  ~WipedText() {
    // An empty text has no bytes to wipe. As this is a destructor, it also runs on early returns
    // and when an exception unwinds.
    if (!text.empty()) secureWipe(&text[0], text.size());
  }
};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The characters a name cannot keep in a file name here, '%' among them so
// that two names never give one file.
bool escapedInFileName(unsigned char c) { return c == '/' || c == '\\' || c == '%' || isControl(c); }

std::string rasterIdText(int64_t id) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters and the ending zero, so 24
  // bytes are enough.
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, id);
  return text;
}

// What the engine's database source reads back from the URL text is what
// was put in: nothing re-split it, and no byte ends the line early.
bool readsBackUnchanged(const std::string& text, const CVUrl& url) {
  for (unsigned char c : text)
    if (isControl(c)) return false;
  // Parses the finished text afresh and compares it field by field with the URL it came from. The
  // parsed password must be empty, because none is ever set in the user part; one found there
  // means that the user name was split.
  const CVUrl back(text.c_str());
  if (back.getScheme() != url.getScheme() || back.getUser() != url.getUser() ||
      !back.getPassword().empty() || back.getHost() != url.getHost() || back.getPort() != url.getPort() ||
      back.getPath() != url.getPath() || back.getFileName() != url.getFileName())
    return false;
  const CVUrlParamList& a = back.getParameters();
  const CVUrlParamList& b = url.getParameters();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].separator != b[i].separator) return false;
  return true;
}

// The protected password under the engine's key fields of url.
bool protect(const char* password, const CVUrl& url, const std::string& instance, const std::string& idText,
             WipedText& out) {
  // The key takes the host from the URL, not the typed text, since the URL is what the key is
  // derived from again at reading time.
  const bool hasHost = !url.getHost().empty() && url.getHost() != kNoHost;
  const uint32_t port = url.getPort() >= 0 ? (uint32_t)url.getPort() : 0;
  CVvPasswordCipher cipher;
  if (cipher.setKey(hasHost ? url.getHost().c_str() : nullptr, port, instance.c_str(), url.getUser().c_str(),
                    url.getPath().c_str(), idText.c_str()) != CV_OK)
    return false;
  char* text = nullptr;
  if (cipher.encrypt(password, &text) != CV_OK) return false;
  out.text = text;
  CVvPasswordCipher::freeText(text);
  return true;
}

// Writes the line under a temporary name in folder, then renames it to
// path; false (and nothing left behind) on any failure.
bool writeReplacing(const std::string& folder, const std::string& path, const std::string& line) {
  // The temporary file lies in the target folder so that the rename stays within one file system.
  std::string temp = folder + "/.zel-XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  bool ok = true;
  // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // repeated; a return of 0 counts as failure, so the loop cannot spin.
  for (size_t done = 0; ok && done < line.size();) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n > 0)
      done += (size_t)n;
    else if (n < 0 && errno == EINTR)
      continue;
    else
      ok = false;
  }
  // close stands first in the condition so that the descriptor is closed even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

// "db1:1522/orcl" gives host db1, port 1522 and instance orcl. Only the first slash splits, so
// "a/b/c" has the instance "b/c"; a null text counts as an empty instance.
CVDatabaseText splitDatabaseText(const char* database) {
  CVDatabaseText d;
  const std::string text = database != nullptr ? database : "";
  // '/' and ':' never occur inside a UTF-8 sequence, so byte searches are
  // safe for every character.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    d.host = kNoHost;
    d.instance = text;
    return d;
  }
  d.hasHost = true;
  d.instance = text.substr(slash + 1);
  const std::string hostPart = text.substr(0, slash);
  const size_t colon = hostPart.find(':');
  d.host = hostPart.substr(0, colon);
  if (colon != std::string::npos) {
    d.hasPort = true;
    // As atoi reads it, but a number past the int range gives 0, not
    // undefined behaviour.
    errno = 0;
    const long port = std::strtol(hostPart.c_str() + colon + 1, nullptr, 10);
    d.port = errno == ERANGE || port < INT_MIN || port > INT_MAX ? 0 : (int)port;
  }
  return d;
}

std::string zelFileName(const CVDatabaseText& database, const char* rasterDataTable, int64_t rasterId) {
  const std::string table = rasterDataTable != nullptr ? rasterDataTable : "";
  const std::string name = "db-" + percentEncode(database.host.c_str(), escapedInFileName) + "," +
                           std::to_string(database.hasPort ? database.port : kDefaultPort) + "," +
                           percentEncode(database.instance.c_str(), escapedInFileName) + "," +
                           percentEncode(table.c_str(), escapedInFileName) + "," + rasterIdText(rasterId) + ".zel";
  return name;
}

bool zelFolder(std::string& out) {
  out.clear();
  char appData[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData) != S_OK) return false;
  try {
    const CVFileSpec vendor(appData, kVendorFolder);
    // The vendor folder must exist before the product folder can be made inside it.
    if (createDirectory(vendor, false) != CV_OK) return false;
    const CVFileSpec product(vendor, kProductFolder);
    if (createDirectory(product, false) != CV_OK) return false;
    out = product.getPath();
  } catch (const CVUtilException&) {
    return false;
  }
  return true;
}

bool zelUrl(const char* user, const char* password, int64_t rasterId, const char* rasterDataTable,
            const char* database, std::string& out) {
  out.clear();
  const CVDatabaseText db = splitDatabaseText(database);
  const std::string idText = rasterIdText(rasterId);
  CVUrl url;
  url.setScheme("oracle");
  url.setSeparator("://");  // the class keeps the earlier separator for this scheme
  url.setUser(user);
  url.setHost(db.host.c_str());
  if (db.hasPort) url.setPort(db.port);
  url.setPath(rasterDataTable);
  url.setFileName((idText + ".georaster").c_str());
  url.addParameter("v", "1");
  url.addParameter("i", db.instance);
  WipedText protectedPassword;
  if (password != nullptr) {
    // Scheme, user, host, port and path must be set by now, because protect reads its key fields
    // from url; p itself is added afterwards and is not part of the key.
    if (!protect(password, url, db.instance, idText, protectedPassword)) return false;
    url.addParameter("p", protectedPassword.text);
  }
  WipedText text;
  text.text = url.toString();
  if (!readsBackUnchanged(text.text, url)) return false;
  out.swap(text.text);
  return true;
}

char* writeZelFile(const char* user, const char* password, int64_t rasterId, const char* rasterDataTable,
                   const char* database) {
  if (rasterDataTable == nullptr || database == nullptr) return nullptr;
  try {
    WipedText line;
    if (!zelUrl(user, password, rasterId, rasterDataTable, database, line.text)) return nullptr;
    line.text += '\n';
    std::string folder;
    if (!zelFolder(folder)) return nullptr;
    const std::string path = folder + "/" + zelFileName(splitDatabaseText(database), rasterDataTable, rasterId);
    // MAX_PATH counts the ending zero, hence the added 1. The check comes before the write, so a
    // path that is too long leaves no file.
    if (path.size() + 1 > MAX_PATH) return nullptr;
    if (!writeReplacing(folder, path, line.text)) return nullptr;
    char* result = static_cast<char*>(std::malloc(path.size() + 1));
    if (result != nullptr) std::memcpy(result, path.c_str(), path.size() + 1);
    return result;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const CVUtilException&) {
    return nullptr;
  }
}

}  // namespace Corvane
