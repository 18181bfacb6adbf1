/*
 * Prints TEXTSTR_MAX behind the word "app"; strings.h is quoted because POSIX has a system header
 * of that name.
 */
#include <stdio.h>

#include "strings.h"

int main(void) {
  printf("app %d\n", TEXTSTR_MAX);
  return 0;
}
