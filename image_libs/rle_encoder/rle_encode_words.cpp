// The search by words: the fewest-bytes encoding of one channel of one row,
// for the rows that rle_encode.cpp hands it (those rich in runs of 5 to 8
// pixels). The cost model, the terms and Lemmas 0, 1, 3, 5 and 7 are those
// at the top of rle_encode.cpp; the steps below rest on them.
//
// TERMS.
//   block      a maximal sequence of touching runs of 4 to 256 pixels each.
//   node       what the search weighs as one choice: a block (taken, its
//              RunData are one per run, 4 bytes each), a run of 3, a run of
//              257 or more, or a trimmed form of a run of 257 or 258.
//   lone run   a run of 3 or 4 pixels, neither neighbour a candidate, and
//              neither end the row's; the search never takes it.
//
// STEP 1 (what may be left out). Some optimal encoding of normal form
// (Lemma 1) takes no lone run, and takes all or none of each block.
// Proof. Start from the encoding of Lemma 5. A lone run is a chain of one
// short run that touches neither end of the row, which it leaves; and what
// it leaves of any short sequence starts with a run of 3 or at a free side
// and ends with a run of 3 or at a free side, so it holds whole blocks. Now
// while a block has a taken run and a left one, take a left one that
// touches a taken one: it lies next to RunData, and Lemma 3 takes it
// without raising the cost (a taken run of 4 to 256 is covered wholly,
// Lemma 1c). Each such step takes a run, and never one that Lemma 5 leaves,
// as those lie in blocks with no taken run.
//
// STEP 2 (the search). Lemma 7 of rle_encode.cpp over the whole row, whose
// start is a node of cost 0 ending at 0, with the nodes above: their
// RunData cost 4 bytes a run of a block, 4 for a run of 3 or a trimmed
// form, R(L) for a run of L >= 257. Nodes are weighed in order of their
// ends, so every source ends at or before the start of the node weighed
// (the forms of one run of 257 or 258, which overlap, are weighed
// together), and the row's end is reached the same way.
//
// STEP 3 (the path). Each node's record sits at its end pixel: its first
// pixel, the end of the source it was reached from, its number of runs. The
// forms of a run of 257 that end at one pixel keep the cheaper. The least
// total is known when the search ends, so the path is written backwards
// from that many bytes past the output's start, each ByteData's move of 32
// bytes ending where its pixels end and starting no earlier than the
// output, whose bytes before the instruction the instruction before
// overwrites.
//
// The masks that find the nodes are made per 64-pixel word, from the word's
// equal neighbours and those of the words around it, at the vector level
// the encoder is given (node_masks in rows.h): node starts, node ends
// (none for the lone runs), and the first pixels of the runs inside a
// block. The runs of 257 or more are then made nodes of their own.

#include "instructions.h"
#include "rows.h"
#include "run_word.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int block_slots = 4; // the most runs of a block the writer writes with no loop

class word_search {
  public:
    std::size_t encode(simd_level level, const rle_pixel* p, int n, const word* equal, unsigned char* out);

  private:
    // Per word w: equal neighbours (eq, the caller's, zero past the row); node
    // starts and ends (starts, ends); the first pixels of runs inside a
    // block (conts).
    const word* eq = nullptr;
    std::vector<word> starts, ends, conts;
    std::vector<int> longs; // first pixels of the runs of 257 or more
    // For the cheapest node that ends at pixel e: its first pixel, and the
    // end of the node before it on its path (0: the row's start).
    std::vector<std::uint64_t> records; // by the end of the node: see record()

    const rle_pixel* pixels = nullptr;
    simd_level level = simd_level::scalar;
    int n = 0, last = 0; // last: the word of pixel n
    int long_count = 0;

    void reserve();
    bool eq_bit(int x) const { return x >= 0 && (eq[static_cast<std::size_t>(x >> 6)] >> (x & 63) & 1); }
    int run_start(int x) const;
    int run_end(int x) const;
    word window(int x) const; // bit b: pixel x + b differs from the next
    void masks();
    int search(int& from);
    void write(unsigned char* out, int total, int from) const;
};

