/*
 * Prints three constants from text_ids.h on one line, then exits.
 */
#include <stdio.h>

#include "text_ids.h"

int main(void) {
  printf("GREETING=%d FAREWELL=%d MAX=%d\n", TEXTSTR_GREETING, TEXTSTR_FAREWELL, TEXTSTR_MAX);
  return 0;
}
