#include "scanner.h"

#include <cassert>
#include <cstring>
#include <type_traits>

#include "block_masks.h"
#include "decimal.h"

static const char kPrefix[] = "  TEXTSTR_";
static const char kDummyPrefix[] = "  TEXTSTR_DUMMY";
static const char kEntryEnd[] = ",\r\n";
static const size_t kPrefixSize = sizeof kPrefix - 1;
// The same, padded for moves of a fixed size; what follows overwrites the
// padding.
static const char kFixedPrefix[16] = "  TEXTSTR_";
static const char kFixedEnd[4] = ",\r\n";
static const size_t kEntryEndSize = sizeof kEntryEnd - 1;

// Most identifiers are short: copy them with one or two fixed 16-byte moves
// where the bytes after them may be read, instead of a call per entry. The
// destination has room for the whole moves (see kSlack).
static const size_t kSlack = 32;

// readable is how many bytes the table has from id on.
static inline void copy_identifier(char* out, const char* id, size_t size, size_t readable) {
  if (size <= 32 && readable >= 32) {
    memcpy(out, id, 16);
    memcpy(out + 16, id + 16, 16);
  } else {
    memcpy(out, id, size);
  }
}

// A dummy entry's whole line, "  TEXTSTR_DUMMY<n>,\r\n", kept as text that
// changes only every hundredth entry. Its last two places are kept apart:
// the row loop counts them in a register, as an index into a table of digit
// pairs, and stores the pair over the copied line. So counting up stores
// nothing into the text that the next dummy entry reads, and the branch that
// carries into the text is taken once in a hundred entries, where with one
// digit apart it came too often for the processor to foresee.
static const size_t kPairs = 100;
struct DummyLine {
  char text[40];  // the longest line, padded; copied whole
  size_t size;
  const char* pairs;  // the pairs of the last two places, by index
  uint64_t base;      // the number whose last two places have index 0
};
static_assert(sizeof kDummyPrefix - 1 + kDecimalMax + kEntryEndSize <= sizeof(DummyLine::text),
              "the longest dummy line fits");

