/*
 * Prints three TEXTSTR_ constants, which text_ids.h must supply, and exits.
 */
#include <stdio.h>

#include "text_ids.h"

int main(void) {
  printf("HELLO=%d BYE=%d MAX=%d\n", TEXTSTR_HELLO, TEXTSTR_BYE, TEXTSTR_MAX);
  return 0;
}
