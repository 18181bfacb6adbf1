// libFuzzer target: arbitrary bytes as a table through the row scanner and
// header writer, with and without the listing, with large and tiny output
// buffers and both searches, each compared with a model of the table format.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer.h"

namespace {

// The model, read off the format's description: a nonempty table is taken
// to end in a line break; it is cut into lines at every run of CR and LF
// bytes; the first line, even if blank, and every other line is one entry,
// whose identifier is the line up to its first TAB, up to its first NUL.
void model(const std::string& bytes, std::string* header, std::string* listing) {
  std::string table = bytes.empty() ? bytes : bytes + "\n";
  std::vector<std::string> lines;
  std::string line;
  bool in_break = false;
  for (char c : table) {
    bool is_break = c == '\r' || c == '\n';
    if (is_break && !in_break) lines.push_back(line), line.clear();
    if (!is_break) line += c;
    in_break = is_break;
  }
  *header = "enum {\r\n";
  listing->clear();
  int dummy = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string id = lines[i].substr(0, lines[i].find('\t'));
    id = id.substr(0, id.find('\0'));
    *header += id.empty() ? "  TEXTSTR_DUMMY" + std::to_string(dummy++) + ",\r\n"
                          : "  TEXTSTR_" + id + ",\r\n";
    char number[32];
    snprintf(number, sizeof number, " %3d) ", static_cast<int>(i));
    *listing += number + id + "\r\n";
  }
  *header += "  TEXTSTR_MAX\r\n};\r\n";
}

bool append(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return true;
}

void check(const char* what, const std::string& got, const std::string& want) {
  if (got == want) return;
  fprintf(stderr, "%s differs from the model:\n--- got\n%s\n--- want\n%s\n", what, got.c_str(),
          want.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* table = reinterpret_cast<const char*>(data);
  std::string want_header, want_listing;
  model(std::string(table, size), &want_header, &want_listing);

  for (size_t buffer_size : {size_t{7}, size_t{1} << 16}) {
    for (bool wide : {false, true}) {
      for (bool verbose : {false, true}) {
        std::vector<char> header_buffer(buffer_size), listing_buffer(buffer_size);
        std::string header, listing;
        Sink h, l;
        sink_init(&h, header_buffer.data(), buffer_size, append, &header);
        sink_init(&l, listing_buffer.data(), buffer_size, append, &listing);
        convert_table_searching(table, static_cast<int64_t>(size), &h, verbose ? &l : nullptr,
                                wide);
        sink_flush(&h);
        sink_flush(&l);
        check("header", header, want_header);
        check("listing", listing, verbose ? want_listing : std::string());
      }
    }
  }
  return 0;
}
