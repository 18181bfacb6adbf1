/*
 * Prints the TEXTSTR_MAX that ids.h gave at compile time, so a changed header shows only after a
 * rebuild.
 */
#include <stdio.h>

#include "ids.h"

int main(void) {
  printf("MAX=%d\n", TEXTSTR_MAX);
  return 0;
}
