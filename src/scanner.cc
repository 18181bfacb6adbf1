// The row scanner: walks the table in 64-byte blocks through their bit
// masks (block_masks.h) and writes one header entry, and one listing line,
// per row.
#include "scanner.h"

#include <cassert>
#include <cstring>

#include "block_masks.h"
#include "cpu.h"
#include "decimal.h"

static const char kEntryPrefix[] = "  TEXTSTR_";
static const char kEntryEnd[] = ",\r\n";
static const size_t kEntryPrefixSize = sizeof kEntryPrefix - 1;
static const size_t kEntryEndSize = sizeof kEntryEnd - 1;
// The same, padded for moves of a fixed size; what follows overwrites the
// padding.
static const char kPaddedPrefix[16] = "  TEXTSTR_";
static const char kPaddedEnd[4] = ",\r\n";

// Identifiers up to this size are copied with fixed moves of this size
// where the table has the bytes after them, instead of a call per entry.
static const size_t kShortIdentifier = 32;

// Copies an identifier; writes max(size, kShortIdentifier) bytes at most.
// readable is how many bytes the table has from id on.
static inline void copy_identifier(char* out, const char* id, size_t size, size_t readable) {
  if (size <= kShortIdentifier && readable >= kShortIdentifier) {
    memcpy(out, id, kShortIdentifier);
  } else {
    memcpy(out, id, size);
  }
}

// A dummy entry's line, "  TEXTSTR_DUMMY<n>,\r\n", kept as text that
// changes once in a hundred dummy entries. Its last two places are counted
// apart, by the row loop, and stored over the copied line as a pair of
// digits: counting up then stores nothing into the text that the next dummy
// entry copies, and the branch that carries into the text is taken too
// seldom to be mistaken often. While the number has one place, its "pair"
// is the name's last letter and the digit.
struct DummyLine {
  char text[40];  // the longest line, padded; copied whole
  size_t size;
  size_t pair_place;      // where the last two places go
  const char* pairs;      // the pairs, by the value of the last two places
  size_t pair_count;      // the value at which they carry into the text
  uint64_t carry_number;  // the number that the carry gives
};
static const char kDummyPrefix[] = "  TEXTSTR_DUMMY";
static_assert(sizeof kDummyPrefix - 1 + kDecimalMax + kEntryEndSize <= sizeof(DummyLine::text),
              "the longest dummy line fits");

