// libcvtest_xform_badattach.so: the transformer component's class table and
// server object with a transformer registry that cannot be filled (its
// filler throws as a failed allocation does), so that a test sees the
// module fail its load cleanly.
#include "foundation/support/CVStatus.h"
#include "transformer/CVvXformClasses.h"

namespace {

void failingFill() { throw Corvane::CVUtilException(Corvane::CV_OUT_OF_MEMORY); }

Corvane::MyDllInfo g_dllInfo(&failingFill);

}  // namespace

CV_COM_MODULE(g_dllInfo)
