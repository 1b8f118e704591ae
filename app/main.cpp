// safeurl: the tool. The main window is loaded from its description and the message loop runs
// until the window is closed; the check is loaded at the first query (app/start.h).
#include "safeurl/app/start.h"

int main(int argc, char** argv) { return safeurl::run_tool(argc, argv); }
