#include "foundation/support/CVUrlRedact.h"

#include <strings.h>

#include <cstring>

namespace Corvane {

namespace {

bool isSecretParameter(const std::string& name) {
  return strcasecmp(name.c_str(), "password") == 0 || strcasecmp(name.c_str(), "passwd") == 0 ||
         strcasecmp(name.c_str(), "pwd") == 0;
}

// Blanks the values of secret query parameters in "?a=1&password=x".
void redactQuery(std::string& s) {
  size_t q = s.find('?');
  while (q != std::string::npos) {
    size_t start = q + 1;
    size_t end = s.find_first_of("&#", start);
    if (end == std::string::npos) end = s.size();
    size_t eq = s.find('=', start);
    if (eq != std::string::npos && eq < end && isSecretParameter(s.substr(start, eq - start))) {
      s.erase(eq + 1, end - eq - 1);
      end = eq + 1;
    }
    if (end >= s.size() || s[end] == '#') break;
    q = end;
  }
}

}  // namespace

std::string redactUrlPassword(const char* text) {
  if (text == nullptr) return std::string();
  std::string s(text);
  size_t from = 0;
  for (;;) {
    size_t sep = s.find("://", from);
    if (sep == std::string::npos) break;
    size_t authority = sep + 3;
    size_t end = s.find_first_of("/?#", authority);
    if (end == std::string::npos) end = s.size();
    // The last '@' of the authority ends the user information, which may
    // itself hold an unescaped '@' in the password.
    size_t at = s.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= authority && at < end) {
      size_t colon = s.find(':', authority);
      if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
    }
    from = authority;
  }
  redactQuery(s);
  return s;
}

}  // namespace Corvane
