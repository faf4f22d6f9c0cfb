// The exception of the GML layer: a DOM operation that failed (a name that
// is not a legal XML name, a node from a document that cannot take it) or
// an allocation that failed inside the XML library. Callers of the GMLJP2
// code catch it around whole steps; the text is UTF-8.
#pragma once

#include <stdexcept>
#include <string>

namespace Corvane {
namespace gmlkit {

class GMLException : public std::runtime_error {
 public:
  explicit GMLException(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace gmlkit
}  // namespace Corvane