void word_search::reserve() {
    const auto words = static_cast<std::size_t>(n >> 6) + 3;
    if (conts.size() < words) { // `conts` grows last: should memory run out part way, the next row grows them again
        starts.resize(words);
        ends.resize(words);
        longs.resize(static_cast<std::size_t>(n) / 257 + 1);
        conts.resize(words);
    }
    if (records.size() < static_cast<std::size_t>(n) + 1) {
        records.resize(static_cast<std::size_t>(n) + 1);
    }
}

// The first pixel of the run that holds pixel x - 1 (x >= 1).
int word_search::run_start(int x) const {
    int b = x - 2; // the last pair that may be equal
    if (b < 0)
        return 0;
    int w = b >> 6;
    word v = ~eq[static_cast<std::size_t>(w)] & (~word{0} >> (63 - (b & 63)));
    while (!v) {
        if (w == 0)
            return 0;
        v = ~eq[static_cast<std::size_t>(--w)];
    }
    return 64 * w + 63 - std::countl_zero(v) + 1;
}

// One past the last pixel of the run that holds pixel x.
int word_search::run_end(int x) const {
    int w = x >> 6;
    word v = ~eq[static_cast<std::size_t>(w)] & (~word{0} << (x & 63));
    while (!v)
        v = ~eq[static_cast<std::size_t>(++w)];
    return 64 * w + std::countr_zero(v) + 1;
}

word word_search::window(int x) const {
    const auto w = static_cast<std::size_t>(x >> 6);
    const int shift = x & 63;
    return ~eq[w] >> shift | (~eq[w + 1] << 1) << (63 - shift);
}

void word_search::masks() {
    const bool full = node_masks(level, eq, n, {starts.data(), ends.data(), conts.data()});
    // Each run of 257 or more is a node of its own. Such a run holds three
    // words of equal neighbours whole, the first of them after a word that
    // is not.
    long_count = 0;
    for (int w = 0; full && w <= last; ++w) {
        if (eq[w] == ~word{0} && (w == 0 || eq[w - 1] != ~word{0})) {
            const int s = run_start(64 * w + 1), end = run_end(64 * w);
            if (end - s > short_limit)
                longs[static_cast<std::size_t>(long_count++)] = s;
        }
    }
    auto set = [](word* m, int x) { m[x >> 6] |= word{1} << (x & 63); };
    auto clear = [](word* m, int x) { m[x >> 6] &= ~(word{1} << (x & 63)); };
    auto has = [](const word* m, int x) { return (m[x >> 6] >> (x & 63) & 1) != 0; };
    for (int k = 0; k < long_count; ++k) {
        const int s = longs[static_cast<std::size_t>(k)], e = run_end(s);
        set(starts.data(), s);
        clear(conts.data(), s);
        set(ends.data(), e);
        if (eq_bit(s - 3) && eq_bit(s - 2))
            set(ends.data(), s);
        if (has(conts.data(), e)) {
            clear(conts.data(), e);
            set(starts.data(), e);
        }
    }
    set(starts.data(), n); // the row's end holds what ends there
}

// The state of the search (step 2): the sources of ByteData, tagged with
// nothing, and the cheapest node ending furthest along, for the one case
// the sources leave to it (Lemma 7: a long ByteData).
struct search_state {
    sources<0> from;
    i64 tend, tcost;
};
constexpr i64 low_bits = source_bits;

// The path record of a node that ends at e: its first pixel, where the
// ByteData before it starts, and its number of runs.
RLE_INLINE std::uint64_t record(i64 start, i64 from, i64 runs) {
    return static_cast<std::uint64_t>(start | from << 20 | runs << 40);
}

// A node ending at e as a source, reached for `cost`.
RLE_INLINE void file(search_state& q, i64 e, i64 cost) {
    add_source(q.from, e, cost);
}

