// Writes a large, realistic string table to standard output: an identifier
// column with an empty identifier every 50 rows, an English and a French
// column of varying length, CR LF line ends.
//
//   make_table [rows]      (default 4000000, about 270 MiB)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  long long rows = argc > 1 ? atoll(argv[1]) : 4000000;
  uint64_t state = 12345;
  std::string block;
  for (long long i = 0; i < rows; ++i) {
    if (i % 50 != 49) {
      block += "STR_";
      block += kAreas[next_random(&state) % 8];
      block += '_' + std::to_string(i);
    }
    block += '\t';
    add_words(&block, kEnglish, &state);
    block += '\t';
    add_words(&block, kFrench, &state);
    block += "\r\n";
    if (block.size() > (1 << 20)) {
      fwrite(block.data(), 1, block.size(), stdout);
      block.clear();
    }
  }
  fwrite(block.data(), 1, block.size(), stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
