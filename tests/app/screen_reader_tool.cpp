// app_screen_reader_tool <service URL>: the tool exactly as it starts (app/start.h), but with its
// queries going to the given service, for the screen-reader test to drive from the keyboard.
#include "safeurl/app/start.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  safeurl::CheckOptions options;
  options.service_url = argv[1];
  return safeurl::run_tool(argc, argv, options);
}
