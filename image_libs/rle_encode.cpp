// The fewest-bytes encoding of one channel of one row.
//
// Segment costs: ByteData of L pixels takes L + 2 bytes, one more when L is
// odd, two more when L > 256; RunData takes 4 bytes, 6 when L > 256.
//
// Some optimal encoding has the shape below, which leaves little to search.
// Take the maximal runs of equal pixels; call a run of three or more "long
// enough", and a sequence of long-enough runs with no other pixel between
// them a "chain".
//  - No two ByteData segments are adjacent: merging them never costs more.
//  - RunData covers a whole long-enough run, or nothing. RunData of 1 or 2
//    pixels costs no less than the same pixels as ByteData. Handing k pixels
//    of a run to a neighbouring ByteData adds at least k - 1 bytes there,
//    and the shorter RunData saves bytes only when it drops from 257 to 256
//    pixels; so only runs of 257 or 258 pixels may give up one pixel at
//    either end.
//  - A run of 9 or more is RunData. Taking it out of a ByteData of a + l + b
//    pixels adds a head and the RunData (6 bytes), at most 2 for long forms
//    and at most 2 parity fillers, only 1 when l is odd; and takes its l
//    bytes of pixels out.
//  - Touching runs of 4 or more are all RunData when together they are at
//    least 5 pixels longer than 4 each, or when they touch an end of the row
//    or a run that is RunData. Any k of them, T pixels, left in ByteData take
//    T >= 4k bytes there; as RunData they take 4k, and splitting a ByteData
//    around them adds at most 2 for a head, 2 for long forms and 2 for
//    parity, only 1 when T is odd, when ByteData stands on both sides (so
//    T - 4k >= 5 suffices), and never more than T - 4k when a RunData or an
//    end of the row stands on one side. A run of 257 or 258 pixels counts
//    as RunData beside runs of 5 or more only: its RunData may give the
//    pixel beside them to a ByteData, and a run of 4 taken into that
//    ByteData too can then save 2 bytes.
//  - Touching runs of 3 or 4 with ByteData on both sides are not RunData:
//    k of them take 4k bytes, no fewer than their pixels; putting them back
//    into one ByteData saves 2 bytes of head and at least as much in parity
//    fillers as it adds, and costs at most 2 for one more long form. So runs
//    of 3 and 4 are RunData only in a group with a longer run or an end of
//    the row, and such a group reaches past at most one run of 3 into them
//    (see searched_chain).
// So a chain of runs of 3 and 4 that touches neither end of the row is left
// to ByteData; touching runs of 4 or more that are 5 pixels longer than 4
// each, hold a run of 9 or more, or touch an end of the row are all
// RunData; and every such "sure" stretch of RunData divides the row into
// parts that are solved, and written out, one after another.
//
// Between sure stretches the search is a shortest path over "leave points":
// the start of the part and the end of every other candidate run taken as
// RunData. Reaching a run's start s from leave point q with a ByteData of
// s - q pixels costs
//     (cost(q) - q) + s + 2 + ((s - q) & 1) + (s - q > 256 ? 2 : 0),
// so for each parity of q the best q is the one with the smallest
// cost(q) - q among those at most 256 pixels back (a monotone deque), or the
// smallest of all older ones, two bytes dearer.
//
// Runs and chains are found in bitmaps of the row, 64 pixels to a word, so
// that chains left to ByteData cost no work per run, and sure chains only
// the writing of their RunData.

#include "rle.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define RLE_ENCODE_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr int short_limit = 256; // longest count with a one-byte operand
constexpr int sure_run = 9;      // runs this long are always RunData
constexpr int firm_run = 4;      // touching runs this long are RunData ...
constexpr int firm_surplus = 5;  // ... when they are this much longer than 4 each

enum : unsigned char { op_byte_data = 5, op_run_data = 6, long_form = 0x40 };

int byte_data_cost(int n) { return n + 2 + (n & 1) + (n > short_limit ? 2 : 0); }

int run_data_cost(int n) { return n > short_limit ? 6 : 4; }

bool may_trim(int length) { return length == short_limit + 1 || length == short_limit + 2; }

// A cost no real path reaches.
constexpr int no_cost = INT_MAX / 4;

// A listed run of a chain that needs the search: left to ByteData, a
// candidate for the search, sure RunData, or a run of 257 or 258 pixels.
enum run_kind : unsigned char { kind_byte_data, kind_candidate, kind_sure, kind_trimmable };

#if defined(RLE_ENCODE_X86)
__attribute__((target("avx2"))) std::uint64_t equal_half_avx2(const rle_pixel* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
}

// The whole words of the bitmap below, 32 pixels at a time.
__attribute__((target("avx2"))) int equal_words_avx2(const rle_pixel* p, int n, std::uint64_t* bits) {
    int w = 0;
    for (; 64 * w + 65 <= n; ++w)
        bits[w] = equal_half_avx2(p + 64 * w) | equal_half_avx2(p + 64 * w + 32) << 32;
    return w;
}
#endif

// Bit x of word x / 64 set: pixel x equals pixel x + 1 (x + 1 < n).
void equal_neighbours(const rle_pixel* p, int n, std::uint64_t* bits) {
    const int words = (n + 63) / 64;
    int w = 0;
#if defined(RLE_ENCODE_X86)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        w = equal_words_avx2(p, n, bits);
#endif
#if defined(__SSE2__)
    auto sixteen = [p](int x) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 1));
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))));
    };
    for (; 64 * w + 65 <= n; ++w) {
        const int x = 64 * w;
        bits[w] = sixteen(x) | sixteen(x + 16) << 16 | sixteen(x + 32) << 32 | sixteen(x + 48) << 48;
    }
