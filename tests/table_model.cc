/*
 * Works out what one run prints, its exit status and the header it writes. run_model decodes the
 * file's bytes to UTF-8 text with table_file_text; table_outcome then cuts the text into rows and
 * stops at the first identifier that cannot be used. listing_for and header_for turn the accepted
 * identifiers into output. Faults travel as text that starts with a line number, and run_model
 * adds the path before and CR LF after.
 */
#include "table_model.h"

#include <cstdio>

#include "version.h"

// Expects bare LF: a CR LF already in the text would come out as CR CR LF.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Not std::to_string: the MSVC-mode build on Wine has libc++'s headers but
// not its compiled library.
static std::string decimal(long long number) {
  char digits[32];
  snprintf(digits, sizeof digits, "%lld", number);
  return digits;
}

std::vector<TableRow> table_rows(const std::string& table) {
  std::vector<TableRow> rows;
  if (table.empty()) return rows;
  std::string line;
  bool in_break = false;
  long long line_number = 1, row_line = 1;
  // The added LF flushes a last row that has no line break; after an existing break it only
  // lengthens the run and adds no row.
  const std::string text = table + "\n";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool is_break = c == '\r' || c == '\n';
    if (is_break && !in_break) {
      std::string id = line.substr(0, line.find('\t'));
      rows.push_back({id.substr(0, id.find('\0')), row_line});
      line.clear();
    }
    // A CR right before an LF is not counted, so CR LF moves the number on once, at its LF.
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line_number;
    if (!is_break) {
      if (line.empty() && in_break) row_line = line_number;
      line += c;
    }
    in_break = is_break;
  }
  return rows;
}

std::vector<std::string> table_identifiers(const std::string& table) {
  std::vector<std::string> ids;
  for (const TableRow& row : table_rows(table)) ids.push_back(row.id);
  return ids;
}

bool is_c_name(const std::string& id) {
  // With nothing but spaces, find_last_not_of gives npos, and npos + 1 wraps to 0: the name is
  // empty and passes, as a blank identifier does.
  std::string name = id.substr(0, id.find_last_not_of(' ') + 1);
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The cast matters where char is signed: a byte such as 0xc3 would be negative there, hence
    // below 128, and be refused.
    if (!letter && !(c >= '0' && c <= '9') && c != '_' && static_cast<unsigned char>(c) < 128) {
      return false;
    }
  }
  return true;
}

// The identifier as the message quotes it: its first 80 bytes at most (cut
// before a UTF-8 continuation byte), control bytes as \xNN, '"' and '\'
// escaped.
static std::string quoted(const std::string& id) {
  size_t shown = id.size();
  // id[shown] is the first byte left out. If a two-byte character fills bytes 79 and 80, id[80] is
  // a continuation byte, so shown drops to 79 and the character is left out whole.
  if (shown > 80) {
    shown = 80;
    while (shown > 0 && (static_cast<unsigned char>(id[shown]) & 0xc0) == 0x80) --shown;
  }
  std::string out = "\"";
  for (size_t i = 0; i < shown; ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 32 || c == 127) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + (shown < id.size() ? "...\"" : "\"");
}

// The identifiers before the fault stay in ids, because a verbose run lists them ahead of the
// message.
TableOutcome table_outcome(const std::string& text) {
  TableOutcome outcome;
  for (const TableRow& row : table_rows(text)) {
    if (!is_c_name(row.id)) {
      outcome.fault = decimal(row.line) + ": " + quoted(row.id) + " is not a C name";
      break;
    }
    outcome.ids.push_back(row.id);
  }
  return outcome;
}

// Lines as an editor counts them in a whole text: CR LF as one break, then
// each CR or LF left.
static long long lines_in(const std::string& text) {
  long long lines = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    bool lone_cr = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
    lines += text[i] == '\n' || lone_cr;
  }
  return lines;
}

