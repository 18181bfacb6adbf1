// Writes a string table of a chosen shape to standard output, CR LF line
// ends. By default a realistic one: an identifier column with an empty
// identifier every 50 rows, an English and a French column of varying
// length.
//
//   make_table [rows] [--empty PERCENT] [--short] [--id-length N]
//
//   rows          default 4000000, about 270 MiB
//   --empty P     P percent of the identifiers are empty (default 2)
//   --short       rows of "S<n><TAB>t" only
//   --id-length N identifiers of N bytes

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char* const kAreas[] = {"MENU",    "DIALOG", "ERROR",  "STATUS",
                                     "TOOLTIP", "HELP",   "BUTTON", "TITLE"};
static const char* const kEnglish[] = {"open",     "the",    "file",    "could",    "not",
                                       "be",       "saved",  "because", "disk",     "is",
                                       "full",     "please", "try",     "again",    "later",
                                       "settings", "window", "print",   "document", "changes"};
static const char* const kFrench[] = {
    "ouvrir",     "le",   "fichier",    "n'a",     "pas",      "pu",           "être",
    "enregistré", "car",  "disque",     "est",     "plein",    "veuillez",     "réessayer",
    "plus",       "tard", "paramètres", "fenêtre", "imprimer", "modifications"};

static uint32_t next_random(uint64_t* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(*state >> 33);
}

static void add_words(std::string* row, const char* const* words, uint64_t* state) {
  int count = 2 + static_cast<int>(next_random(state) % 5);
  for (int i = 0; i < count; ++i) {
    if (i > 0) *row += ' ';
    *row += words[next_random(state) % 20];
  }
}

int main(int argc, char** argv) {
  long long rows = 4000000;
  unsigned empty_percent = 2;
  bool short_rows = false;
  size_t id_length = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--empty") == 0 && i + 1 < argc) {
      empty_percent = static_cast<unsigned>(atoi(argv[++i]));
    } else if (strcmp(argv[i], "--short") == 0) {
      short_rows = true;
    } else if (strcmp(argv[i], "--id-length") == 0 && i + 1 < argc) {
      id_length = static_cast<size_t>(atoll(argv[++i]));
    } else {
      rows = atoll(argv[i]);
    }
  }
  uint64_t state = 12345;
  std::string block;
  for (long long i = 0; i < rows; ++i) {
    if (short_rows) {
      block += 'S';
      block += std::to_string(i);
      block += "\tt\r\n";
    } else {
      // Every 50th row at the default 2 %, else drawn.
      bool empty = empty_percent == 2 ? i % 50 == 49 : next_random(&state) % 100 < empty_percent;
      if (!empty) {
        std::string id = "STR_";
        id += kAreas[next_random(&state) % 8];
        id += '_' + std::to_string(i);
        if (id_length > id.size()) id.append(id_length - id.size(), 'X');
        block += id;
      }
      block += '\t';
      add_words(&block, kEnglish, &state);
      block += '\t';
      add_words(&block, kFrench, &state);
      block += "\r\n";
    }
    if (block.size() > (1 << 20)) {
      fwrite(block.data(), 1, block.size(), stdout);
      block.clear();
    }
  }
  fwrite(block.data(), 1, block.size(), stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