#endif
    for (; w < words; ++w) {
        std::uint64_t word = 0;
        for (int b = 0, x = 64 * w; b < 64 && x + 1 < n; ++b, ++x)
            word |= static_cast<std::uint64_t>(p[x] == p[x + 1]) << b;
        bits[w] = word;
    }
}

// The leave points of one parity not yet 256 pixels behind: values
// cost - position increasing from the head; and the smallest value of all
// that have aged out. The head's value, and the position past which it ages
// out, are kept at hand.
struct leave_queue {
    int* point;
    int* value;
    int* at;
    int head = 0, tail = 0;
    int min_value = no_cost, min_point = -1, expires = INT_MAX;
    int old_value = no_cost, old_point = -1;

    void clear() {
        head = tail = 0;
        min_value = old_value = no_cost;
        expires = INT_MAX;
    }
    void refresh() {
        if (head < tail) {
            min_value = value[head];
            min_point = point[head];
            expires = at[head] + short_limit;
        } else {
            min_value = no_cost;
            expires = INT_MAX;
        }
    }
    void age(int x) {
        while (x > expires) {
            if (min_value < old_value) {
                old_value = min_value;
                old_point = min_point;
            }
            ++head;
            refresh();
        }
    }
    void push(int k, int v, int x) {
        int t = tail;
        while (t > head && value[t - 1] >= v)
            --t;
        point[t] = k;
        value[t] = v;
        at[t] = x;
        tail = t + 1;
        if (t == head) {
            min_value = v;
            min_point = k;
            expires = x + short_limit;
        }
    }
};

unsigned char* put_count(unsigned char* out, unsigned char op, int count) {
    int operand = count - 1;
    if (operand < short_limit) {
        *out++ = op;
        *out++ = static_cast<unsigned char>(operand);
    } else {
        *out++ = op | long_form;
        *out++ = 0;
        *out++ = static_cast<unsigned char>(operand & 0xff);
        *out++ = static_cast<unsigned char>(operand >> 8);
    }
    return out;
}

// Most literals are short: copied inline, in at most two overlapping moves,
// rather than through a library call.
void copy_pixels(unsigned char* out, const rle_pixel* p, int count) {
    auto move = [&](auto word) {
        constexpr int size = sizeof word;
        std::memcpy(&word, p, size);
        std::memcpy(out, &word, size);
        std::memcpy(&word, p + count - size, size);
        std::memcpy(out + count - size, &word, size);
    };
    if (count > 32) {
        std::memcpy(out, p, static_cast<std::size_t>(count));
    } else if (count >= 16) {
        struct sixteen {
            std::uint64_t a, b;
        };
        move(sixteen{});
    } else if (count >= 8) {
        move(std::uint64_t{});
    } else if (count >= 4) {
        move(std::uint32_t{});
    } else {
        out[0] = p[0];
        out[count / 2] = p[count / 2];
        out[count - 1] = p[count - 1];
    }
}

unsigned char* put_byte_data(unsigned char* out, const rle_pixel* p, int count) {
    out = put_count(out, op_byte_data, count);
    copy_pixels(out, p, count);
    out += count;
    if (count & 1)
        *out++ = 0;
    return out;
}

unsigned char* put_run_data(unsigned char* out, rle_pixel value, int count) {
    out = put_count(out, op_run_data, count);
    *out++ = value;
    *out++ = 0;
    return out;
}

// Scratch for one row, kept from call to call so that encoding a row of a
// size seen before allocates nothing.
class row_encoder {
public:
    std::size_t encode(const rle_pixel* p, int n, unsigned char* out);

private:
    // Bit x of each bitmap: pixel x equals pixel x + 1 (equal); x is the first
    // (first) or last (last) pixel of a long-enough run; the first of a run of
    // 4 or more (first4), 5 or more (first5), 9 or more (first9). One zero
    // word follows.
    std::vector<std::uint64_t> equal, first, last, first4, first5, first9;
    int words = 0;
    std::vector<int> trimmable; // first pixels of the runs of 257 or 258

    // Runs listed out of chains of several runs that need the search,
    // [start[k], end[k]).
    std::vector<int> start, end;
    std::vector<unsigned char> kind; // what each listed run is (run_kind)
    int runs = 0;

    // The candidate runs of the current part of the row, [node_start[i],
    // node_end[i]), kept until the part ends; `general`: the part is searched
    // over the leave points below (its start is not a single boundary).
    std::vector<int> node_start, node_end, node_from;
    std::vector<unsigned char> node_taken;
    std::vector<int> part_point, part_value, part_at; // the part's queues, two halves
    int nodes = 0;
    bool general = false;

    // A leave point: a boundary at `at` reached for `cost` bytes, the last
    // segments before it being ByteData from leave point `from` up to
    // `run_start` (none when they meet), then RunData from run_start to `at`:
    // one run, or the listed runs first..last when first >= 0. Point 0 is
    // where the current part of the row starts; costs count from there.
    struct point {
        int at, cost, from, run_start, first, last;
    };
    std::vector<point> points;
    int point_count = 0;
    std::vector<int> queue_point, queue_value, queue_at; // two halves, one per parity
    std::vector<int> path;
    leave_queue even{}, odd{};
    int latest_at = 0, latest_cost = 0; // the leave point furthest along

