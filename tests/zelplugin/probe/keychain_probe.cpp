// cvtest_keychainprobe RESULT KEY: asks the plug-in's keychain for the
// password of KEY ("user@database" through ICVKeychain2 with KCQM_DATABASE,
// or "-" for the plain query of a locked image) the way a user meets it:
// through the dialog layer's terminal back-end on the controlling terminal.
// Writes "hr=0x........" and "password=<text>" to the file RESULT.
#include <cstdio>
#include <cstring>

#include "foundation/com/CVvMallocMemoryObject.h"
#include "zelplugin/keychain/CVvHwndKeychain.h"

using namespace Corvane;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static char anchor;
  HINSTANCE module = &anchor;
  if (!zelRegisterResources(module)) return 3;
  CVvHwndKeychain* keychain = CVvHwndKeychain::create(nullptr, module);
  if (keychain == nullptr) return 4;
  HRESULT hr;
  std::string password;
  if (std::strcmp(argv[2], "-") == 0) {
    ICVMemoryObject* answer = nullptr;
    hr = static_cast<ICVKeychain*>(keychain)->GetCredentials(&answer);
    if (answer) {
      password = memoryObjectText(answer);
      answer->Release();
    }
  } else {
    CVvMallocMemoryObject* key = new CVvMallocMemoryObject();
    key->SetData(argv[2], (uint32_t)std::strlen(argv[2]) + 1);
    ICVMemoryObject* object = key;
    hr = static_cast<ICVKeychain2*>(keychain)->GetCredentials(&object, KCQM_DATABASE);
    password = memoryObjectText(key);
    key->Release();
  }
  keychain->Release();
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 5;
  std::fprintf(out, "hr=0x%08X\npassword=%s\n", (unsigned)hr, password.c_str());
  return std::fclose(out) == 0 ? 0 : 6;
}
