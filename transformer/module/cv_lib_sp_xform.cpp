// The transformer component's module: its server object and entry points.
#include "transformer/CVvXformClasses.h"

namespace {

Corvane::MyDllInfo g_dllInfo;

}  // namespace

CV_COM_MODULE(g_dllInfo)
