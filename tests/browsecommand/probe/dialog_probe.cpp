// Shows one dialog of the browse command on the terminal it runs on, for
// the pseudo-terminal tests, and writes what the dialog stored to a file:
//   dialog_probe RESULT login [DATABASE USER]
//   dialog_probe RESULT browse INSTANCE   (scott's password in CV_PROBE_PASSWORD)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browsecommand/dialogs/CVBrowseDialog.h"
#include "browsecommand/dialogs/CVBrowseResources.h"
#include "browsecommand/dialogs/CVLoginDialog.h"
#include "georaster/db/CVOCIConnection.h"

using namespace Corvane;

namespace {

std::string shown(const CVStateText& t) { return t.isSet() ? t.str() : std::string("<null>"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  static int module;
  const HINSTANCE self = reinterpret_cast<HINSTANCE>(&module);
  registerBrowseCommandResources(self);
  BrowseState state;
  std::string out;
  const std::string mode = argv[2];
  if (mode == "login") {
    if (argc >= 5) {
      state.database.set(argv[3]);
      state.user.set(argv[4]);
    }
    const INT_PTR r = runLoginDialog(state, self, nullptr);
    out = "result=" + std::to_string((long long)r) + "\ndatabase=" + shown(state.database) +
          "\nuser=" + shown(state.user) + "\npassword=" + shown(state.password) + "\n";
  } else if (mode == "browse" && argc >= 4) {
    const char* password = std::getenv("CV_PROBE_PASSWORD");
    CVOCIConnection cnx;
    if (cnx.initialize("scott", password ? password : "", argv[3]) != 0 || cnx.connect() != 0) return 3;
    const INT_PTR r = runBrowseDialog(state, cnx, self, nullptr);
    out = "result=" + std::to_string((long long)r) + "\nselection=";
    for (const GeoRasterRef& g : state.selection) out += g.rasterDataTable + " " + std::to_string(g.rasterId) + ";";
    out += "\naskPassword=" + std::to_string(state.askPassword) + "\nwriteAux=" + std::to_string(state.writeAux) + "\n";
  } else {
    return 2;
  }
  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) return 4;
  std::fputs(out.c_str(), f);
  std::fclose(f);
  return 0;
}
