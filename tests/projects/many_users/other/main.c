/*
 * Prints TEXTSTR_MAX as far_ids.h, found from this folder or the include path, supplies it.
 */
#include <stdio.h>

#include "far_ids.h"

int main(void) {
  printf("MAX=%d\n", TEXTSTR_MAX);
  return 0;
}
