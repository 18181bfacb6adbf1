/* Loads one column of a tambril table at run time, row for row as tambril
   numbers its entries, so that strings[TEXTSTR_X] is the text of row X. */
#ifndef TAMBRIL_STRINGS_H_
#define TAMBRIL_STRINGS_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Column `column` (0: the identifiers) of every row of the table at path: an
   array of *count strings, followed by NULL. A row without that column gives
   "". The array and its strings are one block, released with free().
   NULL when the file cannot be read, its UTF-16 is bad or memory runs out. */
char** tambril_load_strings(const char* path, int column, int* count);

#ifdef __cplusplus
}
#endif

#endif /* TAMBRIL_STRINGS_H_ */
