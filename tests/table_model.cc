#include "table_model.h"

#include <cstdio>

#include "version.h"

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> table_identifiers(const std::string& table) {
  std::vector<std::string> ids;
  if (table.empty()) return ids;
  std::string line;
  bool in_break = false;
  for (char c : table + "\n") {
    bool is_break = c == '\r' || c == '\n';
    if (is_break && !in_break) {
      std::string id = line.substr(0, line.find('\t'));
      ids.push_back(id.substr(0, id.find('\0')));
      line.clear();
    }
    if (!is_break) line += c;
    in_break = is_break;
  }
  return ids;
}

std::string header_for(const std::vector<std::string>& ids) {
  std::string header = "enum {\r\n";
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
    snprintf(number, sizeof number, " %3d) ", static_cast<int>(i));
    listing += number + ids[i] + "\r\n";
  }
  return listing;
}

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
