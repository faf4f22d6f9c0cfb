/*
 * Splits URL text into its parts and puts them together again as plain text, escaped text or a
 * local file name. The text constructor cuts at the first ':' and sends the rest either to the
 * file form or to the authority and then the path and query; text without a ':' goes straight to
 * path and query. m_kind controls what composing prints: the constructors set it directly, and the
 * setters of the parts it depends on work it out again. The free functions at the end do the
 * percent escaping that composing uses for path and file name, and the decoding.
 */
#include "renderengine/url/CVUrl.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "foundation/io/CVTextHelpers.h"

namespace Corvane {

namespace {

const size_t npos = std::string::npos;

// Building a std::string from a null pointer is undefined, so null becomes the empty text here.
// The setters that use this therefore take null as "clear this part".
std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

bool hasDrive(const std::string& s) { return s.size() >= 2 && std::isalpha((unsigned char)s[0]) && s[1] == ':'; }

// The port as atoi reads it (blanks, a sign, leading digits), without its
// undefined overflow: a number that does not fit, or a negative one, names
// no port.
int32_t parsePort(const std::string& t, size_t from, size_t to) {
  // The limit is tested after each digit, so v stays far below the 64-bit range however long the
  // number is. Reading stops at the first other character, and text without digits gives 0, not
  // -1.
  size_t i = from;
  while (i < to && std::isspace((unsigned char)t[i])) ++i;
  bool negative = false;
  if (i < to && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int64_t v = 0;
  for (; i < to && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + (t[i] - '0');
    if (v > INT32_MAX) return -1;
  }
  if (negative && v != 0) return -1;
  return (int32_t)v;
}

// The copy belongs to the caller and is released with delete[]; null means there was no memory.
char* newCString(const std::string& s) {
  char* c = new (std::nothrow) char[s.size() + 1];
  if (c != nullptr) std::memcpy(c, s.c_str(), s.size() + 1);
  return c;
}

// The characters urlEncode escapes, besides bytes of 0x80 and above. '&',
// '=', '?' and ';' are among them so that an encoded name or value cannot
// add query parameters.
bool mustEscape(unsigned char c) {
  if (c >= 0x80) return true;
  // strchr also matches the terminator of its list, so zero has to be ruled out separately. '/'
  // and ':' are not in the list: an escaped path keeps its folders and its drive letter.
  return std::strchr(" \"#%&+;<=>?[\\]^`{|}~", c) != nullptr && c != '\0';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ------------------------------------------------------------------ building

CVUrl::CVUrl() {}

CVUrl::CVUrl(const char* text) {
  const std::string t = textOf(text);
  m_port = -1;
  size_t c = t.find(':');
  if (c == npos) {
    setScheme(nullptr);
    m_kind = KIND_RELATIVE;
    parsePathAndQuery(t, 0);
    return;
  }
  m_kind = KIND_ABSOLUTE;
  m_scheme = t.substr(0, c);
  size_t p = c + 1;
  for (int slashes = 0; slashes < 2 && p < t.size() && t[p] == '/'; ++slashes) ++p;
  m_separator = t.substr(c, p - c);
  if (strcasecmp(m_scheme.c_str(), "file") == 0) {
    parseFileForm(t, p);
    return;
  }
  parseAuthority(t, p);
}

void CVUrl::parseAuthority(const std::string& t, size_t p) {
  size_t s = t.find('/', p);
  size_t a = t.find('@', p);
  if (a != npos && (s == npos || a < s)) {
    std::string info = t.substr(p, a - p);
    size_t k = info.find(':');
    m_user = info.substr(0, k);
    m_password = k == npos ? std::string() : info.substr(k + 1);
    p = a + 1;
  } else {
    m_user.clear();
    m_password.clear();
  }
  size_t k = t.find(':', p);
  size_t q = t.find('?', p);
  // A colon introduces a port only ahead of both the path and the query; the one in "h/x?t=1:2" is
  // part of a value.
  bool portColon = k != npos && (s == npos || k < s) && (q == npos || k < q);
  if (portColon) {
    m_host = t.substr(p, k - p);
    // A colon with no port behind it stays with the host: "h:/x" gives host "h:" and port -1, so
    // composing prints the colon again.
    if (s != npos && s == k + 1) {
      m_host += ':';
      m_port = -1;
    } else {
      m_port = parsePort(t, k + 1, s == npos ? t.size() : s);
    }
  } else {
    m_host = t.substr(p, s == npos ? npos : s - p);
  }
  if (s == npos) return;  // no path, file name or query
  parsePathAndQuery(t, s + 1);
}

// Reads path, file name and query from p on. The '/' in front of p is not part of m_path, which is
// why format adds one for a path that does not start with it.
void CVUrl::parsePathAndQuery(const std::string& t, size_t p) {
  if (p >= t.size()) {
    m_path.clear();
    return;
  }
  // The query starts at the last '?' before the first '=', so a '?' inside a value does not move
  // it. Likewise the file name is looked for before that '?', and a '/' in a value does not cut
  // the path.
  size_t e = t.find('=', p);
  if (e == npos) e = t.size();
  // Only a '?' or '/' from p on belongs to this part of the text.
  size_t q = t.rfind('?', e);
  if (q != npos && q < p) q = npos;
  size_t s = q != npos ? t.rfind('/', q) : t.rfind('/');
  size_t nameEnd = q != npos ? q : t.size();
  // The search for '/' runs over the whole text and can hit one before p, which belongs to the
  // authority; then there is a file name but no path.
  if (s == npos || s <= p) {
    m_path.clear();
    m_fileName = t.substr(p, nameEnd - p);
  } else {
    m_path = t.substr(p, s - p);
    m_fileName = t.substr(s + 1, nameEnd - s - 1);
  }
  if (q != npos) parseQuery(t.substr(q + 1));
}

// Takes "name=value" items separated by '&'. In "a=1&flag&b=2" the first '=' after "flag" lies
// behind the next '&', so "flag" is skipped and a and b are stored. Names and values are kept as
// written, without decoding.
void CVUrl::parseQuery(const std::string& query) {
  size_t pos = 0;
  while (pos < query.size()) {
    size_t amp = query.find('&', pos);
    size_t eq = query.find('=', pos);
    if (eq == npos) break;
    if (amp != npos && amp < eq) {
      // An item without '=' names no parameter.
      pos = amp + 1;
      continue;
    }
    CVUrlParam param;
    param.name = query.substr(pos, eq - pos);
    param.value = query.substr(eq + 1, amp == npos ? npos : amp - eq - 1);
    param.separator = "=";
    m_parameters.push_back(param);
    if (amp == npos) break;
    pos = amp + 1;
  }
}

// Sorts the text after "file:" into a local path or a server and share. "/c:/d/x.ovx" gives path
// "c:/d", "/data/x.ovx" gives path "/data", and "server/share/x.ovx" gives host "server" and path
// "share". No query is split off here: a '?' stays in the file name.
void CVUrl::parseFileForm(const std::string& t, size_t p) {
  m_host.clear();
  std::string r = t.substr(p);
  auto driveAt = [&](size_t i) {
    return r.size() >= i + 2 && std::isalpha((unsigned char)r[i]) && (r[i + 1] == ':' || r[i + 1] == '|');
  };
  bool local = false;
  bool unixPath = false;
  if (r.size() >= 1 && r[0] == '/' && !(r.size() >= 2 && r[1] == '/')) {
    local = true;
    if (driveAt(1)) r.erase(0, 1);  // file:///c:/...: the drive path
    else unixPath = true;           // file:///data/...: an absolute path here
  } else if (r.size() >= 2 && std::isalpha((unsigned char)r[0]) && r[1] == ':') {
    local = true;
  } else if (m_separator == ":/" && !driveAt(0)) {
    // file:/data/x.ovx: one slash already taken by the separator.
    local = true;
    unixPath = true;
    r.insert(0, 1, '/');
    m_separator = "://";
  }

  // Backslashes count as separators only when the text has no '/' at all.
  char sep = r.find('/') != npos ? '/' : r.find('\\') != npos ? '\\' : '\0';
  size_t last = sep != '\0' ? r.rfind(sep) : npos;
  std::string dir;
  if (last != npos) {
    dir = r.substr(0, last);
    if (sep == '\\')
      for (char& ch : dir)
        if (ch == '\\') ch = '/';
    if (unixPath && dir.empty()) dir = "/";  // a file in the root folder
  }
  // Only the first folder can be a drive, so a bar further down the path is left alone.
  size_t firstSlash = dir.find('/');
  for (size_t i = 0; i < dir.size() && i < firstSlash; ++i)
    if (dir[i] == '|') dir[i] = ':';  // a drive letter written with a bar
  if (!local) {
    // Leading slashes are skipped in the search but stay in the host: "//server/share/x" gives
    // host "//server". toFileSpec strips them again.
    size_t start = dir.find_first_not_of('/');
    size_t next = start == npos ? npos : dir.find('/', start);
    if (next == npos) {
      m_host = dir;
      dir.clear();
    } else {
      m_host = dir.substr(0, next);
      dir = dir.substr(next + 1);
    }
  }
  m_path = dir;
  m_fileName = last != npos ? r.substr(last + 1) : r;
}

CVUrl::CVUrl(const CVFileSpec& spec) {
  m_kind = spec.isAbsolute() ? KIND_ABSOLUTE : KIND_RELATIVE;
  m_scheme = "file";
  m_separator = "://";
  m_port = -1;
  CVFileSpec dir = spec.getDirectory();
  m_path = textOf(dir.getPath());
  // Has to happen before the conversion, while the separator is still a backslash. Composing puts
  // its own '/' between path and file name.
  if (!m_path.empty() && m_path.back() == '\\') m_path.pop_back();
  backslashesToSlashes(&m_path[0]);
  m_fileName = textOf(spec.getFileName());
  if (!m_fileName.empty() && m_fileName.back() == '\\') m_fileName.pop_back();
  if (!m_fileName.empty() && m_fileName.front() == '\\') m_fileName.erase(0, 1);
}

// ------------------------------------------------------------------ setters

void CVUrl::setScheme(const char* text) {
  if (text == nullptr) {
    m_scheme.clear();
  } else {
    m_scheme = toLowerString(text);
    // The text is already lower-case here, so exact comparison is enough. A scheme that is not
    // listed keeps the current separator.
    if (m_scheme == "http" || m_scheme == "ftp") m_separator = "://";
    else if (m_scheme == "file") m_separator = ":/";
    else if (m_scheme == "mailto") m_separator = ":";
  }
  updateKind();
}

void CVUrl::setSeparator(const char* text) { m_separator = textOf(text); }

void CVUrl::setUser(const char* text) {
  m_user = textOf(text);
  updateKind();
}

void CVUrl::setPassword(const char* text) {
  m_password = textOf(text);
  updateKind();
}

void CVUrl::setHost(const char* text) {
  m_host = toLowerString(text);
  updateKind();
}

// Every negative number is stored as -1, the one value getAuthority takes as "no port"; 0 is kept
// and printed.
void CVUrl::setPort(int32_t port) { m_port = port < 0 ? -1 : port; }

void CVUrl::setPath(const char* text) {
  m_path = textOf(text);
  updateKind();
}

void CVUrl::setFileName(const char* text) {
  m_fileName = textOf(text);
  updateKind();
}

// Scheme and host together make a URL absolute. Without them, a user or password makes it
// incomplete, because the relative form prints only path, file name and query and would lose them.
// The constructors do not call this for a file URL, which is absolute without a host.
void CVUrl::updateKind() {
  if (!m_scheme.empty() && !m_host.empty()) m_kind = KIND_ABSOLUTE;
  else if ((m_path.empty() && m_fileName.empty()) || !m_user.empty() || !m_password.empty()) m_kind = KIND_INCOMPLETE;
  else m_kind = KIND_RELATIVE;
}

// ---------------------------------------------------------------- composing

std::string CVUrl::getAuthority() const {
  std::string a;
  if (!m_user.empty()) {
    a = m_user;
    if (!m_password.empty()) a += ":" + m_password;
    a += "@";
  }
  a += m_host;
  if (m_port != -1) a += ":" + std::to_string(m_port);
  return a;
}

std::string CVUrl::getQuery() const {
  std::string q;
  for (size_t i = 0; i < m_parameters.size(); ++i) {
    if (i != 0) q += '&';
    q += m_parameters[i].text();
  }
  return q;
}

// Only blanks and colons are replaced, so a value that was escaped before it was added is not
// escaped twice: "%20" stays "%20".
std::string CVUrl::getEncodedQuery() const {
  std::string q;
  for (size_t i = 0; i < m_parameters.size(); ++i) {
    if (i != 0) q += '&';
    for (char c : m_parameters[i].text()) {
      if (c == ' ') q += '+';
      else if (c == ':') q += "%3A";
      else q += c;
    }
  }
  return q;
}

std::string CVUrl::getPathAndQuery(bool encode) const {
  std::string out;
  if (!m_path.empty()) {
    // A '%' is escaped too, so the stored path is taken as plain text: "a%20b" comes out as
    // "a%2520b".
    out = encode ? urlEncode(m_path.c_str()) : m_path;
    if (m_path != "/") out += '/';  // the root folder ends in its own '/'
  }
  if (!m_fileName.empty()) out += encode ? urlEncode(m_fileName.c_str()) : m_fileName;
  if (!m_parameters.empty()) out += "?" + (encode ? getEncodedQuery() : getQuery());
  return out;
}

std::string CVUrl::format(bool encode) const {
  if (m_kind == KIND_ABSOLUTE) {
    std::string out = m_scheme + m_separator + getAuthority();
    if (m_path.empty() || m_path[0] != '/') out += '/';
    return out + getPathAndQuery(encode);
  }
  if (m_kind == KIND_RELATIVE) return getPathAndQuery(encode);
  // An incomplete URL has no text form and gives the empty string.
  return std::string();
}

// Null covers both ways to run out of memory: while composing the text and while copying it.
char* CVUrl::toCString() const {
  try {
    return newCString(toString());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

char* CVUrl::toEncodedCString() const {
  try {
    return newCString(toEncodedString());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// --------------------------------------------------------------- parameters

void CVUrl::addParameter(const char* name, const char* value) { addParameter(name, textOf(value)); }

void CVUrl::addParameter(const char* name, const std::string& value) {
  CVUrlParam p;
  p.name = textOf(name);
  p.value = value;
  p.separator = "=";
  m_parameters.push_back(p);
}

void CVUrl::addParameters(const CVUrlParamList& list) { m_parameters.insert(m_parameters.end(), list.begin(), list.end()); }

// Names match with their case, and the first of several equal names wins. The pointer leads into
// the stored parameter, so it must not be used after the list has changed.
const char* CVUrl::getParameter(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const CVUrlParam& p : m_parameters)
    if (p.name == name) return p.value.c_str();
  return nullptr;
}

// Drops each parameter of that name, not just the first. The remaining ones are gathered in a
// second list, so running out of memory midway leaves the stored list as it was.
void CVUrl::removeParameter(const char* name) {
  if (name == nullptr) return;
  CVUrlParamList kept;
  for (const CVUrlParam& p : m_parameters)
    if (p.name != name) kept.push_back(p);
  m_parameters.swap(kept);
}

// getParameter and removeParameter compare exactly, so names in mixed case can be found by one
// spelling after this. Values keep their case.
void CVUrl::normalizeParameterNames(bool lower) {
  for (CVUrlParam& p : m_parameters) p.name = lower ? toLowerString(p.name.c_str()) : toUpperString(p.name.c_str());
}

// --------------------------------------------------------------- local path

CV_STATUS CVUrl::toFileSpec(CVFileSpec& out, bool utf8) const {
  // The comparison is exact, although the constructor accepts "file" in any case: a URL parsed
  // from "FILE:" is refused here.
  if (m_kind == KIND_ABSOLUTE && m_scheme != "file") return CV_UTIL_INVALID_PROTOCOL;
  try {
    std::string text;
    // A host, a drive letter or a backslash marks a Windows name. Host "server", path "share/d"
    // and file name "x" become "\\server\share\d\x".
    bool windows = !m_host.empty() || hasDrive(m_path) || (m_path.empty() && hasDrive(m_fileName)) ||
                   m_path.find('\\') != npos;
    if (windows) {
      std::string host = m_host, path = m_path;
      for (char& c : host)
        if (c == '/') c = '\\';
      for (char& c : path)
        if (c == '/') c = '\\';
      // Leading separators kept in the host are removed before the two fixed ones are added. A
      // host of nothing but separators gives npos, which the minimum turns into an empty
      // remainder.
      if (!host.empty()) text = "\\\\" + host.substr(std::min(host.find_first_not_of('\\'), host.size())) + "\\";
      if (!path.empty()) text += path + "\\";
      text += m_fileName;
    } else {
      // A path of this platform keeps its '/'.
      text = m_path;
      if (!m_path.empty() && m_path != "/") text += '/';
      text += m_fileName;
    }
    if (utf8) {
      CVFileSpec spec;
      spec.setParts(text.c_str());
      out = spec;
    } else {
      out = CVFileSpec(text.c_str());
    }
    return CV_OK;
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

// ------------------------------------------------------------ text functions

namespace {

// One loop for every escaping set: length bytes, any value.
std::string percentEncodeBytes(const unsigned char* p, size_t length, bool (*escape)(unsigned char)) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = p[i];
    // The high four bits give the first digit and the low four the second, so a blank (0x20)
    // becomes "%20".
    if (escape(c)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += (char)c;
    }
  }
  return out;
}

// Raw bytes also need their control characters and zeros escaped: a line feed becomes "%0A" here,
// while urlEncode leaves it as it is.
bool mustEscapeByte(unsigned char c) { return c < 0x20 || c == 0x7F || mustEscape(c); }

}  // namespace

std::string percentEncode(const char* text, bool (*escape)(unsigned char)) {
  if (text == nullptr) return std::string();
  return percentEncodeBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text), escape);
}

std::string urlEncode(const char* text) { return percentEncode(text, mustEscape); }
std::string urlEncodeBytes(const void* bytes, size_t length) {
  if (bytes == nullptr) return std::string();
  return percentEncodeBytes(static_cast<const unsigned char*>(bytes), length, mustEscapeByte);
}

// Turns '+' into a blank and "%41" into 'A' (4 * 16 + 1 = 65). An incomplete or malformed escape
// such as "%4" or "%zz" is copied unchanged. Decoded characters are not looked at again, so
// "%2541" gives "%41".
std::string urlDecode(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p; ++p) {
    if (*p == '+') {
      out += ' ';
    } else if (*p == '%' && p[1] != '\0' && p[2] != '\0' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
      out += (char)(hexValue(p[1]) * 16 + hexValue(p[2]));
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace Corvane