    const rle_pixel* pixels = nullptr;
    int n = 0;
    unsigned char* out = nullptr;

    void reserve();
    void find_bits();
    std::uint64_t chain_starts(int w) const;
    std::uint64_t chain_ends(int w) const;
    int chain_start_before(int x) const;
    int chain_end_after(int x) const;

    struct arrival {
        int cost, point;
    };
    arrival reach(int x, bool may_touch);
    void leave(int at, int cost, int from, int run_start, int first = -1, int last = -1);
    void restart(int x);
    void commit(int k, int x);
    void take_run(int s, int e);
    void replay();
    void solve_part(int x);
    int settle(int x, int head);

    void chain(int cs, int ce);
    int lonely_run_end(int x) const;
    void take_lonely_run(int s, int e);
    bool holds_trimmable(int cs, int ce) const;
    void sure_chain(int cs, int ce);
    void searched_chain(int cs, int ce);
    void list_runs(int cs, int ce);
    void walk_runs(int cs, int ce);
    void stretch(int a, int b);
    std::uint64_t three_starts(int w) const;
    int next_three(int from, int to) const;
    int previous_three(int to, int from) const;
    void take_group(int k0, int k1);
    void put_runs(int x, int stop);
};

void row_encoder::reserve() {
    const auto size = static_cast<std::size_t>(n);
    const std::size_t word_count = size / 64 + 2;
    if (equal.size() < word_count)
        for (auto* v : {&equal, &first, &last, &first4, &first5, &first9})
            v->resize(word_count);
    const std::size_t most = size / 3 + 4;
    if (start.size() >= most)
        return;
    for (auto* v : {&start, &end, &node_start, &node_end, &node_from})
        v->resize(most + 1);
    node_taken.resize(most);
    kind.resize(most);
    for (auto* v : {&part_point, &part_value, &part_at})
        v->resize(2 * (most + 1));
    // Runs of 257 or 258 leave twice; each such run is 257 pixels long.
    const std::size_t leaves = most + most / 64 + 1;
    points.resize(leaves);
    path.resize(leaves);
    for (auto* v : {&queue_point, &queue_value, &queue_at})
        v->resize(2 * leaves);
}

void row_encoder::find_bits() {
    words = (n + 63) / 64;
    std::uint64_t* eq = equal.data();
    equal_neighbours(pixels, n, eq);
    eq[words] = 0;
    // From the last word to the first, so that the next word's masks are at
    // hand: bit x of equal2, equal3, equal4, equal8 says that pixels x to
    // x + 2, x + 3, x + 4, x + 8 are all equal.
    std::uint64_t next = 0, next2 = 0, next4 = 0;
    for (int w = words - 1; w >= 0; --w) {
        const std::uint64_t here = eq[w];
        const std::uint64_t before = w > 0 ? eq[w - 1] : 0;
        const std::uint64_t equal2 = here & ((here >> 1) | (next << 63));
        const std::uint64_t equal3 = equal2 & ((here >> 2) | (next << 62));
        const std::uint64_t equal4 = equal2 & ((equal2 >> 2) | (next2 << 62));
        const std::uint64_t equal8 = equal4 & ((equal4 >> 4) | (next4 << 60));
        const std::uint64_t back1 = (here << 1) | (before >> 63); // pixel x - 1 equals x
        const std::uint64_t back2 = (here << 2) | (before >> 62);
        first[w] = equal2 & ~back1;
        last[w] = ~here & back1 & back2;
        first4[w] = equal3 & ~back1;
        first5[w] = equal4 & ~back1;
        first9[w] = equal8 & ~back1;
        next = here, next2 = equal2, next4 = equal4;
    }
    first[words] = last[words] = first4[words] = first5[words] = first9[words] = 0;

    // The runs of 257 or 258 pixels: each holds 256 equal neighbours, so
    // three whole words of the bitmap, which few rows have.
    trimmable.clear();
    for (int w = 0, ones = 0; w < words; ++w) {
        ones = eq[w] == ~std::uint64_t{0} ? ones + 1 : 0;
        if (ones != 3)
            continue;
        int u = w - 3; // the run's first pixel follows the last unequal pair before the streak
        std::uint64_t unequal = 0;
        while (u >= 0 && !(unequal = ~eq[static_cast<std::size_t>(u)]))
            --u;
        const int run_start = u < 0 ? 0 : 64 * u + 63 - __builtin_clzll(unequal) + 1;
        u = w;
        while (!(unequal = ~eq[static_cast<std::size_t>(u)]))
            ++u;
        const int run_end = 64 * u + __builtin_ctzll(unequal) + 1;
        if (may_trim(run_end - run_start))
            trimmable.push_back(run_start);
    }
}

// Set bits in v (the machine may have no instruction for it).
int bit_count(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555;
    v = (v & 0x3333333333333333) + ((v >> 2) & 0x3333333333333333);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<int>((v * 0x0101010101010101) >> 56);
}

std::uint64_t from_bit(int x) { return ~std::uint64_t{0} << (x & 63); }
std::uint64_t to_bit(int x) { return ~std::uint64_t{0} >> (63 - (x & 63)); }

// First pixels of chains: first pixels of runs not right after a last pixel.
std::uint64_t row_encoder::chain_starts(int w) const {
    const std::uint64_t after_last = (last[w] << 1) | (w > 0 ? last[w - 1] >> 63 : 0);
    return first[w] & ~after_last;
}

