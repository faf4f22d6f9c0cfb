#include "foundation/support/CVUrlRedact.h"

#include <strings.h>

#include <cstring>

namespace Corvane {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || isBlank(c); }

bool endsValue(char c) { return c == '&' || c == '#' || c == '"' || c == '\'' || isBlank(c); }

bool endsName(char c) { return c == '=' || c == '&' || c == '?' || c == '#' || c == ';' || isBlank(c); }

bool isSecretParameter(const std::string& s, size_t begin, size_t end) {
  static const char* const names[] = {"password", "passwd", "pwd", "p"};
  for (const char* name : names)
    if (std::strlen(name) == end - begin && strncasecmp(s.c_str() + begin, name, end - begin) == 0) return true;
  return false;
}

// Drops ":password" from the user information of every "://" authority.
void redactAuthorities(std::string& s) {
  size_t from = 0;
  for (;;) {
    size_t sep = s.find("://", from);
    if (sep == std::string::npos) return;
    size_t authority = sep + 3;
    size_t end = authority;
    while (end < s.size() && !endsAuthority(s[end])) ++end;
    // The last '@' ends the user information, which may itself hold an
    // unescaped '@' in the password.
    size_t at = end > authority ? s.rfind('@', end - 1) : std::string::npos;
    if (at != std::string::npos && at >= authority) {
      size_t colon = s.find(':', authority);
      if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
    }
    from = authority;
  }
}

// Blanks the values of secret parameters after any '?', '&' or ';'.
void redactParameters(std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '?' && s[i] != '&' && s[i] != ';') continue;
    size_t name = i + 1;
    size_t eq = name;
    while (eq < s.size() && !endsName(s[eq])) ++eq;
    if (eq >= s.size() || s[eq] != '=' || !isSecretParameter(s, name, eq)) continue;
    size_t end = eq + 1;
    while (end < s.size() && !endsValue(s[end])) ++end;
    s.erase(eq + 1, end - eq - 1);
    i = eq;
  }
}

}  // namespace

bool mayHoldUrlPassword(const char* text) {
  return text != nullptr && (std::strstr(text, "://") != nullptr || std::strchr(text, '=') != nullptr);
}

std::string redactUrlPassword(const char* text) {
  if (text == nullptr) return std::string();
  std::string s(text);
  redactAuthorities(s);
  redactParameters(s);
  return s;
}

}  // namespace Corvane
