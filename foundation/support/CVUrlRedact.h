// Texts that carry a URL go to log files; passwords never do.
#pragma once

#include <string>

namespace Corvane {

// The text with the password of every "scheme://user:password@host" removed
// (leaving "scheme://user@host") and the values of the query parameters
// password, passwd and pwd (any case) blanked. Null gives "".
std::string redactUrlPassword(const char* text);

}  // namespace Corvane
