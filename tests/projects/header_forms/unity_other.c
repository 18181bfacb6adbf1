/*
 * Returns TEXTSTR_BYE as an int, so it compiles only while ids.h supplies that name.
 */
#include "ids.h"

int other(void) {
  return TEXTSTR_BYE;
}