// Last pixels of chains: last pixels of runs not right before a first pixel.
std::uint64_t row_encoder::chain_ends(int w) const {
    return last[w] & ~((first[w] >> 1) | (first[w + 1] << 63));
}

// The first pixel of the chain that holds pixel x, a pixel of a run.
int row_encoder::chain_start_before(int x) const {
    int w = x >> 6;
    std::uint64_t v = chain_starts(w) & to_bit(x);
    while (!v)
        v = chain_starts(--w);
    return 64 * w + 63 - __builtin_clzll(v);
}

// The last pixel of the chain that holds pixel x, a pixel of a run.
int row_encoder::chain_end_after(int x) const {
    int w = x >> 6;
    std::uint64_t v = chain_ends(w) & from_bit(x);
    while (!v)
        v = chain_ends(++w);
    return 64 * w + __builtin_ctzll(v);
}

// The cheapest way to reach position x with a segment boundary there: by a
// ByteData from a queued leave point, or directly from the latest leave
// point when it lies at x and `may_touch`.
row_encoder::arrival row_encoder::reach(int x, bool may_touch) {
    even.age(x);
    odd.age(x);
    const leave_queue& same = (x & 1) ? odd : even;
    const leave_queue& other = (x & 1) ? even : odd;
    arrival a{no_cost, -1};
    if (may_touch && latest_at == x)
        a = {latest_cost, point_count - 1};
    const int base = x + 2;
    if (same.min_value + base < a.cost)
        a = {same.min_value + base, same.min_point};
    if (other.min_value + base + 1 < a.cost)
        a = {other.min_value + base + 1, other.min_point};
    if (same.old_value + base + 2 < a.cost)
        a = {same.old_value + base + 2, same.old_point};
    if (other.old_value + base + 3 < a.cost)
        a = {other.old_value + base + 3, other.old_point};
    return a;
}

void row_encoder::leave(int at, int cost, int from, int run_start, int first_run, int last_run) {
    const int k = point_count++;
    point& p = points[static_cast<std::size_t>(k)];
    p.at = at;
    p.cost = cost;
    p.from = from;
    p.run_start = run_start;
    p.first = first_run;
    p.last = last_run;
    ((at & 1) ? odd : even).push(k, cost - at, at);
    latest_at = at;
    latest_cost = cost;
}

// Starts a new part of the row at x: everything before it is written.
void row_encoder::restart(int x) {
    point_count = 0;
    even.clear();
    odd.clear();
    leave(x, 0, -1, x);
    nodes = 0;
    general = false;
}

// Writes the path that ends at leave point k, then ByteData up to x.
void row_encoder::commit(int k, int x) {
    int* trail = path.data();
    int steps = 0;
    for (; k > 0; k = points[static_cast<std::size_t>(k)].from)
        trail[steps++] = k;
    int at = points[0].at;
    while (steps > 0) {
        const point& p = points[static_cast<std::size_t>(trail[--steps])];
        if (p.run_start > at)
            out = put_byte_data(out, pixels + at, p.run_start - at);
        if (p.first < 0) {
            out = put_run_data(out, pixels[p.run_start], p.at - p.run_start);
        } else {
            for (int r = p.first; r <= p.last; ++r) {
                const int from = r == p.first ? p.run_start : start[static_cast<std::size_t>(r)];
                const int to = r == p.last ? p.at : end[static_cast<std::size_t>(r)];
                out = put_run_data(out, pixels[from], to - from);
            }
        }
        at = p.at;
    }
    if (x > at)
        out = put_byte_data(out, pixels + at, x - at);
}

// A candidate run [s, e) of fewer than 9 pixels, RunData or not as the
// search of its part decides.
void row_encoder::take_run(int s, int e) {
    node_start[static_cast<std::size_t>(nodes)] = s;
    node_end[static_cast<std::size_t>(nodes)] = e;
    ++nodes;
}

// The part's candidates taken into the search over leave points.
void row_encoder::replay() {
    for (int i = 0; i < nodes; ++i) {
        const int s = node_start[static_cast<std::size_t>(i)], e = node_end[static_cast<std::size_t>(i)];
        const arrival a = reach(s, true);
        leave(e, a.cost + 4, a.point, s);
    }
    nodes = 0;
}