struct DigitPairs {
  char text[200];
};
static constexpr DigitPairs make_digit_pairs() {
  DigitPairs pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs.text[2 * i] = static_cast<char>('0' + i / 10);
    pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
static constexpr DigitPairs kDigitPairs = make_digit_pairs();
static const char kOnePlacePairs[] = "Y0Y1Y2Y3Y4Y5Y6Y7Y8Y9";

// The line for the numbers from first to the next carry; gives the value
// of first's last two places.
static size_t dummy_line_set(DummyLine* line, uint64_t first) {
  size_t size = sizeof kDummyPrefix - 1;
  memset(line->text, 0, sizeof line->text);
  memcpy(line->text, kDummyPrefix, size);
  size_t pair;
  if (first < 10) {
    size += 1;
    line->pairs = kOnePlacePairs;
    line->pair_count = 10;
    line->carry_number = 10;
    pair = static_cast<size_t>(first);
  } else {
    uint64_t hundreds = first / 100;
    if (hundreds > 0) size += format_decimal(static_cast<int64_t>(hundreds), line->text + size);
    size += 2;
    line->pairs = kDigitPairs.text;
    line->pair_count = 100;
    line->carry_number = 100 * (hundreds + 1);
    pair = static_cast<size_t>(first % 100);
  }
  line->pair_place = size - 2;
  memcpy(line->text + size, kEntryEnd, kEntryEndSize);
  line->size = size + kEntryEndSize;
  return pair;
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

// Puts head, the identifier and tail. Where the buffer has room, the head
// is copied with a fixed size of head_copy (at least head_size, from a
// source that long) so that every copy here has a size known when compiled.
static inline void put_framed(Sink* sink, const char* head, size_t head_copy, size_t head_size,
                              const char* id, size_t id_size, size_t id_readable, const char* tail,
                              size_t tail_size) {
  size_t size = head_size + id_size + tail_size;
  size_t most = head_copy + kShortIdentifier + id_size + tail_size;
  if (char* out = sink_room(sink, most)) {
    memcpy(out, head, head_copy);
    copy_identifier(out + head_size, id, id_size, id_readable);
    memcpy(out + head_size + id_size, tail, tail_size);
    sink_advance(sink, size);
    return;
  }
  sink_put(sink, head, head_size);
  sink_put(sink, id, id_size);
  sink_put(sink, tail, tail_size);
}

// What the row loop writes besides the header's buffer: kept in memory and
// handed to the routines out of the loop, so that the loop's own values
// stay in registers.
struct EntryOutput {
  Sink* header;
  Sink* listing;  // null without the listing
  const char* table_end;
  size_t fault;  // where the first identifier that is not a C name starts
  DummyLine dummy;
  ListingNumber number;
};

// The header's write position and the row loop's other values, kept apart
// from the sink so that the compiler need not reload them after every byte
// it stores.
struct HeaderCursor {
  char* at;
  char* room_end;
  size_t dummy_pair;  // the last two places of the next dummy number
  size_t rows;        // entries put so far
};

// An entry that does not fit the buffer's room, through the sink. Gives the
// new write position.
static TAMBRIL_NOINLINE char* put_entry_through_sink(EntryOutput* out, char* at, const char* id,
                                                     size_t id_size, size_t dummy_pair) {
  Sink* header = out->header;
  header->used = static_cast<size_t>(at - header->buffer);
  if (id_size > 0) {
    put_framed(header, kEntryPrefix, kEntryPrefixSize, kEntryPrefixSize, id, id_size,
               static_cast<size_t>(out->table_end - id), kEntryEnd, kEntryEndSize);
  } else {
    DummyLine whole = out->dummy;
    memcpy(whole.text + whole.pair_place, whole.pairs + 2 * dummy_pair, 2);
    sink_put(header, whole.text, whole.size);
  }
  return header->buffer + header->used;
}

static TAMBRIL_NOINLINE void put_listing_line(EntryOutput* out, const char* id, size_t id_size) {
  ListingNumber* number = &out->number;
  put_framed(out->listing, number->text, sizeof number->text, number->size, id, id_size,
             static_cast<size_t>(out->table_end - id), "\r\n", 2);
  // The units digit sits before ") "; the leading space is never a place.
  number->size += count_up_decimal(number->text, 1, number->size - 3, number->size);
}

static TAMBRIL_NOINLINE size_t dummy_line_carry(DummyLine* line) {
  return dummy_line_set(line, line->carry_number);
}

// Rows start at the first byte of the table and at every other byte that
// follows a line break; each start gives one entry, whose identifier runs
// to the first end byte from there, and is checked on the way. Only the
// first row can start on a line break, and is then an entry with an empty
// identifier. The end of the table ends the last row as a line break would.
//
// The walk holds the masks of the block in hand and of the next one, so
// that an identifier that runs on into the next block is found without a
// branch of its own. Blocks are walked by offset, so that no pointer is
// ever formed past the end of the table.
struct RowMasks {
  uint64_t starts;  // bit i: a row starts at byte i
  uint64_t stops;   // bit i: byte i is not a name byte (see BlockMasks)
};

struct BlockWalk {
  const char* table;
  size_t size;
  size_t at;  // offset of the block in hand
  RowMasks here;
  RowMasks next;
  uint64_t next_ends_in_break;  // 1 when the next block's last byte is a line break
};

// Asking for the table well ahead of the scan keeps it from waiting on
// memory: the processor's own prefetching does not keep up with this loop.
static const size_t kAhead = 2048;

typedef BlockMasks (*MaskFunction)(const char*);

template <MaskFunction Masks>
TAMBRIL_ALWAYS_INLINE RowMasks row_masks(const char* bytes, uint64_t after_break,
                                         uint64_t* ends_in_break) {
  BlockMasks found = Masks(bytes);
  *ends_in_break = found.breaks >> 63;
  return RowMasks{~found.breaks & ((found.breaks << 1) | after_break), found.stops};
}

// The last rest (< 64) bytes of the table, padded with line breaks, which
// end an identifier and a row as the end of the table does and start no row.
static inline void pad_last_block(char* padded, const char* bytes, size_t rest) {
  memcpy(padded, bytes, rest);
  memset(padded + rest, '\n', 64 - rest);
}

// The masks of the block at offset at, anywhere. The last, short block is
// padded with line breaks, which end an identifier and a row as the end of
// the table does and start no row; past it there are no bits.
template <MaskFunction Masks>
TAMBRIL_ALWAYS_INLINE RowMasks masks_at(BlockWalk* walk, size_t at) {
  if (at >= walk->size) return RowMasks{0, 0};
  uint64_t after_break = at > 0 && is_line_break(walk->table[at - 1]);
  size_t rest = walk->size - at;
  if (rest >= 64) {
    if (rest > kAhead) prefetch(walk->table + at + kAhead);
    return row_masks<Masks>(walk->table + at, after_break, &walk->next_ends_in_break);
  }
  char padded[64];
  pad_last_block(padded, walk->table + at, rest);
  return row_masks<Masks>(padded, after_break, &walk->next_ends_in_break);
}

template <MaskFunction Masks>
TAMBRIL_ALWAYS_INLINE void step(BlockWalk* walk) {
  walk->at += 64;
  walk->here = walk->next;
  walk->next = masks_at<Masks>(walk, walk->at + 64);
}

// The table bytes an unchecked block needs from its own start: itself, the
// next block, the one after, which is worked out on moving on, and the
// prefetch.
static const size_t kUncheckedReach = 192 + kAhead;

// Where the block after next is whole and the prefetch stays in the table.
template <MaskFunction Masks>
TAMBRIL_ALWAYS_INLINE void step_unchecked(BlockWalk* walk) {
  assert(walk->size - walk->at >= kUncheckedReach);
  walk->at += 64;
  walk->here = walk->next;
  prefetch(walk->table + walk->at + 64 + kAhead);
  walk->next = row_masks<Masks>(walk->table + walk->at + 64, walk->next_ends_in_break,
                                &walk->next_ends_in_break);
}

// The 64 stop bits of the block in hand from bit start on, across into the
// next block's: an identifier that starts there stops at the lowest of them.
static inline uint64_t stop_window(const BlockWalk& walk, size_t start) {
  return (walk.here.stops >> start) | ((walk.next.stops << 1) << (63 - start));
}

// No table is this long: it is never an identifier's end.
static const size_t kNameFault = ~size_t{0} - 1;

// An identifier that stops at a byte that does not end it: a C name followed
// by spaces, which compile and are kept, ends where they do; anything else is
// not a C name, which would break the compile far from its row, or make the
// enumeration longer than the table (a comma, "= 7") and so renumber every
// string after it. Rare, so byte by byte.
static TAMBRIL_NOINLINE size_t end_after_spaces(const char* table, size_t size, size_t stop) {
  while (stop < size && table[stop] == ' ') ++stop;
  return stop == size || ends_identifier(table[stop]) ? stop : kNameFault;
}

// ends_identifier() as a table, for the row loop.
struct EndBytes {
  bool ends[256];
};
static constexpr EndBytes make_end_bytes() {
  EndBytes table{};
  for (int c = 0; c < 256; ++c) table.ends[c] = ends_identifier(static_cast<char>(c));
  return table;
}
static constexpr EndBytes kEndBytes = make_end_bytes();

// Whether the identifier that stops at stop ends there, as it does at the
// padding past the table's end (never reached unchecked). One lookup, not a
// branch per kind of end byte.
template <bool kUnchecked>
static inline bool stops_at_end(const BlockWalk& walk, size_t stop) {
  if (!kUnchecked && stop >= walk.size) return true;
  return kEndBytes.ends[static_cast<unsigned char>(walk.table[stop])];
}

// A block is unchecked when the buffer has room for all the entries it can
// hold (at most one per byte, each writing at most kUncheckedEntryMost
// bytes from its start) and the table has kUncheckedReach bytes from it;
// its identifiers are shorter than 64 bytes, or its row loop stops there.
static const size_t kUncheckedEntryMost = 80;
static const size_t kUncheckedBlockRoom = 64 * kUncheckedEntryMost;
static_assert(sizeof kPaddedPrefix + 64 <= kUncheckedEntryMost &&
                  sizeof(DummyLine::text) <= kUncheckedEntryMost,
              "an unchecked entry fits its share");
// The most a checked entry writes beyond its identifier's size.
static const size_t kEntryMostBesideIdentifier =
    sizeof kPaddedPrefix + kShortIdentifier + sizeof kPaddedEnd + sizeof(DummyLine::text);

// Puts the entry of the identifier from id_start to id_end. Unchecked, the
// buffer's room and the table's bytes were looked at beforehand, and the
// identifier, shorter than 2 * kMove bytes, is copied in one or two fixed
// moves of kMove bytes: 32 in the block walk, whose identifiers are shorter
// than 64 bytes and mostly short, 64 for rows far apart.
template <bool kUnchecked, bool kListing, size_t kMove = 32>
TAMBRIL_ALWAYS_INLINE void put_entry(HeaderCursor* cursor, EntryOutput* out, const BlockWalk& walk,
                                     size_t id_start, size_t id_end) {
  assert(id_start <= id_end && id_end <= walk.size);
  assert(!kUnchecked || (id_end - id_start < 2 * kMove && walk.size - id_start >= 2 * kMove));
  const char* id = walk.table + id_start;
  size_t id_size = id_end - id_start;
  char* at = cursor->at;
  if (kUnchecked ||
      static_cast<size_t>(cursor->room_end - at) >= kEntryMostBesideIdentifier + id_size) {
    if (id_size > 0) {
      memcpy(at, kPaddedPrefix, sizeof kPaddedPrefix);
      if (kUnchecked) {
        memcpy(at + kEntryPrefixSize, id, kMove);
        if (id_size > kMove) memcpy(at + kEntryPrefixSize + kMove, id + kMove, kMove);
      } else {
        copy_identifier(at + kEntryPrefixSize, id, id_size, walk.size - id_start);
      }
      memcpy(at + kEntryPrefixSize + id_size, kPaddedEnd, sizeof kPaddedEnd);
      cursor->at = at + kEntryPrefixSize + id_size + kEntryEndSize;
    } else {
      memcpy(at, out->dummy.text, sizeof out->dummy.text);
      memcpy(at + out->dummy.pair_place, out->dummy.pairs + 2 * cursor->dummy_pair, 2);
      cursor->at = at + out->dummy.size;
    }
  } else {
    cursor->at = put_entry_through_sink(out, at, id, id_size, cursor->dummy_pair);
  }
  if (kListing) put_listing_line(out, id, id_size);
  ++cursor->rows;
  if (id_size == 0 && ++cursor->dummy_pair == out->dummy.pair_count) {
    cursor->dummy_pair = dummy_line_carry(&out->dummy);
  }
}

static const size_t kNoLongIdentifier = ~size_t{0};

// Puts the entries of the rows that start in the block in hand. Stops at an
// identifier that goes on past the next block, or that stops at a byte
// that does not end it, and gives its start; otherwise gives
// kNoLongIdentifier.
template <bool kUnchecked, bool kListing>
TAMBRIL_ALWAYS_INLINE size_t put_block_rows(BlockWalk* walk, HeaderCursor* cursor,
                                            EntryOutput* out) {
  while (walk->here.starts) {
    size_t id_start = walk->at + static_cast<size_t>(lowest_bit(walk->here.starts));
    uint64_t window = stop_window(*walk, id_start - walk->at);
    if (!window) return id_start;
    size_t id_end = id_start + static_cast<size_t>(lowest_bit(window));
    if (!stops_at_end<kUnchecked>(*walk, id_end)) return id_start;
    put_entry<kUnchecked, kListing>(cursor, out, *walk, id_start, id_end);
    walk->here.starts &= walk->here.starts - 1;
  }
  return kNoLongIdentifier;
}

// put_unchecked_blocks() stepped onto chunk_end; the block in hand there is
// untouched.
static const size_t kChunkEnd = ~size_t{0} - 2;

// The unchecked blocks from the one in hand on, while the buffer's room and
// the table's bytes last, which is looked at once for the whole run, up to
// chunk_end. Stops at a long identifier or a fault, as put_block_rows does,
// or before the first block that needs checks.
template <MaskFunction Masks, bool kListing>
TAMBRIL_ALWAYS_INLINE size_t put_unchecked_blocks(BlockWalk* walk, HeaderCursor* cursor,
                                                  EntryOutput* out, size_t chunk_end) {
  if (walk->size - walk->at < kUncheckedReach || walk->at >= chunk_end) return kNoLongIdentifier;
  size_t by_table = (walk->size - walk->at - kUncheckedReach) / 64 + 1;
  size_t by_room = static_cast<size_t>(cursor->room_end - cursor->at) / kUncheckedBlockRoom;
  size_t by_chunk = (chunk_end - walk->at) / 64;
  size_t left = by_table < by_room ? by_table : by_room;
  size_t done = left < by_chunk ? kNoLongIdentifier : kChunkEnd;
  if (by_chunk < left) left = by_chunk;
  for (; left > 0; --left) {
    size_t long_start = put_block_rows<true, kListing>(walk, cursor, out);
    if (long_start != kNoLongIdentifier) return long_start;
    step_unchecked<Masks>(walk);
  }
  return done;
}

// Puts the entry of the identifier from id_start, found to stop at stop, the
// checked way: it may run on past the window. False, with the fault noted,
// when it is not a C name.
template <bool kListing>
TAMBRIL_ALWAYS_INLINE bool put_stopped_identifier(const BlockWalk& walk, HeaderCursor* cursor,
                                                  EntryOutput* out, size_t id_start, size_t stop) {
  size_t id_end =
      stops_at_end<false>(walk, stop) ? stop : end_after_spaces(walk.table, walk.size, stop);
  if (id_end == kNameFault) {
    out->fault = id_start;
    return false;
  }
  put_entry<false, kListing>(cursor, out, walk, id_start, id_end);
  return true;
}

// The blocks a long identifier spans hold no stop, so no line break
// either: walks on to the block where it stops and puts its entry before any
// row of that block. False when it runs to the end of the table or is not a
// C name.
template <MaskFunction Masks, bool kListing>
TAMBRIL_ALWAYS_INLINE bool put_long_identifier(BlockWalk* walk, HeaderCursor* cursor,
                                               EntryOutput* out, size_t id_start) {
  do {
    if (walk->size - walk->at <= 64) {
      put_entry<false, kListing>(cursor, out, *walk, id_start, walk->size);
      return false;
    }
    step<Masks>(walk);
  } while (!walk->here.stops);
  return put_stopped_identifier<kListing>(
      *walk, cursor, out, id_start, walk->at + static_cast<size_t>(lowest_bit(walk->here.stops)));
}

// An identifier that stops in the window at a byte that does not end it,
// the lowest row start of the block in hand: a C name with trailing spaces,
// which may run on past the window, or a fault. False for a fault.
template <bool kListing>
TAMBRIL_ALWAYS_INLINE bool put_unusual_identifier(BlockWalk* walk, HeaderCursor* cursor,
                                                  EntryOutput* out, size_t id_start) {
  uint64_t window = stop_window(*walk, id_start - walk->at);
  if (!put_stopped_identifier<kListing>(*walk, cursor, out, id_start,
                                        id_start + static_cast<size_t>(lowest_bit(window)))) {
    return false;
  }
  walk->here.starts &= walk->here.starts - 1;
  return true;
}

// Where rows fall far apart, as in most tables (a row every few hundred
// bytes, mostly text that is only skipped), walking every block's stops
// costs more than looking for them at each row alone; where they fall close
// together, or their identifiers are long, the block walk shares that work
// between its rows. The table is taken in chunks, and each chunk the way
// that suited the one before.
// Small enough that a chunk's row starts (16 bits each) stay well within a
// page of stack, which Windows builds would otherwise probe page by page.
static const size_t kChunk = 2048;
// Rows shorter than this on average make the next chunk dense. Long
// identifiers do not: the block walk would step through their blocks one
// by one, where the row-by-row way looks 64 bytes ahead at a time.
static const size_t kDenseRowBytes = 128;

typedef uint64_t (*BitsFunction)(const char*);

// The function's bits of the 64 bytes at offset at, padded with line breaks
// past the table's end (stops too, as in masks_at).
template <BitsFunction Bits>
TAMBRIL_ALWAYS_INLINE uint64_t bits_at(const char* table, size_t size, size_t at) {
  size_t rest = size - at;
  if (rest >= 64) return Bits(table + at);
  char padded[64];
  pad_last_block(padded, table + at, rest);
  return Bits(padded);
}

// The row starts from the 64-byte block at begin up to end, as offsets from
// begin, into starts, which has room for one more than the chunk can hold;
// gives how many. Stores the first start of each block whether or not there
// is one, so that a block with at most one row costs no branch.
TAMBRIL_ALWAYS_INLINE void add_block_starts(uint64_t breaks, uint64_t* after_break, uint16_t base,
                                            uint16_t* starts, size_t* count) {
  uint64_t bits = ~breaks & ((breaks << 1) | *after_break);
  *after_break = breaks >> 63;
  starts[*count] = static_cast<uint16_t>(base + lowest_bit_or_64(bits));
  *count += bits != 0;
  bits &= bits - 1;
  while (bits) {
    starts[(*count)++] = static_cast<uint16_t>(base + lowest_bit(bits));
    bits &= bits - 1;
  }
}

template <BitsFunction Breaks>
TAMBRIL_ALWAYS_INLINE size_t find_row_starts(const char* table, size_t size, size_t begin,
                                             size_t end, uint16_t* starts) {
  size_t count = 0;
  uint64_t after_break = 1;
  if (begin == 0) {
    // The first row starts even on a line break, with an empty identifier.
    if (is_line_break(table[0])) starts[count++] = 0;
  } else {
    after_break = is_line_break(table[begin - 1]);
  }
  size_t whole_end = begin + (end - begin) / 64 * 64;
  size_t ahead_end = size > kAhead ? size - kAhead : 0;
  // Two loops, so that the one that runs nearly always asks for the table
  // ahead without a check per block; it ends at the last whole block, or
  // where asking ahead would pass the table's end. Blocks are counted by
  // their offset in the chunk alone, which is also their base.
  const char* chunk = table + begin;
  size_t offset = 0;
  size_t ahead = whole_end < ahead_end ? whole_end : ahead_end;
  ahead = ahead > begin ? ahead - begin : 0;
  for (; offset < ahead; offset += 64) {
    prefetch(chunk + offset + kAhead);
    add_block_starts(Breaks(chunk + offset), &after_break, static_cast<uint16_t>(offset), starts,
                     &count);
  }
  for (; offset < whole_end - begin; offset += 64) {
    add_block_starts(Breaks(chunk + offset), &after_break, static_cast<uint16_t>(offset), starts,
                     &count);
  }
  if (whole_end < end) {
    add_block_starts(bits_at<Breaks>(table, size, whole_end), &after_break,
                     static_cast<uint16_t>(whole_end - begin), starts, &count);
  }
  return count;
}

// The first stop from at on, looked for 64 bytes at a time; the table's end
// when there is none.
template <BitsFunction Stops>
TAMBRIL_ALWAYS_INLINE size_t first_stop_from(const BlockWalk& walk, size_t at) {
  for (;; at += 64) {
    if (at >= walk.size) return walk.size;
    uint64_t stops = bits_at<Stops>(walk.table, walk.size, at);
    if (stops) return at + static_cast<size_t>(lowest_bit(stops));
  }
}

// The most an unchecked row of a chunk writes: identifiers up to 128 bytes.
static const size_t kSparseEntryMost = sizeof kPaddedPrefix + 128 + sizeof kPaddedEnd;
// The table bytes an unchecked row needs from its start.
static const size_t kSparseReach = 128;

// The entries of the rows at begin + starts[i], each identifier looked for
// in the 64 bytes from its start, then the next 64. Unchecked, the table
// has kSparseReach bytes from every start and the buffer room for every
// entry. Gives where the first identifier that is not a C name starts, or
// kNoLongIdentifier.
template <BitsFunction Stops, bool kUnchecked, bool kListing>
TAMBRIL_ALWAYS_INLINE size_t put_sparse_rows(const BlockWalk& walk, HeaderCursor* cursor,
                                             EntryOutput* out, size_t begin, const uint16_t* starts,
                                             size_t count) {
  for (size_t i = 0; i < count; ++i) {
    size_t id_start = begin + starts[i];
    if (!kUnchecked) {
      size_t stop = first_stop_from<Stops>(walk, id_start);
      if (!put_stopped_identifier<kListing>(walk, cursor, out, id_start, stop)) return id_start;
      continue;
    }
    const char* id = walk.table + id_start;
    uint64_t stops = Stops(id);
    size_t stop;
    if (stops) {
      stop = id_start + static_cast<size_t>(lowest_bit(stops));
    } else if ((stops = Stops(id + 64)) != 0) {
      stop = id_start + 64 + static_cast<size_t>(lowest_bit(stops));
    } else {
      stop = first_stop_from<Stops>(walk, id_start + 128);
    }
    // Found in the two windows, whose bytes the table has, and an end byte.
    if (stop - id_start < kSparseReach &&
        kEndBytes.ends[static_cast<unsigned char>(walk.table[stop])]) {
      put_entry<true, kListing, 64>(cursor, out, walk, id_start, stop);
      continue;
    }
    if (!put_stopped_identifier<kListing>(walk, cursor, out, id_start, stop)) return id_start;
    // That entry may be longer than its share of the room looked at for
    // the chunk: the rows after it are checked unless the rest still fits.
    size_t left = count - i - 1;
    if (static_cast<size_t>(cursor->room_end - cursor->at) / kSparseEntryMost < left) {
      return put_sparse_rows<Stops, false, kListing>(walk, cursor, out, begin, starts + i + 1,
                                                     left);
    }
  }
  return kNoLongIdentifier;
}

// The rows that start in the chunk from begin to end. Gives a fault as
// put_sparse_rows does.
template <BitsFunction Breaks, BitsFunction Stops, bool kListing>
TAMBRIL_ALWAYS_INLINE size_t put_sparse_chunk(const BlockWalk& walk, HeaderCursor* cursor,
                                              EntryOutput* out, size_t begin, size_t end) {
  // A row starts at most at every other byte, and at the first; one more
  // is stored past the last.
  uint16_t starts[kChunk / 2 + 2];
  size_t count = find_row_starts<Breaks>(walk.table, walk.size, begin, end, starts);
  bool unchecked = walk.size - end >= kSparseReach &&
                   static_cast<size_t>(cursor->room_end - cursor->at) / kSparseEntryMost >= count;
  if (unchecked)
    return put_sparse_rows<Stops, true, kListing>(walk, cursor, out, begin, starts, count);
  return put_sparse_rows<Stops, false, kListing>(walk, cursor, out, begin, starts, count);
}

// Starts the block walk at the block at, which no row of has been put yet.
template <MaskFunction Masks>
TAMBRIL_ALWAYS_INLINE void start_walk(BlockWalk* walk, size_t at) {
  walk->at = at;
  walk->here = masks_at<Masks>(walk, at);
  if (at == 0) walk->here.starts |= 1;
  walk->next = masks_at<Masks>(walk, at + 64);
}

// The result of put_dense_chunk(): the walk went on to the next chunk, or
// came to the table's end, or to a fault.
enum ChunkEnd { kChunkGoesOn, kChunkTableEnd, kChunkFault };

// The rows of the blocks from the one in hand to chunk_end, by the block
// walk; the walk may go past chunk_end for an identifier that runs on, and
// ends on a block that is untouched.
template <MaskFunction Masks, bool kListing>
TAMBRIL_ALWAYS_INLINE ChunkEnd put_dense_chunk(BlockWalk* walk, HeaderCursor* cursor,
                                               EntryOutput* out, size_t chunk_end) {
  for (;;) {
    size_t long_start = put_unchecked_blocks<Masks, kListing>(walk, cursor, out, chunk_end);
    if (long_start == kChunkEnd) return kChunkGoesOn;
    if (long_start == kNoLongIdentifier)
      long_start = put_block_rows<false, kListing>(walk, cursor, out);
    if (long_start != kNoLongIdentifier) {
      bool goes_on = stop_window(*walk, long_start - walk->at)
                         ? put_unusual_identifier<kListing>(walk, cursor, out, long_start)
                         : put_long_identifier<Masks, kListing>(walk, cursor, out, long_start);
      if (goes_on) continue;
      return out->fault == kNoLongIdentifier ? kChunkTableEnd : kChunkFault;
    }
    if (walk->size - walk->at <= 64) return kChunkTableEnd;
    step<Masks>(walk);
    if (walk->at >= chunk_end) return kChunkGoesOn;
  }
}

// Gives where the first identifier that is not a C name starts, or
// kNoLongIdentifier when there is none; the scan stops there.
template <MaskFunction Masks, BitsFunction Breaks, BitsFunction Stops, bool kListing>
TAMBRIL_ALWAYS_INLINE size_t scan_rows(const char* table, size_t size, Sink* header,
                                       Sink* listing) {
  if (size == 0) return kNoLongIdentifier;
  EntryOutput out;
  out.header = header;
  out.listing = listing;
  out.table_end = table + size;
  out.fault = kNoLongIdentifier;
  size_t dummy_pair = dummy_line_set(&out.dummy, 0);
  listing_number_init(&out.number);
  HeaderCursor cursor = {header->buffer + header->used, header->buffer + header->capacity,
                         dummy_pair, 0};
  BlockWalk walk;
  walk.table = table;
  walk.size = size;
  bool dense = false;
  bool walking = false;  // the walk's block in hand is the next chunk's start
  size_t at = 0;
  for (;;) {
    size_t rows_before = cursor.rows;
    if (dense) {
      if (!walking) start_walk<Masks>(&walk, at);
      ChunkEnd end = put_dense_chunk<Masks, kListing>(&walk, &cursor, &out, at + kChunk);
      if (end != kChunkGoesOn) break;
      walking = true;
    } else {
      size_t end = size - at > kChunk ? at + kChunk : size;
      out.fault = put_sparse_chunk<Breaks, Stops, kListing>(walk, &cursor, &out, at, end);
      if (out.fault != kNoLongIdentifier || end == size) break;
      walking = false;
      walk.at = end;
    }
    dense = (cursor.rows - rows_before) * kDenseRowBytes > walk.at - at;
    at = walk.at;
  }
  header->used = static_cast<size_t>(cursor.at - header->buffer);
  return out.fault;
}

// Both builds of the row loop for one kernel, inlined into the caller so
// that it is built for the caller's instruction set.
template <MaskFunction Masks, BitsFunction Breaks, BitsFunction Stops>
TAMBRIL_ALWAYS_INLINE size_t scan_rows_listing_or_not(const char* table, size_t size, Sink* header,
                                                      Sink* listing) {
  if (listing) return scan_rows<Masks, Breaks, Stops, true>(table, size, header, listing);
  return scan_rows<Masks, Breaks, Stops, false>(table, size, header, nullptr);
}

static size_t scan_rows_plain(const char* table, size_t size, Sink* header, Sink* listing) {
  return scan_rows_listing_or_not<block_masks_plain, break_bits_plain, stop_bits_plain>(
      table, size, header, listing);
}

#if defined(TAMBRIL_HAVE_X86_KERNELS)
TAMBRIL_TARGET("sse2")
static size_t scan_rows_sse2(const char* table, size_t size, Sink* header, Sink* listing) {
  return scan_rows_listing_or_not<block_masks_sse2, break_bits_sse2, stop_bits_sse2>(
      table, size, header, listing);
}

TAMBRIL_TARGET("avx2,bmi,bmi2")
static size_t scan_rows_avx2(const char* table, size_t size, Sink* header, Sink* listing) {
  return scan_rows_listing_or_not<block_masks_avx2, break_bits_avx2, stop_bits_avx2>(
      table, size, header, listing);
}
#endif

#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
TAMBRIL_TARGET("avx2,bmi,bmi2," TAMBRIL_AVX512)
static size_t scan_rows_avx512(const char* table, size_t size, Sink* header, Sink* listing) {
  return scan_rows_listing_or_not<block_masks_avx512, break_bits_avx512, stop_bits_avx512>(
      table, size, header, listing);
}
#endif

const char* scan_kernel_name(ScanKernel kernel) {
  static const char* const kNames[kScanKernelCount] = {"plain", "sse2", "avx2", "avx512"};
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
#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
    case kScanAvx512:
      return cpu_has_avx512();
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

int64_t convert_table_with(const char* table, int64_t size, Sink* header, Sink* listing,
                           ScanKernel kernel) {
  assert(size >= 0 && scan_kernel_supported(kernel));
  static const char kOpening[] = "enum {\r\n";
  static const char kClosing[] = "  TEXTSTR_MAX\r\n};\r\n";
  sink_put(header, kOpening, sizeof kOpening - 1);
  size_t bytes = static_cast<size_t>(size);
  size_t fault;
  switch (kernel) {
#if defined(TAMBRIL_HAVE_AVX512_KERNEL)
    case kScanAvx512:
      fault = scan_rows_avx512(table, bytes, header, listing);
      break;
#endif
#if defined(TAMBRIL_HAVE_X86_KERNELS)
    case kScanAvx2:
      fault = scan_rows_avx2(table, bytes, header, listing);
      break;
    case kScanSse2:
      fault = scan_rows_sse2(table, bytes, header, listing);
      break;
#endif
    default:
      fault = scan_rows_plain(table, bytes, header, listing);
      break;
  }
  if (fault != kNoLongIdentifier) return static_cast<int64_t>(fault);
  sink_put(header, kClosing, sizeof kClosing - 1);
  return -1;
}

int64_t convert_table(const char* table, int64_t size, Sink* header, Sink* listing) {
  return convert_table_with(table, size, header, listing, best_scan_kernel());
}
