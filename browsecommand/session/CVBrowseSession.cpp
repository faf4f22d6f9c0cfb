/*
 * Hands every caller one shared connection, constructed on the first call.
 */
#include "browsecommand/session/CVBrowseSession.h"

namespace Corvane {

CVOCIConnection& browseConnection() {
  static CVOCIConnection connection;
  return connection;
}

}  // namespace Corvane