// The same search as over leave points, for a part that starts at one
// boundary and has only candidates of fewer than 9 pixels, with the state
// in local variables: it decides most rows. Writes the part up to x.
void row_encoder::solve_part(int x) {
    const int part = points[0].at;
    const int m = nodes;
    nodes = 0;
    if (m == 0) {
        if (x > part)
            out = put_byte_data(out, pixels + part, x - part);
        return;
    }
    const int* ns = node_start.data();
    const int* ne = node_end.data();
    if (m == 1) {
        // One candidate, as between the strokes of text: RunData or not.
        auto literal = [](int count) { return count > 0 ? byte_data_cost(count) : 0; };
        const int s = ns[0], e = ne[0];
        if (literal(s - part) + run_data_cost(e - s) + literal(x - e) < literal(x - part)) {
            if (s > part)
                out = put_byte_data(out, pixels + part, s - part);
            out = put_run_data(out, pixels[s], e - s);
            if (x > e)
                out = put_byte_data(out, pixels + e, x - e);
        } else if (x > part) {
            out = put_byte_data(out, pixels + part, x - part);
        }
        return;
    }
    // Leave point k > 0 is the end of candidate k - 1 as RunData, reached
    // from leave point from[k]; 0 is the part's start.
    int* from = node_from.data();
    const std::size_t half = part_point.size() / 2;
    leave_queue even_q{part_point.data(), part_value.data(), part_at.data()};
    leave_queue odd_q{part_point.data() + half, part_value.data() + half, part_at.data() + half};
    ((part & 1) ? odd_q : even_q).push(0, -part, part);
    int last_at = part, last_cost = 0, last_point = 0;
    int pick = -1;
    // One step per candidate, and a last one for the arrival at x.
    for (int i = 0;; ++i) {
        const int s = i < m ? ns[i] : x;
        even_q.age(s);
        odd_q.age(s);
        const bool odd_s = s & 1;
        const int same = odd_s ? odd_q.min_value : even_q.min_value;
        const int same_point = odd_s ? odd_q.min_point : even_q.min_point;
        const int other = odd_s ? even_q.min_value : odd_q.min_value;
        const int other_point = odd_s ? even_q.min_point : odd_q.min_point;
        const int same_old = odd_s ? odd_q.old_value : even_q.old_value;
        const int same_old_point = odd_s ? odd_q.old_point : even_q.old_point;
        const int other_old = odd_s ? even_q.old_value : odd_q.old_value;
        const int other_old_point = odd_s ? even_q.old_point : odd_q.old_point;
        int best = no_cost;
        pick = -1;
        if (last_at == s)
            best = last_cost, pick = last_point;
        const int base = s + 2;
        if (same + base < best)
            best = same + base, pick = same_point;
        if (other + base + 1 < best)
            best = other + base + 1, pick = other_point;
        if (same_old + base + 2 < best)
            best = same_old + base + 2, pick = same_old_point;
        if (other_old + base + 3 < best)
            best = other_old + base + 3, pick = other_old_point;
        if (i == m)
            break;
        const int e = ne[i], c = best + 4;
        from[i + 1] = pick;
        if (e & 1)
            odd_q.push(i + 1, c - e, e);
        else
            even_q.push(i + 1, c - e, e);
        last_at = e, last_cost = c, last_point = i + 1;
    }
    unsigned char* taken = node_taken.data();
    std::memset(taken, 0, static_cast<std::size_t>(m));
    for (int k = pick; k > 0; k = from[k])
        taken[k - 1] = 1;
    int at = part;
    for (int i = 0; i < m; ++i) {
        if (!taken[i])
            continue;
        if (ns[i] > at)
            out = put_byte_data(out, pixels + at, ns[i] - at);
        out = put_run_data(out, pixels[ns[i]], ne[i] - ns[i]);
        at = ne[i];
    }
    if (x > at)
        out = put_byte_data(out, pixels + at, x - at);
}

// Settles the part of the row before x, where RunData of a run of `head`
// pixels starts (0 at the row's end), and writes it; returns where that
// RunData starts: x, or x + 1 when the run gives up its first pixel.
int row_encoder::settle(int x, int head) {
    if (!general && !may_trim(head)) {
        solve_part(x);
        return x;
    }
    replay();
    const arrival whole = reach(x, true);
    int at = x, k = whole.point;
    if (may_trim(head)) {
        const arrival trimmed = reach(x + 1, false);
        if (trimmed.cost + run_data_cost(head - 1) < whole.cost + run_data_cost(head))
            at = x + 1, k = trimmed.point;
    }
    commit(k, at);
    return at;
}

// RunData for each run of [x, stop), a chain of touching runs.
void row_encoder::put_runs(int x, int stop) {
    unsigned char* o = out;
    const rle_pixel* p = pixels;
    const std::uint64_t* eq = equal.data();
    for (int w = x >> 6; 64 * w < stop; ++w) {
        // bit b: pixel 64w + b ends a run inside [x, stop)
        std::uint64_t ends = ~eq[w];
        if (64 * w < x)
            ends &= from_bit(x);
        if (stop - 64 * w < 64)
            ends &= to_bit(stop - 1);
        for (; ends; ends &= ends - 1) {
            const int next = 64 * w + __builtin_ctzll(ends) + 1;
            const int count = next - x;
            if (count <= short_limit) {
                const std::uint32_t word = op_run_data | static_cast<std::uint32_t>(count - 1) << 8 |
                                           static_cast<std::uint32_t>(p[x]) << 16;
                std::memcpy(o, &word, 4);
                o += 4;
            } else {
                o = put_run_data(o, p[x], count);
            }
            x = next;
        }
    }
    out = o;
}

// The end of the run that starts at x when no long-enough run touches it
// on either side, else 0.
int row_encoder::lonely_run_end(int x) const {
    if (x > 0 && (last[static_cast<std::size_t>((x - 1) >> 6)] >> ((x - 1) & 63) & 1))
        return 0;
    int w = x >> 6;
    std::uint64_t ends = ~equal[static_cast<std::size_t>(w)] & from_bit(x);
    while (!ends)
        ends = ~equal[static_cast<std::size_t>(++w)];
    const int e = 64 * w + __builtin_ctzll(ends) + 1; // first[e] may be read: one word follows
    return first[static_cast<std::size_t>(e >> 6)] >> (e & 63) & 1 ? 0 : e;
}