// The cheapest arrival at x: its cost, and where the ByteData before x
// starts (x when there is none).
RLE_INLINE i64 query(const search_state& q, i64 x, i64& from) {
    i64 tag;
    const i64 cost = from_sources(q.from, x, from, tag);
    if (x - from > short_limit && x == q.tend && q.tcost < cost) [[unlikely]] {
        from = x;
        return q.tcost;
    }
    return cost;
}

// A node of one run of 257 or more, [s, e), reached for a from `from`; for
// 257 and 258 its forms less an end pixel.
RLE_NOINLINE search_state long_node(search_state q, i64 s, i64 e, i64 a, i64 from, std::uint64_t* rec) {
    i64 cost = a + 6, start = s;
    if (e - s <= short_limit + 2) {
        i64 f1;
        const i64 a1 = query(q, s + 1, f1) + 4;
        const bool odd = e - s == short_limit + 1; // 257: [s, e - 1) and [s + 1, e); 258: [s + 1, e - 1)
        rec[e - 1] = odd ? record(s, from, 1) : record(s + 1, f1, 1);
        file(q, e - 1, odd ? a + 4 : a1);
        if (odd && a1 < cost)
            cost = a1, start = s + 1, from = f1;
    }
    rec[e] = record(start, from, 1);
    file(q, e, cost);
    q.tend = e, q.tcost = cost;
    return q;
}

// The search over the nodes, in order: the least cost of the row, and the
// end of the last node of its path (0: none).
int word_search::search(int& from_end) {
    std::uint64_t* const rec = records.data();
    search_state q = {{}, 0, 0};
    file(q, 0, 0);              // the row's start
    i64 pending = 0, inner = 0; // the first pixel and the inner runs of a node that began in an earlier word
    for (int w = 0; w <= last; ++w) {
        const auto i = static_cast<std::size_t>(w);
        word em = ends[i], sm = starts[i], cm = conts[i];
        const i64 base = 64 * w;
        while (em) {
            const word below = (em & (0 - em)) - 1;
            const i64 e = base + std::countr_zero(em);
            em &= em - 1;
            const word mine = sm & below; // the node's first pixel is the highest, when it is in this word
            const i64 s = mine ? base + 63 - std::countl_zero(mine) : pending;
            sm &= ~below;
            const i64 runs = 1 + inner + std::popcount(cm & below);
            cm &= ~below;
            inner = 0;
            i64 from;
            i64 a = query(q, s, from);
            if ((e - s > short_limit) & (runs == 1)) { // rare: one jump, not two
                q = long_node(q, s, e, a, from, rec);
                continue;
            }
            a += 4 * runs;
            rec[e] = record(s, from, runs);
            file(q, e, a);
            q.tend = e;
            q.tcost = a;
        }
        pending = sm ? base + 63 - std::countl_zero(sm) : pending;
        inner += std::popcount(cm);
    }
    i64 from;
    const i64 total = query(q, n, from);
    from_end = static_cast<int>(from);
    return static_cast<int>(total);
}

