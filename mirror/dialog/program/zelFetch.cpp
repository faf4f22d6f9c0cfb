// zelFetch: the dialog catalog mirror tool.
#include "mirror/dialog/CZelFetchApp.h"

Corvane::CZelFetchApp theApp;

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