// A chain of one run [s, e) of 5 pixels or more, inside the row.
void row_encoder::take_lonely_run(int s, int e) {
    const int length = e - s;
    if (length < sure_run && s > 0 && e < n)
        return take_run(s, e);
    if (may_trim(length))
        return searched_chain(s, e - 1);
    const int x = settle(s, length);
    out = put_run_data(out, pixels[x], e - x);
    restart(e);
}

// A chain [cs, ce] that holds a run of 5 or more or touches an end of the
// row: all RunData when that is sure, else searched.
void row_encoder::chain(int cs, int ce) {
    const int wa = cs >> 6, wb = ce >> 6;
    const bool at_edge = cs == 0 || ce == n - 1;
    if (wa == wb) {
        // Within one word, as most chains are.
        const std::uint64_t f = first[wa] & from_bit(cs) & to_bit(ce);
        if (!(f & (f - 1))) { // one run
            const int length = ce + 1 - cs;
            if (length < sure_run && (length < firm_run || !at_edge))
                return take_run(cs, ce + 1);
            if (may_trim(length))
                return searched_chain(cs, ce);
            return sure_chain(cs, ce);
        }
    }
    bool sure = at_edge;
    int count = 0;
    for (int w = wa; w <= wb; ++w) {
        std::uint64_t f = first[w];
        if (w == wa)
            f &= from_bit(cs);
        if (w == wb)
            f &= to_bit(ce);
        if (f & ~first4[w])
            return searched_chain(cs, ce);
        sure = sure || (first9[w] & f);
        count += bit_count(f);
    }
    if (!sure && ce + 1 - cs - firm_run * count < firm_surplus)
        return searched_chain(cs, ce);
    if (ce + 1 - cs > short_limit && holds_trimmable(cs, ce))
        return searched_chain(cs, ce);
    sure_chain(cs, ce);
}

// Whether a run of 257 or 258 pixels starts in [cs, ce]. Such a run may end
// its RunData a pixel short, so it cannot stand for RunData next to runs of
// 4, as the rules above take it to.
bool row_encoder::holds_trimmable(int cs, int ce) const {
    for (int x : trimmable)
        if (x >= cs && x <= ce)
            return true;
    return false;
}

// A chain all of RunData: the part before it is settled and written, then
// the chain, and a new part starts after it. Its first run may give up its
// first pixel.
void row_encoder::sure_chain(int cs, int ce) {
    int w = cs >> 6;
    std::uint64_t run_ends = ~equal[static_cast<std::size_t>(w)] & from_bit(cs);
    while (!run_ends)
        run_ends = ~equal[static_cast<std::size_t>(++w)];
    const int x = settle(cs, 64 * w + __builtin_ctzll(run_ends) + 1 - cs);
    put_runs(x, ce + 1);
    restart(ce + 1);
}

// The touching runs k0..k1, all RunData, the first of which may give up its
// first pixel and the last its last one (runs of 257 or 258): the search
// goes on from the end and from the pixel before it.
void row_encoder::take_group(int k0, int k1) {
    const int* s = start.data();
    const int* e = end.data();
    const int head = e[k0] - s[k0], tail = e[k1] - s[k1];
    int middle = 0;
    for (int k = k0 + 1; k < k1; ++k)
        middle += run_data_cost(e[k] - s[k]);
    auto inner = [&](int a, int b) {
        return k0 == k1 ? run_data_cost(head - a - b)
                        : run_data_cost(head - a) + middle + run_data_cost(tail - b);
    };
    replay();
    const arrival whole = reach(s[k0], true);
    const arrival trimmed = may_trim(head) ? reach(s[k0] + 1, false) : arrival{no_cost, -1};
    // No ByteData crosses the group: only its own leave points stay queued,
    // and the part after it starts at two of them.
    even.clear();
    odd.clear();
    general = true;
    for (int b = 1; b >= 0; --b) {
        const int c0 = whole.cost + inner(0, b);
        const int c1 = trimmed.cost + inner(1, b);
        if (c1 < c0)
            leave(e[k1] - b, c1, trimmed.point, s[k0] + 1, k0, k1);
        else
            leave(e[k1] - b, c0, whole.point, s[k0], k0, k1);
    }
}

