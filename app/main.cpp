// zorvik: the client.
#include <cstdio>
#include <cstring>

#include "app/startup.h"

static const char usage[] =
    "Usage: zorvik [/N] [/Q] [--headless]\n"
    "Keeps the desktop supplied with quotes, background pictures and system sounds\n"
    "from a Zorvik server.\n"
    "\n"
    "  /N          start minimised, behind the other windows\n"
    "  /Q          quiet: no start and exit sounds\n"
    "  --headless  no window, even when a display is there; the activity log goes to\n"
    "              standard output (SIGTERM or Ctrl+C ends the client)\n"
    "  --help      show this text and end\n"
    "  --version   show the version and end\n"
    "\n"
    "/N and /Q are compared without regard to letter case; other arguments are ignored.\n"
    "Settings: zorvik.cfg in the current directory. Files: $ZORVIK_HOME (default\n"
    "~/.local/share/zorvik). See zorvik(1).\n";

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      fputs(usage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("zorvik %s\n", ZORVIK_VERSION);
      return 0;
    }
  }
  return zorvikmain(argc, argv);
}
