/*
 * Prints the TEXTSTR_MAX of text_ids.h on one line and exits with 0.
 */
#include <stdio.h>

#include "text_ids.h"

int main(void) {
  printf("MAX=%d\n", TEXTSTR_MAX);
  return 0;
}
