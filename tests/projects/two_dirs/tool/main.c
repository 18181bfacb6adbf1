/*
 * Prints TEXTSTR_MAX behind the word "tool", which tells its output from the line that starts with
 * "app".
 */
#include <stdio.h>

#include "strings.h"

int main(void) {
  printf("tool %d\n", TEXTSTR_MAX);
  return 0;
}
