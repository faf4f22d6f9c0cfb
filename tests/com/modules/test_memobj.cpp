// libcvtest_memobj.so: the memory object under CLSID_CVMemoryObject, for the
// tests of components that create it by class id.
#include "support/CVTestMemoryObject.h"
#include "foundation/com/CVComModule.h"

using namespace Corvane;
using namespace Corvane::testing;

namespace {

const CVComClassEntry kClasses[] = {
    {&CLSID_CVMemoryObject, &comCreateInstance<CVTestMemoryObject>, "Corvane test memory object", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

CVComDllInfo g_dllInfo(kClasses);

}  // namespace

CV_COM_MODULE(g_dllInfo)
