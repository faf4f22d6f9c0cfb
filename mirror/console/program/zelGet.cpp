// zelGet: the console catalog mirror tool.
#include "mirror/console/CVZelGet.h"

int main(int argc, char** argv) { return Corvane::zelGetMain(argc, argv); }