// A chain that needs the search. Runs of 3 and 4 far from longer runs (see
// list_runs) are left to ByteData without being looked at one by one: the
// chain is cut into the pieces that may hold RunData, each listed on its own.
void row_encoder::searched_chain(int cs, int ce) {
    int piece = cs; // where the piece being gathered starts
    // From one run of 3 to the next: each lies between the last longer run
    // before it (or the chain's start) and the next one after it (or the
    // chain's end), with the other runs of 3 and 4 there.
    for (int t1 = next_three(cs, ce + 1); t1 <= ce;) {
        int before = -1; // the last longer run before t1 in the chain
        for (int w = t1 >> 6, v = 0; w >= cs >> 6 && before < 0; --w, ++v) {
            std::uint64_t longer = first5[static_cast<std::size_t>(w)];
            if (v == 0)
                longer &= to_bit(t1);
            if (64 * w < cs)
                longer &= from_bit(cs);
            if (longer)
                before = 64 * w + 63 - __builtin_clzll(longer);
        }
        int after = cs; // where the runs of 3 and 4 start
        if (before >= 0) {
            int u = before >> 6;
            std::uint64_t ends = ~equal[static_cast<std::size_t>(u)] & from_bit(before);
            while (!ends)
                ends = ~equal[static_cast<std::size_t>(++u)];
            after = 64 * u + __builtin_ctzll(ends) + 1;
        }
        int island = ce + 1; // the next longer run, or the chain's end
        for (int w = t1 >> 6; w <= ce >> 6; ++w) {
            std::uint64_t longer = first5[static_cast<std::size_t>(w)] & (w == t1 >> 6 ? from_bit(t1) : ~std::uint64_t{0});
            if (longer) {
                island = std::min(ce + 1, 64 * w + __builtin_ctzll(longer));
                break;
            }
        }
        const bool held = before >= 0 || cs == 0;
        const bool held_after = island <= ce || ce == n - 1;
        // Runs of 3 and 4 in [after, island): kept within reach of what holds
        // them.
        const int t2 = next_three(t1 + 3, island);
        const int t3 = t2 < island ? next_three(t2 + 3, island) : island;
        const int t4 = t3 < island ? next_three(t3 + 3, island) : island;
        if (!(held && held_after && t4 >= island)) {
            const int keep_left = held ? t2 : after;
            int keep_right = island;
            if (held_after) {
                const int q1 = previous_three(island, after);
                const int q2 = previous_three(q1, after);
                keep_right = q2 >= after ? q2 + 3 : after;
            }
            if (keep_left > piece)
                walk_runs(piece, keep_left - 1);
            piece = std::max(keep_left, std::max(keep_right, after));
        }
        t1 = island <= ce ? next_three(island, ce + 1) : ce + 1;
    }
    if (ce + 1 > piece)
        walk_runs(piece, ce);
}

std::uint64_t row_encoder::three_starts(int w) const {
    return first[static_cast<std::size_t>(w)] & ~first4[static_cast<std::size_t>(w)];
}

// The first pixel of the first run of 3 that starts in [from, to), or to.
int row_encoder::next_three(int from, int to) const {
    int w = from >> 6;
    std::uint64_t v = three_starts(w) & from_bit(from);
    while (!v) {
        if (64 * ++w >= to)
            return to;
        v = three_starts(w);
    }
    return std::min(to, 64 * w + __builtin_ctzll(v));
}

// The first pixel of the last run of 3 that starts in [from, to), or from - 1.
int row_encoder::previous_three(int to, int from) const {
    if (to <= from)
        return from - 1;
    int w = (to - 1) >> 6;
    std::uint64_t v = three_starts(w) & to_bit(to - 1);
    while (!v) {
        if (64 * w <= from)
            return from - 1;
        v = three_starts(--w);
    }
    return std::max(from - 1, 64 * w + 63 - __builtin_clzll(v));
}

// A piece of a chain, as searched_chain cuts it. Its runs of 3 split it
// into stretches of touching runs of 4 or more, each sure or searched as a
// whole, found in the bitmaps; a piece that may hold a run of 257 or 258 is
// listed run by run instead.
void row_encoder::walk_runs(int cs, int ce) {
    if (ce + 1 - cs > short_limit && holds_trimmable(cs, ce))
        return list_runs(cs, ce);
    for (int x = cs; x <= ce;) {
        const int three = next_three(x, ce + 1);
        if (three > x)
            stretch(x, three - 1);
        if (three > ce)
            break;
        take_run(three, three + 3);
        x = three + 3;
    }
}

// Touching runs of 4 or more, [a, b], none of 257 or 258 pixels.
void row_encoder::stretch(int a, int b) {
    int count = 0;
    bool nine = false;
    for (int w = a >> 6; w <= b >> 6; ++w) {
        std::uint64_t mask = ~std::uint64_t{0};
        if (64 * w < a)
            mask &= from_bit(a);
        if (b - 64 * w < 63)
            mask &= to_bit(b);
        count += bit_count(first[static_cast<std::size_t>(w)] & mask);
        nine = nine || (first9[static_cast<std::size_t>(w)] & mask);
    }
    if (nine || a == 0 || b == n - 1 || b + 1 - a - firm_run * count >= firm_surplus)
        return sure_chain(a, b);
    for (int w = a >> 6, x = a; 64 * w <= b; ++w) {
        std::uint64_t ends = ~equal[static_cast<std::size_t>(w)];
        if (64 * w < a)
            ends &= from_bit(a);
        if (b - 64 * w < 63)
            ends &= to_bit(b);
        for (; ends; ends &= ends - 1) {
            const int next = 64 * w + __builtin_ctzll(ends) + 1;
            take_run(x, next);
            x = next;
        }
    }
}