// "00" to "99", then "Y0" to "Y9": the numbers 0 to 9 have one place, so
// their pair is the name's last letter and the digit. They take indexes 90
// to 99 of a table that starts ten pairs in, so that they too carry at
// index 100.
struct PairTable {
  char text[2 * (kPairs + 10)];
};
static constexpr PairTable make_pair_table() {
  PairTable table{};
  for (size_t i = 0; i < kPairs; ++i) {
    table.text[2 * i] = static_cast<char>('0' + i / 10);
    table.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  for (size_t i = 0; i < 10; ++i) {
    table.text[2 * (kPairs + i)] = 'Y';
    table.text[2 * (kPairs + i) + 1] = static_cast<char>('0' + i);
  }
  return table;
}
static constexpr PairTable kPairTable = make_pair_table();
static const size_t kFirstIndex = 90;

static void dummy_line_set(DummyLine* line, uint64_t number) {
  size_t prefix = sizeof kDummyPrefix - 1;
  memset(line->text, 0, sizeof line->text);
  memcpy(line->text, kDummyPrefix, prefix);
  size_t digits = format_decimal(static_cast<int64_t>(number), line->text + prefix);
  memcpy(line->text + prefix + digits, kEntryEnd, kEntryEndSize);
  line->size = prefix + digits + kEntryEndSize;
}

static void dummy_line_init(DummyLine* line) {
  dummy_line_set(line, 0);
  // Index 90 is "Y0", pair 100 of the table.
  line->pairs = kPairTable.text + 2 * (kPairs - kFirstIndex);
  line->base = 0 - uint64_t{kFirstIndex};
}

static inline size_t dummy_pair_place(const DummyLine& line) {
  return line.size - kEntryEndSize - 2;
}

// Past index 99: the text takes the new number; gives its index.
static size_t dummy_line_carry(DummyLine* line) {
  uint64_t number = line->base + kPairs;
  dummy_line_set(line, number);
  size_t index = static_cast<size_t>(number % kPairs);
  line->base = number - index;
  line->pairs = kPairTable.text;
  return index;
}

static void put_dummy(Sink* header, const DummyLine& line, size_t index) {
  DummyLine whole = line;
  memcpy(whole.text + dummy_pair_place(line), line.pairs + 2 * index, 2);
  sink_put(header, whole.text, whole.size);
}

// Puts head, the identifier and tail. Where the buffer has room, the head
// is copied with a fixed size of head_copy (at least head_size, from a
// source that long) so that every copy here has a size known when compiled.
static inline void put_framed(Sink* sink, const char* head, size_t head_copy, size_t head_size,
                              const char* id, size_t id_size, const char* end, const char* tail,
                              size_t tail_size) {
  size_t size = head_size + id_size + tail_size;
  if (char* out = sink_room(sink, size + head_copy + kSlack)) {
    memcpy(out, head, head_copy);
    copy_identifier(out + head_size, id, id_size, static_cast<size_t>(end - id));
    memcpy(out + head_size + id_size, tail, tail_size);
    sink_advance(sink, size);
    return;
  }
  sink_put(sink, head, head_size);
  sink_put(sink, id, id_size);
  sink_put(sink, tail, tail_size);
}

static inline void put_entry(Sink* header, const char* id, size_t id_size, const char* end) {
  put_framed(header, kPrefix, kPrefixSize, kPrefixSize, id, id_size, end, kEntryEnd, kEntryEndSize);
}

// The listing numbers count up by one, so they are kept as text and counted
// up in place: " %3d) " without formatting a number per line.
struct ListingNumber {
  char text[kDecimalMax + 8];  // " " + at least three places + ") "
  size_t size;
};

static void listing_number_init(ListingNumber* number) {
  memcpy(number->text, "   0) ", 6);
  number->size = 6;
}

static void listing_number_next(ListingNumber* number) {
  char* last = number->text + number->size - 3;  // the units digit
  char* digit = last;
  while (*digit == '9') *digit-- = '0';
  if (*digit == ' ') {
    if (digit == number->text) {
      // All places are taken: widen by one.
      memmove(number->text + 2, number->text + 1, number->size - 1);
      ++number->size;
      digit = number->text + 1;
    }
    *digit = '1';
  } else {
    ++*digit;
  }
}

static inline void put_listing_line(Sink* listing, const ListingNumber& number, const char* id,
                                    size_t id_size, const char* end) {
  put_framed(listing, number.text, sizeof number.text, number.size, id, id_size, end, "\r\n", 2);
}

typedef BlockMasks (*MaskFunction)(const char*);

// The 64 end bits of a block from bit `start` on, across into the next
// block's: an identifier that starts there ends at the lowest of them.
static inline uint64_t end_window(uint64_t ends, uint64_t next_ends, size_t start) {
  return (ends >> start) | ((next_ends << 1) << (63 - start));
}

// The state of the output that the row loop does not keep in registers.
struct RowState {
  Sink* header;
  Sink* listing;
  DummyLine dummy;
  ListingNumber number;
};

// An entry when the header's buffer is nearly full, and the listing line:
// out of the row loop, so that the loop's common path keeps its values in
// registers. With room, the row loop has written the entry already. Takes
// and returns the header's write position.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static char*
put_entry_slow(RowState* state, char* cursor, const char* id, size_t id_size, const char* end,
               bool room, size_t dummy_index) {
  Sink* header = state->header;
  if (!room) {
    header->used = static_cast<size_t>(cursor - header->buffer);
    if (id_size > 0) {
      put_entry(header, id, id_size, end);
    } else {
      put_dummy(header, state->dummy, dummy_index);
    }
    cursor = header->buffer + header->used;
  }
  if (state->listing) {
    put_listing_line(state->listing, state->number, id, id_size, end);
    listing_number_next(&state->number);
  }
  return cursor;
}

// The row loop, built once per kernel and once with and once without the
// listing. It walks the rows through the bits of the block masks. Rows
// start at the first byte of the table and at every other byte that follows
// a line break; each start gives one entry, whose identifier runs to the
// first end byte from there. Only the first row can start on a line break,
// and is then an entry with an empty identifier. The end of the table ends
// the last row as a line break would. Blocks are walked by offset, so that
// no pointer is ever formed past the end of the table.
//
// Asking for the table well ahead of the scan keeps it from waiting on
// memory: so many bytes ahead.
static const size_t kAhead = 2048;
#if defined(__GNUC__)
#define TAMBRIL_PREFETCH(address) __builtin_prefetch(address)
#else
#define TAMBRIL_PREFETCH(address)
#endif

template <MaskFunction Masks, bool kListing>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
scan_rows(const char* table, size_t size, Sink* header, Sink* listing) {
  if (size == 0) return;
  RowState state;
  state.header = header;
  state.listing = listing;
  dummy_line_init(&state.dummy);
  listing_number_init(&state.number);
  size_t dummy_index = kFirstIndex;

  size_t block = 0;  // offset of the block in hand
  // Of each block the row loop keeps where rows start and where
  // identifiers may end.
  struct RowMasks {
    uint64_t starts;
    uint64_t ends;
  };
  RowMasks masks;  // of the block in hand
  // Of the block after it, so that an identifier that runs on into that
  // block is found without a branch of its own.
  RowMasks next;

  // Works out the masks of the block at `at`. The last, short block is
  // padded with line breaks, so that the end of the table ends an
  // identifier and a row as a line break would, and starts no new row; past
  // it there are no bits. Written out rather than called, so that a mask
  // function built for AVX2 is inlined here.
  char padded[64];
  // Whether the last byte of the block after the one in hand is a line
  // break, for the row starts of the block after that.
  uint64_t next_top = 0;
#define TAMBRIL_LOAD_BLOCK(at, into)                                       \
  do {                                                                     \
    if ((at) < size) {                                                     \
      BlockMasks found;                                                    \
      if (size - (at) >= 64) {                                             \
        if (size - (at) > kAhead) TAMBRIL_PREFETCH(table + (at) + kAhead); \
        found = Masks(table + (at));                                       \
      } else {                                                             \
        size_t rest = size - (at);                                         \
        memcpy(padded, table + (at), rest);                                \
        memset(padded + rest, '\n', sizeof padded - rest);                 \
        found = Masks(padded);                                             \
      }                                                                    \
      uint64_t after_break = (at) > 0 && is_line_break(table[(at)-1]);     \
      (into).starts = ~found.breaks & ((found.breaks << 1) | after_break); \
      next_top = found.breaks >> 63;                                       \
      (into).ends = found.ends;                                            \
    } else {                                                               \
      (into) = RowMasks{0, 0};                                             \
    }                                                                      \
  } while (0)
// Where the block after next is whole and the prefetch stays in the table,
// with none of the checks.
#define TAMBRIL_NEXT_WHOLE_BLOCK()                                  \
  do {                                                              \
    block += 64;                                                    \
    masks = next;                                                   \
    TAMBRIL_PREFETCH(table + block + 64 + kAhead);                  \
    BlockMasks found = Masks(table + block + 64);                   \
    next.starts = ~found.breaks & ((found.breaks << 1) | next_top); \
    next_top = found.breaks >> 63;                                  \
    next.ends = found.ends;                                         \
  } while (0)
#define TAMBRIL_NEXT_BLOCK()              \
  do {                                    \
    block += 64;                          \
    masks = next;                         \
    TAMBRIL_LOAD_BLOCK(block + 64, next); \
  } while (0)
  // The header's write position, kept here rather than in the sink, so
  // that the compiler need not reload it after every byte it stores.
  char* cursor = header->buffer + header->used;
  char* const room_end = header->buffer + header->capacity;
  // The most one entry writes with the fixed-size moves below.
  const size_t kEntryMost = sizeof kFixedPrefix + 32 + sizeof kFixedEnd + sizeof state.dummy.text;
  // A block is walked without checks when the buffer has room for all the
  // entries it can hold (at most one per byte, each under this size, with
  // identifiers shorter than 64 bytes) and when the table has 64 bytes from
  // any start in it.
  const size_t kFastEntryMost = 80;
  const size_t kFastBlockMost = 65 * kFastEntryMost;
  // The table bytes such a block needs from its own start: itself, the next
  // block, the one after, which is worked out on moving on, and the prefetch.
  const size_t kFastReach = 192 + kAhead;
  static_assert(
      sizeof kFixedPrefix + 64 <= kFastEntryMost && sizeof state.dummy.text <= kFastEntryMost,
      "an entry written without checks fits its share");
  // fast is std::true_type in such a block.
  auto entry = [&](size_t id_start, size_t id_end, auto fast)
#if defined(__GNUC__)
                   __attribute__((always_inline))
#endif
  {
    constexpr bool kFast = decltype(fast)::value;
    assert(id_start <= id_end && id_end <= size);
    assert(!kFast || (id_end - id_start < 64 && size - id_start >= 64));
    const char* id = table + id_start;
    size_t id_size = id_end - id_start;
    bool room = kFast || static_cast<size_t>(room_end - cursor) >= kEntryMost + id_size;
    if (room) {
      if (id_size > 0) {
        memcpy(cursor, kFixedPrefix, sizeof kFixedPrefix);
        if (kFast) {
          memcpy(cursor + kPrefixSize, id, 32);
          if (id_size > 32) memcpy(cursor + kPrefixSize + 32, id + 32, 32);
        } else {
          copy_identifier(cursor + kPrefixSize, id, id_size, size - id_start);
        }
        memcpy(cursor + kPrefixSize + id_size, kFixedEnd, sizeof kFixedEnd);
        cursor += kPrefixSize + id_size + kEntryEndSize;
      } else {
        memcpy(cursor, state.dummy.text, sizeof state.dummy.text);
        memcpy(cursor + dummy_pair_place(state.dummy), state.dummy.pairs + 2 * dummy_index, 2);
        cursor += state.dummy.size;
      }
    }
    if (kListing || !room) {
      cursor = put_entry_slow(&state, cursor, id, id_size, table + size, room, dummy_index);
    }
    if (id_size == 0 && ++dummy_index == kPairs) dummy_index = dummy_line_carry(&state.dummy);
  };

  // Puts the entries of the rows that start in the block in hand. Stops at
  // an identifier that goes on past the next block too, and gives its start;
  // otherwise gives kBlockDone.
  const size_t kBlockDone = ~size_t{0};
  auto rows = [&](auto fast)
#if defined(__GNUC__)
                  __attribute__((always_inline))
#endif
  {
    while (masks.starts) {
      int start = lowest_bit(masks.starts);
      size_t id_start = block + static_cast<size_t>(start);
      // The 64 bytes from the start, across into the next block.
      uint64_t window = end_window(masks.ends, next.ends, static_cast<size_t>(start));
      if (!window) return id_start;
      entry(id_start, id_start + static_cast<size_t>(lowest_bit(window)), fast);
      masks.starts &= masks.starts - 1;
    }
    return kBlockDone;
  };

  // Where rows are sparse, the same for a stretch of kStretch blocks at a
  // time, in two passes: the first gathers where the rows start and the
  // blocks' end bytes, the second puts the entries. The row loop above
  // leaves each block when its rows are done, at a branch that the
  // processor mistakes whenever the number of rows changes from block to
  // block; each such mistake holds up the reading of the table as well.
  // Here the first pass takes kSlots starts of every block whether it has
  // them or not, and the second runs through the stretch's rows in one
  // loop. Dense tables (more rows than kSlots per block on average) and
  // long identifiers are walked block by block, for the next kWalkBlocks
  // blocks, then the gathering is tried again.
  const size_t kStretch = 16;
  const int kSlots = 2;
  const size_t kWalkBlocks = 1024;
  const uint64_t kTopBit = uint64_t{1} << 63;
  // Still to walk block by block; with the listing, every block.
  size_t walk_blocks = kListing ? ~size_t{0} : 0;
  uint16_t stretch_starts[64 * kStretch + kSlots];
  uint64_t stretch_ends[kStretch + 1];
  auto gather_rows = [&](size_t blocks)
#if defined(__GNUC__)
                         __attribute__((always_inline))
#endif
  {
    size_t stretch = block;
    size_t gathered = 0;
    for (size_t b = 0; b < blocks; ++b) {
      stretch_ends[b] = masks.ends;
      uint64_t starts = masks.starts;
      do {
        for (int slot = 0; slot < kSlots; ++slot) {
          // Past the last start, the slot is written and not counted.
          stretch_starts[gathered] =
              static_cast<uint16_t>(64 * b + static_cast<size_t>(lowest_bit(starts | kTopBit)));
          gathered += starts != 0;
          starts &= starts - 1;
        }
      } while (starts);
      TAMBRIL_NEXT_WHOLE_BLOCK();
    }
    stretch_ends[blocks] = masks.ends;
    if (gathered > kSlots * blocks) walk_blocks = kWalkBlocks;
    for (size_t i = 0; i < gathered; ++i) {
      size_t at = stretch_starts[i];
      size_t bit = at % 64;
      // An end byte at the start: an empty identifier, told without the window.
      if ((stretch_ends[at / 64] >> bit) & 1) {
        entry(stretch + at, stretch + at, std::true_type());
        continue;
      }
      uint64_t window = end_window(stretch_ends[at / 64], stretch_ends[at / 64 + 1], bit);
      if (!window) {
        // Back to the block where it starts, as the row loop leaves it.
        walk_blocks = kWalkBlocks;
        block = stretch + at / 64 * 64;
        TAMBRIL_LOAD_BLOCK(block + 64, next);
        return stretch + at;
      }
      entry(stretch + at, stretch + at + static_cast<size_t>(lowest_bit(window)), std::true_type());
    }
    return kBlockDone;
  };

  TAMBRIL_LOAD_BLOCK(block, masks);
  masks.starts |= 1;
  TAMBRIL_LOAD_BLOCK(block + 64, next);
  for (;;) {
    size_t long_id = kBlockDone;
    // A run of blocks walked without checks: the buffer's room and the
    // table's length are looked at once for the whole run.
    if (size - block >= kFastReach) {
      size_t by_table = (size - block - kFastReach) / 64 + 1;
      size_t by_room = static_cast<size_t>(room_end - cursor) / kFastBlockMost;
      size_t left = by_table < by_room ? by_table : by_room;
      while (left > 0 && long_id == kBlockDone) {
        if (!kListing && walk_blocks == 0) {
          size_t blocks = left < kStretch ? left : kStretch;
          left -= blocks;
          long_id = gather_rows(blocks);
          continue;
        }
        size_t blocks = walk_blocks < left ? walk_blocks : left;
        size_t walked = 0;
        while (walked < blocks) {
          long_id = rows(std::true_type());
          if (long_id != kBlockDone) break;
          TAMBRIL_NEXT_WHOLE_BLOCK();
          ++walked;
        }
        left -= walked;
        walk_blocks -= walked;
      }
    }
    if (long_id == kBlockDone) long_id = rows(std::false_type());
    if (long_id != kBlockDone) {
      // The blocks a long identifier spans hold no end byte, so no line
      // break either; its row's entry comes before any row of the block
      // where it ends.
      do {
        if (size - block <= 64) {
          entry(long_id, size, std::false_type());
          header->used = static_cast<size_t>(cursor - header->buffer);
          return;
        }
        TAMBRIL_NEXT_BLOCK();
      } while (!masks.ends);
      entry(long_id, block + static_cast<size_t>(lowest_bit(masks.ends)), std::false_type());
      continue;
    }
    if (size - block <= 64) {
      header->used = static_cast<size_t>(cursor - header->buffer);
      return;
    }
    TAMBRIL_NEXT_BLOCK();
  }
#undef TAMBRIL_NEXT_WHOLE_BLOCK
#undef TAMBRIL_NEXT_BLOCK
#undef TAMBRIL_LOAD_BLOCK
}

// Both builds of the row loop for one kernel, inlined into the caller so
// that it is built for the caller's instruction set.
template <MaskFunction Masks>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
scan_rows_with_listing_or_not(const char* table, size_t size, Sink* header, Sink* listing) {
  if (listing) {
    scan_rows<Masks, true>(table, size, header, listing);
  } else {
    scan_rows<Masks, false>(table, size, header, nullptr);
  }
}

static void scan_rows_plain(const char* table, size_t size, Sink* header, Sink* listing) {
  scan_rows_with_listing_or_not<block_masks_plain>(table, size, header, listing);
}

#if defined(TAMBRIL_HAVE_X86_KERNELS)
__attribute__((target("sse2"))) static void scan_rows_sse2(const char* table, size_t size,
                                                           Sink* header, Sink* listing) {
  scan_rows_with_listing_or_not<block_masks_sse2>(table, size, header, listing);
}

__attribute__((target("avx2,bmi,bmi2"))) static void scan_rows_avx2(const char* table, size_t size,
                                                                    Sink* header, Sink* listing) {
  scan_rows_with_listing_or_not<block_masks_avx2>(table, size, header, listing);
}
#endif

const char* scan_kernel_name(ScanKernel kernel) {
  static const char* const kNames[kScanKernelCount] = {"plain", "sse2", "avx2"};
  return kNames[kernel];
}

bool scan_kernel_supported(ScanKernel kernel) {
  switch (kernel) {
    case kScanPlain:
      return true;
#if defined(TAMBRIL_HAVE_X86_KERNELS)
    case kScanSse2:
      return cpu_has_sse2();
    case kScanAvx2:
      return cpu_has_avx2();
#endif
    default:
      return false;
  }
}

ScanKernel best_scan_kernel() {
  static const ScanKernel best = [] {
    ScanKernel kernel = kScanPlain;
    for (int k = kScanPlain; k < kScanKernelCount; ++k) {
      if (scan_kernel_supported(static_cast<ScanKernel>(k))) kernel = static_cast<ScanKernel>(k);
    }
    return kernel;
  }();
  return best;
}

void convert_table_with(const char* table, int64_t size, Sink* header, Sink* listing,
                        ScanKernel kernel) {
  assert(size >= 0 && scan_kernel_supported(kernel));
  static const char kOpening[] = "enum {\r\n";
  static const char kClosing[] = "  TEXTSTR_MAX\r\n};\r\n";
  sink_put(header, kOpening, sizeof kOpening - 1);
  size_t bytes = static_cast<size_t>(size);
  switch (kernel) {
#if defined(TAMBRIL_HAVE_X86_KERNELS)
    case kScanAvx2:
      scan_rows_avx2(table, bytes, header, listing);
      break;
    case kScanSse2:
      scan_rows_sse2(table, bytes, header, listing);
      break;
#endif
    default:
      scan_rows_plain(table, bytes, header, listing);
      break;
  }
  sink_put(header, kClosing, sizeof kClosing - 1);
}

void convert_table(const char* table, int64_t size, Sink* header, Sink* listing) {
  convert_table_with(table, size, header, listing, best_scan_kernel());
}