// Takes a code point, not a UTF-16 unit: the caller joins surrogate pairs first. 0x3b1 becomes the
// bytes ce b1.
static void append_utf8(unsigned long c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xc0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xe0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Without a mark the bytes pass through unchecked. On failure text keeps what was converted before
// the fault, and its line count gives the number in the message.
bool table_file_text(const std::string& file, std::string* text, std::string* fault) {
  text->clear();
  if (file.compare(0, 3, "\xef\xbb\xbf") == 0) {
    *text = file.substr(3);
    return true;
  }
  bool little = file.compare(0, 2, "\xff\xfe") == 0;
  bool big = file.compare(0, 2, "\xfe\xff") == 0;
  if (!little && !big) {
    *text = file;
    return true;
  }
  std::vector<unsigned long> units;
  // Starts past the two-byte mark and stops before an odd last byte, which is reported only after
  // the whole units have converted, so an unpaired surrogate is reported first.
  for (size_t i = 2; i + 1 < file.size(); i += 2) {
    unsigned long first = static_cast<unsigned char>(file[i]);
    unsigned long second = static_cast<unsigned char>(file[i + 1]);
    units.push_back(little ? first | second << 8 : first << 8 | second);
  }
  for (size_t i = 0; i < units.size(); ++i) {
    unsigned long c = units[i];
    bool high = c >= 0xd800 && c < 0xdc00, low = c >= 0xdc00 && c < 0xe000;
    bool paired = high && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000;
    if (low || (high && !paired)) {
      *fault = decimal(lines_in(*text)) + ": invalid UTF-16: an unpaired surrogate";
      return false;
    }
    // d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The ++i consumes the low half,
    // which would otherwise be taken as unpaired on the next pass.
    if (paired) c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
    append_utf8(c, text);
  }
  if (file.size() % 2 != 0) {
    *fault = decimal(lines_in(*text)) + ": invalid UTF-16: an odd byte at the end";
    return false;
  }
  return true;
}

std::string utf16_file(const std::string& text, bool big_endian) {
  std::vector<unsigned long> units;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow, and 0x3f >> more keeps its payload
    // bits: 0x1f, 0x0f or 0x07 for one, two or three.
    size_t more = b < 0x80 ? 0 : b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
    unsigned long c = more == 0 ? b : b & (0x3f >> more);
    for (size_t k = 1; k <= more; ++k)
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += more + 1;
    if (c >= 0x10000) {
      units.push_back(0xd800 + ((c - 0x10000) >> 10));
      units.push_back(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      units.push_back(c);
    }
  }
  std::string file = big_endian ? "\xfe\xff" : "\xff\xfe";
  for (unsigned long u : units) {
    char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xff);
    file += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return file;
}

// The order of the output matters: the verbose length counts the raw bytes, mark included, and
// comes before decoding. A decoding fault therefore has no listing, while a bad identifier follows
// the listing of the rows before it.
RunModel run_model(const std::string& path, const std::string& file, bool verbose) {
  std::string out = verbose ? "loading file " + path +
                                  "\r\nfile len = " + decimal(static_cast<long long>(file.size())) +
                                  "\r\n"
                            : "";
  std::string text, fault;
  if (!table_file_text(file, &text, &fault)) return {out + path + ":" + fault + "\r\n", 1, ""};
  TableOutcome outcome = table_outcome(text);
  if (verbose) out += listing_for(outcome.ids);
  if (!outcome.fault.empty()) return {out + path + ":" + outcome.fault + "\r\n", 1, ""};
  return {out + "tambril ok\r\n", 0, header_for(outcome.ids)};
}

std::string header_for(const std::vector<std::string>& ids) {
  std::string header = "enum {\r\n";
  // Counts blank identifiers only, not rows: "", "A", "" become DUMMY0, A, DUMMY1.
  int dummy = 0;
  for (const std::string& id : ids) {
    // Not std::to_string: the MSVC-mode build on Wine has libc++'s headers
    // but not its compiled library.
    char number[16];
    if (id.empty()) snprintf(number, sizeof number, "%d", dummy++);
    header += "  TEXTSTR_" + (id.empty() ? "DUMMY" + std::string(number) : id) + ",\r\n";
  }
  return header + "  TEXTSTR_MAX\r\n};\r\n";
}

std::string listing_for(const std::vector<std::string>& ids) {
  std::string listing;
  for (size_t i = 0; i < ids.size(); ++i) {
    char number[32];
    // Numbers every row from 0, blank ones included, padded to three places: row 2 starts with "
    // 2) ".
    snprintf(number, sizeof number, " %3d) ", static_cast<int>(i));
    listing += number + ids[i] + "\r\n";
  }
  return listing;
}

// The literals join at compile time, so TAMBRIL_VERSION must itself be a string literal.
std::string usage_text() {
  return crlf(
      "\n"
      "TAMBRIL - The Scrummy little language-string ENUM-mer\n"
      "        Version " TAMBRIL_VERSION
      " - tab-separated string tables to C enum headers\n"
      "\n"
      "usage:-\n"
      "TAMBRIL <srcfile.txt> <destfile.h> [options]\n"
      "\n"
      "options:-\n"
      "/?               This help page\n"
      "/verbose         Print out loads of status messages\n");
}
