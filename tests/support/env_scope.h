// Sets or clears an environment variable for a scope, and puts back what was
// there. TZ is applied at once (tzset), so local-time calls see it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (old) m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    if (m_name == "TZ") tzset();
  }
  ~EnvScope() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
    if (m_name == "TZ") tzset();
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string m_name, m_old;
  bool m_had = false;
};
