/* Reads a table with tambril's own row rules, so that row i here is always
   the entry that tambril numbers i. */
#include "tambril_strings.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Read as it comes: a pipe has no size to ask for. */
static unsigned char* read_all(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  size_t capacity = 0;
  *size = 0;
  if (!file) return NULL;
  for (;;) {
    if (*size == capacity) {
      size_t more = capacity ? 2 * capacity : 4096;
      unsigned char* grown = more > capacity ? realloc(bytes, more) : NULL;
      if (!grown) break;
      bytes = grown;
      capacity = more;
    }
    size_t got = fread(bytes + *size, 1, capacity - *size, file);
    *size += got;
    if (got == 0) {
      if (ferror(file)) break;
      fclose(file);
      return bytes;
    }
  }
  fclose(file);
  free(bytes);
  return NULL;
}

static unsigned long unit(const unsigned char* p, int big_endian) {
  return big_endian ? (unsigned long)p[0] << 8 | p[1] : (unsigned long)p[1] << 8 | p[0];
}

/* Two bytes of UTF-16 never take more than three of UTF-8. Anything that is
   not UTF-16 fails the load rather than shift the rows after it. */
static unsigned char* from_utf16(const unsigned char* in, size_t size, int big_endian,
                                 size_t* out_size) {
  unsigned char *out, *o;
  size_t i;
  if (size % 2 || size / 2 > SIZE_MAX / 3 - 1 || !(out = o = malloc(size / 2 * 3 + 1))) {
    return NULL;
  }
  for (i = 0; i < size; i += 2) {
    unsigned long c = unit(in + i, big_endian), low;
    if (c >= 0xDC00 && c < 0xE000) break;
    if (c >= 0xD800 && c < 0xDC00) {
      low = i + 2 < size ? unit(in + i + 2, big_endian) : 0;
      if (low < 0xDC00 || low >= 0xE000) break;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      *o++ = (unsigned char)c;
    } else if (c < 0x800) {
      *o++ = (unsigned char)(0xC0 | c >> 6);
      *o++ = (unsigned char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = (unsigned char)(0xE0 | c >> 12);
      *o++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
      *o++ = (unsigned char)(0x80 | (c & 0x3F));
    } else {
      *o++ = (unsigned char)(0xF0 | c >> 18);
      *o++ = (unsigned char)(0x80 | (c >> 12 & 0x3F));
      *o++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
      *o++ = (unsigned char)(0x80 | (c & 0x3F));
    }
  }
  if (i < size) {
    free(out);
    return NULL;
  }
  *out_size = (size_t)(o - out);
  return out;
}

static int is_break(unsigned char c) {
  return c == '\r' || c == '\n';
}

/* Counts the rows and the bytes their strings take; with strings given, also
   copies the strings to `to`. A run of line breaks ends a row, so only the
   first row can be blank. */
static size_t scan(const unsigned char* text, size_t size, int column, char** strings, char* to,
                   size_t* bytes) {
  size_t rows = 0, p = 0, n;
  *bytes = 0;
  while (p < size) {
    int tabs = 0;
    while (tabs < column && p < size && !is_break(text[p])) {
      if (text[p++] == '\t') tabs++;
    }
    /* A row short of the column stops at its end, which gives "". */
    n = 0;
    while (p + n < size && text[p + n] != '\t' && text[p + n] && !is_break(text[p + n])) n++;
    if (strings) {
      strings[rows] = to;
      memcpy(to, text + p, n);
      to[n] = '\0';
      to += n + 1;
    }
    *bytes += n + 1;
    rows++;
    while (p < size && !is_break(text[p])) p++;
    while (p < size && is_break(text[p])) p++;
  }
  return rows;
}

char** tambril_load_strings(const char* path, int column, int* count) {
  size_t size, rows, bytes;
  unsigned char *raw = column < 0 ? NULL : read_all(path, &size), *text = raw;
  char** strings = NULL;
  if (!raw) return NULL;
  /* Only the mark tells the encoding: nothing is guessed. */
  if (size >= 2 && ((raw[0] == 0xFF && raw[1] == 0xFE) || (raw[0] == 0xFE && raw[1] == 0xFF))) {
    text = from_utf16(raw + 2, size - 2, raw[0] == 0xFE, &size);
    free(raw);
    if (!(raw = text)) return NULL;
  } else if (size >= 3 && memcmp(raw, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    size -= 3;
  }
  rows = scan(text, size, column, NULL, NULL, &bytes);
  if (rows < INT_MAX && rows < (SIZE_MAX - bytes) / sizeof *strings) {
    strings = malloc((rows + 1) * sizeof *strings + bytes);
  }
  if (strings) {
    scan(text, size, column, strings, (char*)(strings + rows + 1), &bytes);
    strings[rows] = NULL;
    *count = (int)rows;
  }
  free(raw);
  return strings;
}
