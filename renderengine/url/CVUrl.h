// The system's parsed URL: a plain value that splits URL text into scheme,
// separator, user, password, host, port, path, file name and an ordered list
// of query parameters, lets callers edit each part and composes the parts
// back into text, plain or percent-encoded. The engine derives protocol and
// dialect from it, and every data source reads its parts.
//
// Parsing never fails and never decodes: any text gives some URL, and
// callers that need decoded parts call urlDecode themselves. The first ':'
// anywhere ends the scheme, so callers test for drive letters ("C:\x.ovx")
// before they treat text as a URL.
//
// Local files. "file" URLs keep the Windows forms they carry in reference
// lists and registry values: file:///c:/data/x.ovx (or c|) is the path
// c:\data\x.ovx, and file://server/share/x.ovx is \\server\share\x.ovx. On
// this platform a reference whose path starts with a single '/' and no drive
// letter is an absolute path: file:///data/x.ovx and file:/data/x.ovx both
// name /data/x.ovx (path "/data", file name "x.ovx"), file:///x.ovx names
// /x.ovx (path "/"), and such paths go to and from file specs with '/'.
//
// Passwords: getAuthority, toString and toEncodedString include the
// password. Log texts of a URL go through the redaction of
// foundation/support/CVUrlRedact.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/support/CVStatus.h"

namespace Corvane {

// One query parameter; its text is name + separator + value.
struct CVUrlParam {
  std::string name;
  std::string value;
  std::string separator;
  std::string text() const { return name + separator + value; }
};
typedef std::vector<CVUrlParam> CVUrlParamList;

class CVUrl {
 public:
  enum Kind : int32_t {
    KIND_RELATIVE = 1,    // no scheme and authority: path, file name and query only
    KIND_ABSOLUTE = 2,    // with a scheme
    KIND_INCOMPLETE = 3,  // composes to the empty text
  };

  // Everything empty, port -1, kind 3.
  CVUrl();
  // Parses text (null is the empty text).
  explicit CVUrl(const char* text);
  // A "file" URL for a local path: kind 2 when the path is absolute, else 1.
  explicit CVUrl(const CVFileSpec& spec);

  // Setters take null as the empty text. setScheme lower-cases and sets the
  // separator "://" for http and ftp, ":/" for file, ":" for mailto (other
  // schemes keep the current one; null keeps the separator and empties the
  // scheme); setHost lower-cases; setPort takes a negative number as -1.
  // All but setSeparator and setPort recompute the kind.
  void setScheme(const char* text);
  void setSeparator(const char* text);
  void setUser(const char* text);
  void setPassword(const char* text);
  void setHost(const char* text);
  void setPort(int32_t port);
  void setPath(const char* text);
  void setFileName(const char* text);
  // 2 when scheme and host are set; else 3 when path and file name are both
  // empty or user or password is set; else 1.
  void updateKind();

  const std::string& getScheme() const { return m_scheme; }
  const std::string& getSeparator() const { return m_separator; }
  const std::string& getUser() const { return m_user; }
  const std::string& getPassword() const { return m_password; }
  const std::string& getHost() const { return m_host; }
  int32_t getPort() const { return m_port; }
  const std::string& getPath() const { return m_path; }
  const std::string& getFileName() const { return m_fileName; }
  int32_t getKind() const { return m_kind; }
  const CVUrlParamList& getParameters() const { return m_parameters; }

  // [user[:password]@]host[:port]
  std::string getAuthority() const;
  // The parameters' texts joined with '&'.
  std::string getQuery() const;
  // The same with ' ' written '+' and ':' written "%3A" (values are expected
  // to be urlEncode'd by whoever adds them).
  std::string getEncodedQuery() const;
  // [path/][file][?query]; encode passes path and file name through
  // urlEncode and takes the encoded query.
  std::string getPathAndQuery(bool encode) const;
  // Kind 3: "". Kind 2: scheme, separator, authority, '/' unless the path
  // starts with one, then path and query. Kind 1: path and query.
  std::string format(bool encode) const;
  std::string toString() const { return format(false); }
  std::string toEncodedString() const { return format(true); }
  // The same texts in new blocks (free them with delete[]); null when out of
  // memory.
  char* toCString() const;
  char* toEncodedCString() const;
  // Equal when toString gives the same bytes.
  bool operator==(const CVUrl& other) const { return toString() == other.toString(); }
  bool operator!=(const CVUrl& other) const { return !(*this == other); }

  // Appends name=value (null value: empty).
  void addParameter(const char* name, const char* value);
  void addParameter(const char* name, const std::string& value);
  void addParameters(const CVUrlParamList& list);
  // The value of the first parameter of exactly that name (case counts), or
  // null; valid until the parameters change.
  const char* getParameter(const char* name) const;
  void removeParameter(const char* name);
  void clearParameters() { m_parameters.clear(); }
  void normalizeParameterNames(bool lower);

  // The local path of the URL: 3050 for a kind-2 URL whose scheme is not
  // exactly "file" (out untouched), 8 when out of memory, else 0. utf8 takes
  // the text as UTF-8, otherwise as the ANSI code page.
  CV_STATUS toFileSpec(CVFileSpec& out, bool utf8) const;

 private:
  void parseAuthority(const std::string& t, size_t p);
  void parsePathAndQuery(const std::string& t, size_t p);
  void parseFileForm(const std::string& t, size_t p);
  void parseQuery(const std::string& query);

  std::string m_scheme;
  std::string m_user;
  std::string m_password;
  std::string m_host;
  int32_t m_port = -1;
  std::string m_path;
  std::string m_fileName;
  std::string m_separator;
  CVUrlParamList m_parameters;
  int32_t m_kind = KIND_INCOMPLETE;
};

// Writes each byte of 0x80 or above and each of  space " # % & + ; < = > ? [
// \ ] ^ ` { | } ~  as '%' and two upper-case hex digits; copies every other
// byte. A null text gives "".
std::string urlEncode(const char* text);
// Writes each byte for which escape is true as '%' and two upper-case hex
// digits and copies the others: urlEncode with another set of characters.
// A null text gives "".
std::string percentEncode(const char* text, bool (*escape)(unsigned char));
// The same for length bytes of any value: control bytes (NUL included) are
// escaped as well, so the result is one query value whatever the bytes.
std::string urlEncodeBytes(const void* bytes, size_t length);
inline std::string urlEncodeBytes(const std::string& text) { return urlEncodeBytes(text.data(), text.size()); }
// '%' and two hex digits (either case) become that byte, '+' a space; a '%'
// without two hex digits after it is copied as it is. A null text gives "".
std::string urlDecode(const char* text);

}  // namespace Corvane
