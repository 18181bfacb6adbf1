// The shapes of table that the benchmarks time, row by row, so that
// make_table (whole runs, bench/compare.py) and convert_bench (the scanner
// alone) time the same tables.
#ifndef TAMBRIL_BENCH_TABLE_SHAPES_H_
#define TAMBRIL_BENCH_TABLE_SHAPES_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct TableShape {
  // Percent of empty identifiers. At 2, exactly every 50th row (a pattern
  // the processor learns); otherwise drawn at random.
  unsigned empty_percent = 2;
  bool short_rows = false;  // rows of "S<n><TAB>t" only
  size_t id_length = 0;     // identifiers padded to this many bytes
  // As teams keep them: 20 to 80-byte identifiers, 3 to 10 columns of
  // UTF-8 text in several scripts, empty identifiers at random.
  bool realistic = false;
  // The same with long rows: 200 to 400 bytes, 2 to 9 text columns.
  bool long_rows = false;
};

inline uint32_t next_random(uint64_t* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(*state >> 33);
}

static const char* const kAreas[] = {"MENU",    "DIALOG", "ERROR",  "STATUS",
                                     "TOOLTIP", "HELP",   "BUTTON", "TITLE"};
static const char* const kIdWords[] = {"OPEN",   "FILE",    "SAVE",   "PRINT",  "SETTINGS",
                                       "WINDOW", "CONFIRM", "DELETE", "NAME",   "LABEL",
                                       "TEXT",   "WARNING", "EXPORT", "IMPORT", "ACCOUNT",
                                       "SYNC",   "NETWORK", "UPDATE", "CANCEL", "DETAILS"};
// Twenty words a language: ASCII, Latin with accents (two-byte UTF-8),
// Cyrillic and Greek (two bytes), Japanese (three bytes).
static const char* const kWords[][20] = {
    {"open",    "the",      "file",   "could", "not",      "be",     "saved",
     "because", "disk",     "is",     "full",  "please",   "try",    "again",
     "later",   "settings", "window", "print", "document", "changes"},
    {"ouvrir",     "le",   "fichier",    "n'a",     "pas",      "pu",           "être",
     "enregistré", "car",  "disque",     "est",     "plein",    "veuillez",     "réessayer",
     "plus",       "tard", "paramètres", "fenêtre", "imprimer", "modifications"},
    {"Datei",     "öffnen",        "konnte",  "nicht",   "gespeichert", "werden",    "weil",
     "die",       "Festplatte",    "voll",    "ist",     "bitte",       "später",    "erneut",
     "versuchen", "Einstellungen", "Fenster", "drucken", "Änderungen",  "übernehmen"},
    {"не",        "удалось",    "сохранить", "файл",      "потому", "что",      "диск",
     "заполнен",  "попробуйте", "позже",     "настройки", "окно",   "печать",   "документ",
     "изменения", "открыть",    "ещё",       "раз",       "сейчас", "сохранены"},
    {"το",       "αρχείο",    "δεν",      "ήταν",     "δυνατό",  "να",        "αποθηκευτεί",
     "επειδή",   "ο",         "δίσκος",   "είναι",    "πλήρης",  "δοκιμάστε", "ξανά",
     "αργότερα", "ρυθμίσεις", "παράθυρο", "εκτύπωση", "έγγραφο", "αλλαγές"},
    {"ファイル",   "を",   "保存", "できません", "でした", "ディスク", "が",
     "いっぱい",   "です", "後で", "もう一度",   "お試し", "ください", "設定",
     "ウィンドウ", "印刷", "文書", "変更",       "開く",   "閉じる"},
};
static const size_t kLanguages = sizeof kWords / sizeof kWords[0];

inline void add_words(std::string* row, const char* const* words, unsigned least, unsigned spread,
                      uint64_t* state) {
  unsigned count = least + next_random(state) % spread;
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) *row += ' ';
    *row += words[next_random(state) % 20];
  }
}

// An identifier of 20 to 80 bytes, unique by its row number.
inline void add_realistic_id(std::string* row, long long i, uint64_t* state) {
  size_t length = 20 + next_random(state) % 61;
  std::string number = '_' + std::to_string(i);
  std::string id = "STR_";
  id += kAreas[next_random(state) % 8];
  while (id.size() + number.size() < length) {
    id += '_';
    id += kIdWords[next_random(state) % 20];
  }
  id.resize(length > number.size() ? length - number.size() : 0);
  *row += id + number;
}

// Appends row i (counted from 0) of the shape, CR LF at its end.
inline void append_row(const TableShape& shape, long long i, uint64_t* state, std::string* out) {
  if (shape.short_rows) {
    *out += 'S';
    *out += std::to_string(i);
    *out += "\tt\r\n";
    return;
  }
  bool empty = shape.empty_percent == 2 && !shape.realistic
                   ? i % 50 == 49
                   : next_random(state) % 100 < shape.empty_percent;
  if (shape.realistic && shape.long_rows) {
    size_t row_start = out->size();
    if (!empty) add_realistic_id(out, i, state);
    size_t length = 200 + next_random(state) % 201;
    unsigned columns = 2 + next_random(state) % 8;
    for (unsigned c = 0; c < columns; ++c) {
      *out += '\t';
      const char* const* words = kWords[next_random(state) % kLanguages];
      size_t column_end = row_start + length * (c + 1) / columns;
      do {
        *out += words[next_random(state) % 20];
        *out += ' ';
      } while (out->size() + 10 < column_end);
      out->pop_back();
    }
  } else if (shape.realistic) {
    if (!empty) add_realistic_id(out, i, state);
    unsigned columns = 3 + next_random(state) % 8;
    for (unsigned c = 0; c < columns; ++c) {
      *out += '\t';
      add_words(out, kWords[next_random(state) % kLanguages], 1, 8, state);
    }
  } else {
    if (!empty) {
      std::string id = "STR_";
      id += kAreas[next_random(state) % 8];
      id += '_' + std::to_string(i);
      if (shape.id_length > id.size()) id.append(shape.id_length - id.size(), 'X');
      *out += id;
    }
    *out += '\t';
    add_words(out, kWords[0], 2, 5, state);
    *out += '\t';
    add_words(out, kWords[1], 2, 5, state);
  }
  *out += "\r\n";
}

#endif  // TAMBRIL_BENCH_TABLE_SHAPES_H_