// A piece of a chain that needs the search: its runs are listed and sorted
// into those left to ByteData, candidates, sure stretches and runs of 257 or
// 258, then taken in order.
void row_encoder::list_runs(int cs, int ce) {
    const int k0 = runs;
    int starts = runs, ends = runs; // a run may start and end in different words
    for (int w = cs >> 6; 64 * w <= ce; ++w) {
        std::uint64_t f = first[w], l = last[w];
        if (64 * w < cs) {
            f &= from_bit(cs);
            l &= from_bit(cs);
        }
        if (ce - 64 * w < 63) {
            f &= to_bit(ce);
            l &= to_bit(ce);
        }
        for (; f; f &= f - 1)
            start[static_cast<std::size_t>(starts++)] = 64 * w + __builtin_ctzll(f);
        for (; l; l &= l - 1)
            end[static_cast<std::size_t>(ends++)] = 64 * w + __builtin_ctzll(l) + 1;
    }
    runs = ends;
    const int k1 = runs - 1;
    const int* s = start.data();
    const int* e = end.data();
    unsigned char* what = kind.data();
    auto length = [&](int j) { return e[j] - s[j]; };

    // Sure stretches of touching runs of 4 or more.
    for (int j = k0; j <= k1;) {
        if (may_trim(length(j))) {
            what[j++] = kind_trimmable;
            continue;
        }
        if (length(j) < firm_run) {
            what[j++] = kind_candidate;
            continue;
        }
        int m = j, most = length(j);
        bool all5 = length(j) >= 5;
        for (; m < k1 && length(m + 1) >= firm_run && !may_trim(length(m + 1)); ++m) {
            most = std::max(most, length(m + 1));
            all5 = all5 && length(m + 1) >= 5;
        }
        // A run of 257 or 258 beside them is RunData, though perhaps a pixel
        // short: enough for runs of 5 or more beside it, not for runs of 4.
        const bool beside_trimmable = (j > k0 && may_trim(length(j - 1))) || (m < k1 && may_trim(length(m + 1)));
        const int surplus = e[m] - s[j] - firm_run * (m - j + 1);
        const bool sure = surplus >= firm_surplus || most >= sure_run || s[j] == 0 || e[m] == n ||
                          (all5 && beside_trimmable);
        for (; j <= m; ++j)
            what[j] = sure ? kind_sure : kind_candidate;
    }

    // Runs of 3 and 4 that are not sure may be RunData only as part of a
    // group that holds a longer run or touches an end of the row; and such
    // a group reaches past at most one run of 3 into them (leaving runs at
    // its far end that hold two runs of 3 to the ByteData beyond saves 2
    // bytes and keeps its parity: as much as a long form costs), unless it
    // spans them all, which three runs of 3 or fewer allow (four in the
    // middle left to ByteData save 4 bytes and keep the parity: as much as a
    // head and a long form cost).
    for (int j = k0; j <= k1;) {
        if (what[j] != kind_candidate || length(j) >= 5) {
            ++j;
            continue;
        }
        int m = j, threes = length(j) == 3;
        for (; m < k1 && what[m + 1] == kind_candidate && length(m + 1) < 5; ++m)
            threes += length(m + 1) == 3;
        const bool from_left = j > k0 || s[j] == 0;
        const bool from_right = m < k1 || e[m] == n;
        if (!(from_left && from_right && threes <= 3)) {
            int reach_left = j - 1, reach_right = m + 1;
            for (int i = j, seen = 0; from_left && i <= m && (seen += length(i) == 3) < 2; ++i)
                reach_left = i;
            for (int i = m, seen = 0; from_right && i >= j && (seen += length(i) == 3) < 2; --i)
                reach_right = i;
            for (int i = reach_left + 1; i < reach_right; ++i)
                what[i] = kind_byte_data;
        }
        j = m + 1;
    }

    for (int j = k0; j <= k1;) {
        switch (what[j]) {
        case kind_byte_data:
            ++j;
            break;
        case kind_candidate:
            take_run(s[j], e[j]);
            ++j;
            break;
        case kind_trimmable:
            take_group(j, j);
            ++j;
            break;
        default: {
            int m = j;
            while (m < k1 && what[m + 1] == kind_sure)
                ++m;
            sure_chain(s[j], e[m] - 1);
            j = m + 1;
        }
        }
    }
}

std::size_t row_encoder::encode(const rle_pixel* p, int count, unsigned char* o) {
    pixels = p;
    n = count;
    out = o;
    reserve();
    find_bits();
    runs = 0;
    const std::size_t half = queue_point.size() / 2;
    even = {queue_point.data(), queue_value.data(), queue_at.data()};
    odd = {queue_point.data() + half, queue_value.data() + half, queue_at.data() + half};
    restart(0);

    // The chains worth a look, in order: the one at the row's start, every
    // one with a run of 5 or more, and the one at the row's end.
    int done = 0; // chains ending before this pixel are dealt with
    if (first[0] & 1) {
        const int ce = chain_end_after(0);
        chain(0, ce);
        done = ce + 1;
    }
    const std::uint64_t* firm = first5.data();
    for (int w = done >> 6; w < words; ++w) {
        std::uint64_t v = firm[w];
        if (64 * w < done)
            v &= from_bit(done);
        while (v) {
            const int x = 64 * w + __builtin_ctzll(v);
            int ce;
            if (const int e = lonely_run_end(x)) {
                // A run with no long-enough run beside it, as most are.
                take_lonely_run(x, e);
                ce = e - 1;
            } else {
                ce = chain_end_after(x);
                chain(chain_start_before(x), ce);
            }
            done = ce + 1;
            if (done >> 6 != w)
                break;
            v &= from_bit(done);
        }
        if (done >> 6 > w)
            w = (done >> 6) - 1;
    }
    if (done < n && (last[(n - 1) >> 6] >> ((n - 1) & 63) & 1))
        chain(chain_start_before(n - 1), n - 1);

    settle(n, 0);
    return static_cast<std::size_t>(out - o);
}

row_encoder& the_encoder() {
    static row_encoder e;
    return e;
}

} // namespace

std::size_t rle_encode_bound(int n) {
    // No optimal encoding is longer than one ByteData of the whole row.
    return n > 0 ? static_cast<std::size_t>(byte_data_cost(n)) : 0;
}

std::size_t rle_encode_channel(const rle_pixel* pixels, int n, unsigned char* out) {
    if (n <= 0)
        return 0;
    return the_encoder().encode(pixels, n, out);
}
