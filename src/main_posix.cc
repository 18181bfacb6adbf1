// The process entry on POSIX systems: the arguments as they come.
#include "platform.h"

int main(int argc, char** argv) {
  return tambril_main(argc, argv);
}
