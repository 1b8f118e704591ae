#include <cstdio>

extern "C" int words_demo(char* out, int size);

int main() {
  char text[64];
  if (words_demo(text, sizeof text) != 0) return 1;
  std::printf("%s\n", text);
  return 0;
}
