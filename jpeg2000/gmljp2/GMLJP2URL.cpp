#include "jpeg2000/gmljp2/GMLJP2URL.h"

#include <vector>

#include <xercesc/util/XMLUri.hpp>

#include "foundation/xml/CVXMLPlatform.h"

namespace Corvane {

using xercesc::XMLExcepts;

namespace {

struct ProtocolRow {
  const char16_t* name;
  const char* narrow;
  uint32_t defaultPort;
};

const ProtocolRow kProtocols[] = {
    {u"file", "file", 0},
    {u"http", "http", 80},
    {u"ftp", "ftp", 21},
    {u"gmljp2", "gmljp2", 0},
};

char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

bool equalsNoCase(const std::u16string& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return i == a.size() && b[i] == 0;
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isWhite(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

[[noreturn]] void throwMalformed(XMLFileLoc line, XMLExcepts::Codes code, const std::u16string& text = std::u16string()) {
  throw MalformedURLException("GMLJP2URL", line, code, text.empty() ? nullptr : text.c_str());
}

#define CV_URL_MALFORMED(...) throwMalformed(__LINE__, __VA_ARGS__)

// The path with its "." and ".." segments removed (the path starts with
// '/'); a ".." above the root stays at the root.
std::u16string removeDotSegments(const std::u16string& path) {
  std::vector<std::u16string> out;
  bool trailingSlash = false;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find(u'/', at);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string segment = path.substr(at, end - at);
    const bool last = end == path.size();
    if (at == 0 && segment.empty()) {
      // the leading '/'
    } else if (segment == u".") {
      trailingSlash = last;
    } else if (segment == u"..") {
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.push_back(segment);
      trailingSlash = false;
    }
    at = end + 1;
  }
  std::u16string result;
  for (const std::u16string& s : out) result += u"/" + s;
  if (trailingSlash || result.empty()) result += u"/";
  return result;
}

}  // namespace

MalformedURLException::MalformedURLException(const char* srcFile, XMLFileLoc srcLine, XMLExcepts::Codes code,
                                             const XMLCh* text)
    : xercesc::XMLException(srcFile, srcLine, &xmlMemoryManager()), m_urlError(code) {
  // The message catalogue is the library's; without it the kind alone is kept.
  if (xmlLibraryIsUp()) {
    if (text != nullptr)
      loadExceptText(code, text);
    else
      loadExceptText(code);
  }
}

MalformedURLException::MalformedURLException(const MalformedURLException& other)
    : xercesc::XMLException(other), m_urlError(other.m_urlError) {}

MalformedURLException::~MalformedURLException() {}

const XMLCh* MalformedURLException::getType() const { return u"MalformedURLException"; }

MalformedURLException* MalformedURLException::duplicate() const { return new MalformedURLException(*this); }

GMLJP2URL::GMLJP2URL(const XMLCh* text) { parse(text); }

GMLJP2URL::GMLJP2URL(const char* text) { parse(xmlWideString(text).c_str()); }

GMLJP2URL::GMLJP2URL(const XMLCh* base, const XMLCh* relative) {
  parse(relative);
  makeAbsolute(base);
}

GMLJP2URL::GMLJP2URL(const char* base, const char* relative) {
  parse(xmlWideString(relative).c_str());
  makeAbsolute(xmlWideString(base).c_str());
}

const char* GMLJP2URL::protocolName(Protocol protocol) {
  return protocol >= PROTOCOL_FILE && protocol <= PROTOCOL_GMLJP2 ? kProtocols[protocol].narrow : nullptr;
}

uint32_t GMLJP2URL::defaultPort(Protocol protocol) {
  return protocol >= PROTOCOL_FILE && protocol <= PROTOCOL_GMLJP2 ? kProtocols[protocol].defaultPort : 0;
}

void GMLJP2URL::reset() {
  m_protocol = PROTOCOL_NONE;
  m_user.clear();
  m_password.clear();
  m_host.clear();
  m_path.clear();
  m_query.clear();
  m_fragment.clear();
  m_port = 0;
  m_invalidChar = false;
  m_fullText.clear();
}

void GMLJP2URL::parse(const XMLCh* text) {
  reset();
  if (text == nullptr || *text == 0) CV_URL_MALFORMED(XMLExcepts::URL_NoProtocolPresent);
  m_invalidChar = !xercesc::XMLUri::isURIString(text);
  const std::u16string s(text);
  // A drive path is a local path, never a URL.
  if (s.size() >= 3 && isAsciiLetter(s[0]) && s[1] == u':' && (s[2] == u'/' || s[2] == u'\\'))
    CV_URL_MALFORMED(XMLExcepts::URL_MalformedURL, s);
  size_t at = 0;
  while (at < s.size() && isWhite(s[at])) ++at;
  if (at == s.size()) CV_URL_MALFORMED(XMLExcepts::URL_MalformedURL, s);

  const size_t colon = s.find(u':', at);
  const size_t slash = s.find(u'/', at);
  if (colon != std::u16string::npos && (slash == std::u16string::npos || colon < slash)) {
    const std::u16string name = s.substr(at, colon - at);
    for (int32_t p = PROTOCOL_FILE; p <= PROTOCOL_GMLJP2; ++p)
      if (equalsNoCase(name, kProtocols[p].name)) m_protocol = Protocol(p);
    if (m_protocol == PROTOCOL_NONE) CV_URL_MALFORMED(XMLExcepts::URL_UnsupportedProto1, name);
    at = colon + 1;
  }

  if (s.compare(at, 2, u"//") == 0) {
    at += 2;
    size_t end = s.find(u'/', at);
    if (end == std::u16string::npos) end = s.size();
    parseAuthority(s.substr(at, end - at));
    at = end;
  } else if (m_protocol == PROTOCOL_HTTP) {
    CV_URL_MALFORMED(XMLExcepts::URL_ExpectingTwoSlashes);
  }

  const std::u16string rest = s.substr(at);
  const size_t mark = rest.find_first_of(u"#?");
  const std::u16string path = rest.substr(0, mark);
  if (!path.empty()) m_path.set(path);
  if (mark == std::u16string::npos) return;
  if (rest[mark] == u'?') {
    const size_t hash = rest.find(u'#', mark + 1);
    m_query.set(rest.substr(mark + 1, hash == std::u16string::npos ? std::u16string::npos : hash - mark - 1));
    if (hash != std::u16string::npos) m_fragment.set(rest.substr(hash + 1));
  } else {
    m_fragment.set(rest.substr(mark + 1));
  }
}

void GMLJP2URL::parseAuthority(const std::u16string& authority) {
  std::u16string hostPart = authority;
  const size_t atSign = authority.find(u'@');
  if (atSign != std::u16string::npos) {
    const std::u16string userPart = authority.substr(0, atSign);
    hostPart = authority.substr(atSign + 1);
    const size_t colon = userPart.find(u':');
    if (colon == std::u16string::npos) {
      if (!userPart.empty()) m_user.set(userPart);
    } else {
      if (colon > 0) m_user.set(userPart.substr(0, colon));
      m_password.set(userPart.substr(colon + 1));
    }
  }
  const size_t colon = hostPart.find(u':');
  const std::u16string host = hostPart.substr(0, colon);
  if (!host.empty()) m_host.set(host);
  if (colon == std::u16string::npos) return;
  const std::u16string port = hostPart.substr(colon + 1);
  if (port.empty()) CV_URL_MALFORMED(XMLExcepts::URL_BadPortField);
  uint64_t value = 0;
  for (char16_t c : port) {
    if (c < u'0' || c > u'9') CV_URL_MALFORMED(XMLExcepts::URL_BadPortField);
    value = value * 10 + uint64_t(c - u'0');
    if (value > 0xFFFFFFFFull) CV_URL_MALFORMED(XMLExcepts::URL_BadPortField);
  }
  m_port = uint32_t(value);
}

bool GMLJP2URL::isRelative() const {
  return m_protocol == PROTOCOL_NONE || !m_path || m_path.text().empty() || m_path.text()[0] != u'/';
}

void GMLJP2URL::makeAbsolute(const XMLCh* base) {
  GMLJP2URL b(base);
  makeAbsolute(b, true);
}

bool GMLJP2URL::makeAbsolute(const GMLJP2URL& base, bool throwOnError) {
  if (base.isRelative()) {
    if (throwOnError) CV_URL_MALFORMED(XMLExcepts::URL_RelativeBaseURL);
    return false;
  }
  if (m_protocol != PROTOCOL_NONE) return true;
  m_fullText.clear();
  if (!m_user && !m_password && !m_host && !m_path && !m_query) {
    // A fragment alone names a place in the base document.
    m_protocol = base.m_protocol;
    m_port = base.m_port;
    m_host = base.m_host;
    m_path = base.m_path;
    return true;
  }
  m_protocol = base.m_protocol;
  if (!m_host || m_protocol == PROTOCOL_FILE) {
    m_host = base.m_host;
    m_port = base.m_port;
    m_user = base.m_user;
    m_password = base.m_password;
  }
  if (!m_path || m_path.text().empty() || m_path.text()[0] != u'/') {
    const std::u16string& basePath = base.m_path.text();
    const size_t slash = basePath.rfind(u'/');
    const std::u16string joined =
        (slash == std::u16string::npos ? std::u16string(u"/") : basePath.substr(0, slash + 1)) + m_path.text();
    m_path.set(removeDotSegments(joined));
  }
  if (!m_query) m_query = base.m_query;
  if (!m_fragment) m_fragment = base.m_fragment;
  return true;
}

const XMLCh* GMLJP2URL::getFullText() const {
  if (m_fullText) return m_fullText.get();
  std::u16string t;
  if (m_protocol != PROTOCOL_NONE) {
    t += kProtocols[m_protocol].name;
    t += u"://";
  }
  if (m_user) {
    t += m_user.text();
    if (m_password) t += u":" + m_password.text();
    t += u"@";
  }
  if (m_host) t += m_host.text();
  if (m_port != 0) {
    std::u16string digits;
    for (uint32_t p = m_port; p != 0; p /= 10) digits.insert(digits.begin(), char16_t(u'0' + p % 10));
    t += u":" + digits;
  }
  if (m_path) t += m_path.text();
  if (m_query) t += u"?" + m_query.text();
  if (m_fragment) t += u"#" + m_fragment.text();
  m_fullText.set(t);
  return m_fullText.get();
}

std::u16string GMLJP2URL::lastPathSegment() const {
  const std::u16string& path = m_path.text();
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace Corvane