// The path whose last ByteData starts at `from` and ends the row, `total`
// bytes, written backwards from the row's end.
void word_search::write(unsigned char* out, int total, int from) const {
    const rle_pixel* const p = pixels;
    const std::uint64_t* const rec = records.data();
    unsigned char* o = out + total;
    int at = n; // the pixels from here on are written
    for (int e = from;;) {
        // ByteData of [e, at), ending at o.
        const int count = at - e;
        if (count <= 32 && at >= 32 && o - out >= 34) {
            // One move of 32 bytes that ends with the data: what it writes
            // before the instruction, what comes before writes over.
            o[-1] = 0; // the filler, when count is odd
            unsigned char* const data_end = o - (count & 1);
            std::memcpy(data_end - 32, p + at - 32, 32);
            data_end[-count - 2] = op_byte_data;
            data_end[-count - 1] = static_cast<unsigned char>(count - 1);
            // Nothing when the node touches: a mask, as a jump here is
            // guessed wrong for about one node in three.
            o -= (count + 2 + (count & 1)) & -static_cast<int>(count > 0);
        } else if (count > 0) {
            o -= byte_data_cost(count);
            unsigned char* const data = put_count(o, op_byte_data, count);
            std::memcpy(data, p + e, static_cast<std::size_t>(count));
            if (count & 1)
                data[count] = 0;
        }
        if (e == 0)
            return;
        // The node that ends at e: RunData of its runs.
        const std::uint64_t r = rec[e];
        const int s = static_cast<int>(r & low_bits);
        const int runs = static_cast<int>(r >> 40);
        if (e - s > short_limit && runs == 1) { // a run of 257 or more, rare: a jump guessed right
            o -= 6;
            put_run_data(o, p[s], e - s);
        } else if (runs == 1) {
            o -= 4;
            put_short_run_data(o, p[s], e - s);
        } else if (const word w0 = window(s), inner = w0 & (~word{0} >> (64 - std::min(e - s - 1, 64)));
                   runs <= block_slots && std::popcount(inner) == runs - 1 && o - out >= 4 * block_slots) {
            // A block of at most block_slots runs whose inner ends all lie
            // in the 64 pixels from s (w0: bit b, pixel s + b differs from
            // the next; `inner` those bits before the block's last pixel):
            // block_slots RunData written from the block's end down, each
            // run's first pixel from the highest bit left, with no jump on
            // the number of runs, which changes from node to node. The
            // slots below the block's first run hold bytes that the
            // instructions before write over.
            unsigned char* const end = o;
            o -= 4 * runs;
            word left = inner;
            int run_end = e;
            for (int k = 1; k <= block_slots; ++k) {
                const int x = s + 64 - std::countl_zero(left); // s once no bit is left
                put_short_run_data(end - 4 * k, p[x], run_end - x);
                left &= ~(word{1} << ((x - s - 1) & 63));
                run_end = x;
            }
        } else { // one RunData a run, each run of a block ending where the next starts
            o -= 4 * runs;
            unsigned char* q = o;
            int x = s;
            // The runs' last pixels are the pixels from s on that differ
            // from the next, taken in turn from a window of 64 of them, which
            // moves on only when a run is longer than what it has left.
            int seen = s;      // the window's first pixel
            word ends_at = w0; // the window from s, made above
            for (int k = 1; k < runs; ++k) {
                while (!ends_at)
                    ends_at = window(seen += 64);
                const int y = seen + 1 + std::countr_zero(ends_at);
                ends_at &= ends_at - 1;
                q = put_short_run_data(q, p[x], y - x);
                x = y;
            }
            put_short_run_data(q, p[x], e - x);
        }
        at = s;
        e = static_cast<int>(r >> 20 & low_bits);
    }
}

std::size_t word_search::encode(simd_level at, const rle_pixel* p, int count, const word* equal, unsigned char* out) {
    level = at;
    pixels = p;
    n = count;
    last = n >> 6;
    eq = equal;
    reserve();
    masks();
    int from;
    const int total = search(from);
    write(out, total, from);
    return static_cast<std::size_t>(total);
}

} // namespace

// The entry points of this copy of the search, for rle_encode.cpp.
void* RLE_NAME(rle_words_new, RLE_ENCODE_VARIANT)() {
    return new (std::nothrow) word_search;
}

void RLE_NAME(rle_words_free, RLE_ENCODE_VARIANT)(void* words) {
    delete static_cast<word_search*>(words);
}

std::size_t RLE_NAME(rle_words_encode, RLE_ENCODE_VARIANT)(void* words, simd_level level, const rle_pixel* pixels,
                                                           int n, const std::uint64_t* equal, unsigned char* out) {
    return static_cast<word_search*>(words)->encode(level, pixels, n, equal, out);
}
