// libcvtest_memobj.so: the engine's memory object and stream objects under
// their class ids, for the tests of components that create them by class id
// without loading the whole engine.
#include "foundation/com/CVComModule.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/com/CVvStreamWrapper.h"

using namespace Corvane;

namespace {

const CVComClassEntry kClasses[] = {
    {&CLSID_CVMemoryObject, &comCreateInstance<CVvMemoryObject>, "Corvane Memory Object", 0, 0},
    {&CLSID_CVFileStream, &comCreateInstance<CVvFileStream>, "CV File Stream", 0, 0},
    {&CLSID_CVMemStream, &comCreateInstance<CVvMemStream>, "CV Memory Stream", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

CVComDllInfo g_dllInfo(kClasses);

}  // namespace

CV_COM_MODULE(g_dllInfo)
