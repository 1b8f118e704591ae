// safeurl: the tool. The main window is loaded from its description and the message loop runs
// until the window is closed (app/start.h).
#include "safeurl/app/start.h"

int main(int argc, char** argv) { return safeurl::run_tool(argc, argv); }
