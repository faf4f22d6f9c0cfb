/*
 * Loads and stores the preferences as a small XML file in the program's directory. Both load and
 * save take the path from the command line through prefsFilePath, and an empty path turns either
 * into a no-op. Reading runs from loadFrom, which collects the bytes, to parse, where expat calls
 * onStart, onText and onEnd with one shared ParseState, and onEnd writes straight into the
 * object's fields. Writing runs the other way: text builds the document, and saveTo puts it in a
 * temporary file that replaces the target only when each step has succeeded.
 */
#include "mirror/dialog/CZelFetchPrefs.h"

#include <expat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/io/CVFileHelpers.h"
#include "platform/mfc/mfcapp.h"

namespace Corvane {

const char* const CVZF_DEFAULT_SERVER = "localhost";
const char* const CVZF_PREFS_FILE = "zelFetchPrefs.xml";

namespace {

const char* const kRoot = "ZelFetch";
const char* const kVersionAttribute = "Version";
const char* const kVersion = "1.0";
const char* const kServer = "Server";
const char* const kPort = "Port";
const char* const kImageDir = "ImageDir";

struct ParseState {
  CZelFetchPrefs* prefs;
  bool valid = false;
  std::string text;
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  ParseState& s = *static_cast<ParseState*>(data);
  if (!s.valid) {
    // Until a valid root has been seen, each start tag is tested as one. Expat passes attributes
    // as name and value pairs ended by a null, so a non-null [0] means that [1] can be read.
    s.valid = std::strcmp(name, kRoot) == 0 && attributes[0] != nullptr &&
              std::strcmp(attributes[0], kVersionAttribute) == 0 && std::strcmp(attributes[1], kVersion) == 0;
  } else if (std::strcmp(name, kServer) != 0 && std::strcmp(name, kPort) != 0 && std::strcmp(name, kImageDir) != 0) {
    s.valid = false;
  }
  s.text.clear();
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
  ParseState& s = *static_cast<ParseState*>(data);
  if (s.valid) {
    if (std::strcmp(name, kServer) == 0) {
      s.prefs->m_server = s.text;
    } else if (std::strcmp(name, kPort) == 0) {
      readPortNumber(s.text, s.prefs->m_port);
    } else if (std::strcmp(name, kImageDir) == 0) {
      s.prefs->m_imageDir = s.text;
    }
  }
  // Text is dropped at both kinds of tag, so an element keeps only what follows its last child:
  // <Server>a<Port>8</Port>b</Server> stores port 8 and server "b".
  s.text.clear();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  ParseState& s = *static_cast<ParseState*>(data);
  // Expat may hand over one element's text in several calls, for instance around an entity, so the
  // pieces are appended.
  if (s.valid) s.text.append(text, (size_t)length);
}

std::string homeDirectory() {
  // A variable that is set but empty is passed over like one that is not set.
  for (const char* name : {"USERPROFILE", "HOME"})
    if (const char* v = std::getenv(name))
      if (*v != '\0') return v;
  return std::string();
}

}  // namespace

CZelFetchPrefs::CZelFetchPrefs() : m_server(CVZF_DEFAULT_SERVER), m_port(80), m_imageDir(homeDirectory()) {}

void CZelFetchPrefs::load() { loadFrom(prefsFilePath(GetCommandLineA())); }

void CZelFetchPrefs::save() const { saveTo(prefsFilePath(GetCommandLineA()), std::time(nullptr)); }

void CZelFetchPrefs::loadFrom(const std::string& path) {
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  std::string document;
  char chunk[8192];
  size_t n;
  bool tooLarge = false;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    // The parser takes the whole text in one call, whose length is an int.
    if (document.size() + n > (size_t)INT_MAX) {
      tooLarge = true;
      break;
    }
    document.append(chunk, n);
  }
  // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
  // before fclose.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (document.empty() || tooLarge || readError) return;
  parse(document);
}

bool CZelFetchPrefs::parse(const std::string& document) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return false;
  ParseState state;
  state.prefs = this;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  // The final 1 marks the end of the input, so a document cut off inside an element counts as an
  // error. Elements closed before the fault have already been stored by onEnd and stay.
  const bool wellFormed = XML_Parse(parser, document.data(), (int)document.size(), 1) != XML_STATUS_ERROR;
  XML_ParserFree(parser);
  // A failed parse does not lower m_loaded: after an earlier success it stays true.
  if (wellFormed && state.valid) m_loaded = true;
  return wellFormed && state.valid;
}

std::string CZelFetchPrefs::text(std::time_t when) const {
  std::string out;
  auto line = [&out](const std::string& s) { out += s + "\n"; };
  line("<?xml version='1.0' encoding='utf-8'?>");
  line("<!-- ZelFetch Preferences File -->");
  line("<!-- Modified: " + asctimeText(when) + " -->");
  line(std::string("<") + kRoot + " " + kVersionAttribute + "='" + kVersion + "'>");
  // An element left out here leaves its field untouched when the file is read, so an empty server
  // comes back as the value the object held before loading.
  if (!m_server.empty()) line(std::string("   <") + kServer + ">" + escapePrefsText(m_server) + "</" + kServer + ">");
  line(std::string("   <") + kPort + ">" + std::to_string(m_port) + "</" + kPort + ">");
  if (!m_imageDir.empty())
    line(std::string("   <") + kImageDir + ">" + escapePrefsText(m_imageDir) + "</" + kImageDir + ">");
  line(std::string("</") + kRoot + ">");
  return out;
}

bool CZelFetchPrefs::saveTo(const std::string& path, std::time_t when) const {
  if (path.empty()) return false;
  CVSiblingTempFile temp(path);
  if (temp.path().empty()) return false;
  FILE* f = std::fopen(temp.path().c_str(), "w");
  if (f == nullptr) return false;
  const std::string bytes = text(when);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The calls stand to the left of "&& ok" so that each runs even after an earlier failure; fclose
  // in particular must run to release the file.
  ok = std::fflush(f) == 0 && ok;
  // On disk before it takes the old file's name.
  ok = ::fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok && temp.replaceTarget();
}

// Works on the text between the first two quotes: "C:\Tools\zel.exe" -x gives
// C:\Tools\zelFetchPrefs.xml. A quoted name without a separator gives an empty path.
std::string prefsFilePath(const char* commandLine) {
  if (commandLine == nullptr || commandLine[0] != '"') return std::string();
  const char* close = std::strchr(commandLine + 1, '"');
  if (close == nullptr) return std::string();
  const std::string program(commandLine + 1, close);
  const size_t separator = program.find_last_of("\\/");
  if (separator == std::string::npos) return std::string();
  return program.substr(0, separator + 1) + CVZF_PREFS_FILE;
}

std::string escapePrefsText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// " 8080/x" gives 8080 and "-0" gives 0, while "-5" and "2147483648" are refused. The digit is
// checked by hand first because strtoll answers 0 for text without a number.
bool readPortNumber(const std::string& text, int32_t& port) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(p, &end, 10);
  if (errno == ERANGE || value < 0 || value > INT32_MAX) return false;
  port = (int32_t)value;
  return true;
}

std::string asctimeText(std::time_t when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t;
  // The range checks protect the two table lookups below. On failure the caller gets an empty
  // string, and the file's Modified comment then carries no time.
  if (localtime_r(&when, &t) == nullptr || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
    return std::string();
  // The C standard's asctime layout, without its line end (and without its
  // fixed buffer, which a year of five digits would overflow).
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[t.tm_wday], months[t.tm_mon], t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
  return buf;
}

}  // namespace Corvane
