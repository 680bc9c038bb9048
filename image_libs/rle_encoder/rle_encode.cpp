// The fewest-bytes encoding of one channel of one row.
//
// THE COST MODEL. A row is n pixels, 0 to n - 1 (1 <= n <= 65536). An
// encoding splits it into segments, each one instruction: ByteData of any L
// pixels, or RunData of L equal pixels. They cost
//     B(L) = L + 2 + (L mod 2) + 2 [L > 256]        R(L) = 4 + 2 [L > 256]
// bytes ([P] is 1 when P holds, else 0). B(0) = 0 stands for "no segment".
// An encoding is optimal when no encoding of the row costs fewer bytes.
//
// TERMS.
//   run        a maximal stretch [s, e) of equal pixels; its length is e - s.
//              The runs of a row follow one another and cover it.
//   touch      run [s, e) touches the run that starts at e.
//   candidate  a run of 3 pixels or more.
//   chain      a maximal sequence of candidates, each touching the next.
//   firm run   a run of 4 pixels or more, other than 257 and 258.
//   stretch    a maximal sequence of firm runs of one chain, each touching
//              the next. Runs of 3, 257 and 258 separate the stretches of
//              a chain.
//   sure       a stretch of k runs and T pixels that holds a run of 9 or
//              more, starts at pixel 0 or ends at pixel n, or has
//              T >= 4k + 5.
//   short run  a run of 3 or 4 pixels. A short sequence is a maximal
//              sequence of touching short runs of one chain; a side of it
//              is held when a run of 5 or more, or the row's end, lies
//              there, and free when a run of 1 or 2 does.
//   taken      in an encoding of normal form (Lemma 1), a run that RunData
//              covers, wholly or, for 257 and 258, all but one pixel at an
//              end (the trimmed forms); any other run is left: all of its
//              pixels are ByteData.
//   group      a maximal sequence of taken runs, each touching the next,
//              whose RunData cover the pixels where they touch.
//   window     the pixels between two consecutive sure stretches, or
//              between one and an end of the row, or the whole row.
//   node       a RunData the search below may choose in a window: a
//              candidate's whole extent, or one of its trimmed forms.
//
// LEMMA 0 (arithmetic).
//   (a) B(a) + B(c) >= B(a + c) for a, c >= 1.
//   (b) B(m) - B(m - k) >= k - 1 when 1 <= k < m, and >= k when k is also
//       even; B(m) >= k + 2 when k = m.
//   (c) Let a ByteData hold a + T + c pixels (a, c >= 0), T of them the
//       whole of k touching runs in its middle. Writing those runs as
//       RunData, with the a and c pixels around them as ByteData (none when
//       0), changes the cost by  D = (sum of their R) - T + E,  where
//           a, c > 0:     -[T odd] <= E <= 5 + [T even]
//           one of them:  -2 - [T odd] <= E <= [T odd]
//           neither:      E = T - B(T) < 0.
// Proof. (a) B(a) + B(c) - B(a + c) = 2 + (a mod 2) + (c mod 2) - ((a + c)
// mod 2) + 2([a > 256] + [c > 256] - [a + c > 256]): the parity part is at
// least 0, the long-form part at least -2. (b) For k < m the difference is
// k + (m mod 2) - ((m - k) mod 2) + 2([m > 256] - [m - k > 256]); the parity
// part is at least -1, and 0 when k is even, for then m and m - k have the
// same parity (an even number of pixels never changes the filler); the
// long-form part is at least 0. For k = m, B(m) >= m + 2. (c) E = B(a) +
// B(c) - B(a + T + c) + T. With a, c > 0, E = 2 + P + 2Q, where P = (a mod 2)
// + (c mod 2) - ((a + T + c) mod 2) lies in {0, 2} when T is even and in
// {-1, 1} when T is odd, and Q = [a > 256] + [c > 256] - [a + T + c > 256]
// lies in {-1, 0, 1}. With only c > 0, E = (c mod 2) - ((T + c) mod 2) +
// 2([c > 256] - [T + c > 256]): the first part is 0 when T is even and -1
// or 1 when it is odd, the second -2 or 0.
//
// LEMMA 1 (normal form). Some optimal encoding has (a) no two ByteData next
// to each other, (b) no RunData of fewer than 3 pixels, (c) every RunData
// covering all of its run, except that the RunData of a run of 257 pixels
// may leave out one end pixel, and that of a run of 258 one pixel at each
// end (covering 256 either way).
// Proof. Start from an optimal encoding and apply the steps below while one
// applies; none raises the cost, so the encoding stays optimal. Each step
// lowers (number of segments, number of RunData under 3 pixels, number of
// ByteData pixels in runs that also hold RunData) in the order of words, so
// the steps end. (1) Two ByteData side by side become one: Lemma 0a, one
// segment fewer. (2) Two RunData side by side lie in one run (their pixels
// are equal) and become one: R(a) + R(c) >= 8 > 6 >= R(a + c). (3) A RunData
// of 1 or 2 pixels becomes ByteData: R = 4 = B(1) = B(2). (4) A RunData of L
// pixels that misses k >= 1 pixels of its run on one side takes them from
// the segment there, a ByteData of m >= k pixels (a RunData would be step
// 2): the RunData grows by R(L + k) - R(L) <= 2, and by 0 unless L <= 256 <
// L + k; the ByteData shrinks by B(m) - B(m - k) >= k - 1, and by >= k when
// k is even (Lemma 0b). The step is taken when the growth is at most the
// shrink: always unless L = 256 and k = 1. So when no step applies, a
// RunData covers its whole run, or 256 of its pixels with exactly one
// missing at each side that misses any: a run of 257 or 258.
//
// In such an encoding the segments between two taken runs (or a taken run
// and an end of the row) are one ByteData, or none when they touch; the
// encoding is fixed by which runs are taken and in what form. Runs of 1 or
// 2 pixels are left (1b); from here on every encoding is of normal form.
//
// LEMMA 2 (long runs). A left run of 9 pixels or more can be taken without
// raising the cost. Proof: it lies in one ByteData; Lemma 0c with k = 1 and
// T = L: D <= R(L) - L + 5 + [L even] <= 0 for L = 9, 10, ..., 256, and
// D <= 6 - L + 6 < 0 above 256.
//
// LEMMA 3 (next to RunData). A left run of 4 to 256 pixels can be taken
// without raising the cost when the pixel just before it is covered by a
// RunData or is outside the row (or the same for the pixel just after it).
// Proof: its ByteData starts (ends) with it, so Lemma 0c applies with one
// side or none: D <= 4 - L + [L odd], at most 0 for L = 4 and for L >= 5.
//
// LEMMA 4 (sure stretches). The runs of a sure stretch can all be taken
// without raising the cost. Proof: first its runs of 9 or more (Lemma 2).
// If none of its runs is taken yet: when it ends at an end of the row, take
// the run there (Lemma 3); else its k runs are of 4 to 8 pixels, cost 4 as
// RunData, and lie together in one ByteData, and taking them all changes
// the cost by D <= 4k - T + 5 + [T even] <= 0 (Lemma 0c), since T >= 4k + 5
// and T = 4k + 5 is odd. Then a left run of the stretch that touches a taken
// one, which covers it wholly (a firm run, Lemma 1c), is taken (Lemma 3),
// until all are.
//
// LEMMA 5 (short sequences). Some optimal encoding leaves every run of a
// short sequence S except, when the side before S is held, the runs before
// its second run of 3; when the side after is held, the runs after its last
// run of 3 but one; and all of them when both sides are held and S holds at
// most three runs of 3. In particular it leaves every run of a chain of
// short runs that touches neither end of the row.
// Proof. In a normal optimal encoding, take a group that meets S; its runs
// in S are consecutive, k of them, T pixels (T <= 4k, and T = 4k only when
// all are runs of 4). Call them P. The pixel just before P lies in a left
// run, hence ByteData, unless P starts S, the side before is held, and the
// group goes on through it (or P starts the row); likewise after P. Then:
//  (i) ByteData on both sides: putting P into one ByteData with them
//      changes the cost by -D = T - 4k - E <= T - 4k + [T odd] <= 0.
//  (ii) ByteData after P only, P holding two runs of 3 or more: the runs of
//      P from its last run of 3 but one on, k' runs of T' = 4k' - 2 pixels
//      (even), go to the ByteData after: -D <= T' - 4k' + 2 = 0.
//  (iii) ByteData before P only: the same, mirrored.
//  (iv) Neither, S holding four runs of 3 or more: its runs from its first
//      run of 3 up to its fifth (or its end), T' = 4k' - 4 pixels (even),
//      become one ByteData between RunData: -D = B(T') - 4k' = -2 + 2[T' >
//      256] <= 0. What follows them is then case (iii).
// Each step leaves runs that were taken, so the steps end; when none
// applies, every group keeps within the runs the lemma allows.
//
// LEMMA 6 (the search space). Some optimal encoding takes every run of
// every sure stretch whole and leaves every run that Lemma 5 leaves. Proof:
// from an optimal encoding, apply Lemma 5; then take the runs of 9 or more
// (Lemma 2) and those of each sure stretch (Lemma 4). These steps
// only take runs, and none that Lemma 5 leaves: a sure stretch holds a run
// of 5 or more or ends at an end of the row (its runs of 4 alone give T =
// 4k), so its runs of 4 in a short sequence lie between a held side and the
// sequence's first run of 3 (or after its last).
//
// So the RunData of a sure stretch begin and end segments, and the windows
// between them are encoded independently: in each, the candidates outside
// sure stretches that Lemma 5 does not leave give the nodes, and the
// cheapest encoding of the window that is RunData on chosen nodes and
// ByteData between is what Lemma 6 promises.
//
// LEMMA 7 (the shortest path). Let F(v) be the cost of the cheapest encoding
// of the window up to the end of node v with v its last RunData, and let the
// window's start be a node of cost 0 ending there. Then F(v) = R(v) + the
// least F(u) + G(d) over the nodes u ending at or before v's start x, with d
// = x - end(u), G(0) = 0 and G(d) = B(d): the last segment before v is one
// ByteData or none (Lemma 1a), after the last node. The window's end is
// reached the same way. Take u in each parity class c at p, the greatest
// position of parity c at or below end(u), with g = F(u) - p. For x of
// parity c and d >= 1,
//     F(u) + B(d) = g + x + 2 + 2 [d > 256],
// since B(d) = d + 2 + 2 [d > 256] when d is even (p = end(u)) and d + 3 +
// 2 [d > 256] when d is odd (p = end(u) - 1). Every cost is even, so all g
// of a class have the parity of c, and two that differ differ by 2 or more:
// the u of least g pays no more than one of greater g, even when its own
// ByteData is long and the other's short; of equal g, the latest end is
// long last. So each class needs one source, the least g and of those the
// latest end, kept by a max over one key per class (instructions.h). For d
// = 0, u ends at x (p = x), and the same sum gives F(u) + 2, the header of
// a ByteData that is not there: when u wins, F(u) is its cost. When another
// source wins, its sum is below F(u) + 2 (on a tie u, the latest end,
// would win), so at most F(u), both sums being even: it is no dearer,
// unless its ByteData is long and its cost its sum + 2. In that case alone
// the search compares it with the cheapest node that ends at x, kept
// aside.
//
// The front end finds runs and chains in bitmaps of the row, 64 pixels to a
// word, so that runs of 1 and 2, the chains and short runs Lemma 5 leaves,
// and the runs of sure stretches cost little or no work one by one.
//
// Rows rich in runs of 5 to 8 pixels, where most candidates reach the
// search here, go to the search by words instead (rle_encode_words.cpp),
// whose own steps rest on Lemmas 0, 1, 3, 5 and 7; rich_in_middle_runs()
// chooses, and either way the encoding is one of the fewest bytes.

#include "instructions.h"
#include "rows.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A firm run: 4 pixels or more, other than 257 and 258, whose RunData is
// never trimmed (Lemma 1c).
bool firm(int length) {
    return length >= 4 && length != short_limit + 1 && length != short_limit + 2;
}

word from_bit(int x) {
    return ~word{0} << (x & 63);
}
word to_bit(int x) {
    return ~word{0} >> (63 - (x & 63));
}
// The bits of word w that stand for pixels a to b.
word within(int w, int a, int b) {
    word mask = ~word{0};
    if (a > 64 * w)
        mask &= from_bit(a);
    if (b < 64 * w + 63)
        mask &= to_bit(b);
    return mask;
}

// The last clear bit of `bits` before pixel x, or -1.
int previous_bit_clear(const std::vector<word>& bits, int x) {
    if (x <= 0)
        return -1;
    int w = (x - 1) >> 6;
    word v = ~bits[static_cast<std::size_t>(w)] & to_bit(x - 1);
    while (!v) {
        if (w == 0)
            return -1;
        v = ~bits[static_cast<std::size_t>(--w)];
    }
    return 64 * w + 63 - __builtin_clzll(v);
}

// The first set bit of `bits` in [from, to), or to.
RLE_INLINE int next_bit(const std::vector<word>& bits, int from, int to) {
    if (from >= to)
        return to;
    int w = from >> 6;
    word v = bits[static_cast<std::size_t>(w)] & from_bit(from);
    while (!v) {
        if (64 * ++w >= to)
            return to;
        v = bits[static_cast<std::size_t>(w)];
    }
    const int x = 64 * w + __builtin_ctzll(v);
    return x < to ? x : to;
}

// The last set bit of `bits` in [from, to), or from - 1.
int previous_bit(const std::vector<word>& bits, int to, int from) {
    if (to <= from)
        return from - 1;
    int w = (to - 1) >> 6;
    word v = bits[static_cast<std::size_t>(w)] & to_bit(to - 1);
    while (!v) {
        if (64 * w <= from)
            return from - 1;
        v = bits[static_cast<std::size_t>(--w)];
    }
    const int x = 64 * w + 63 - __builtin_clzll(v);
    return x >= from ? x : from - 1;
}

// Scratch for one row, kept from call to call so that encoding a row of a
// size seen before allocates nothing.
class row_encoder {
  public:
    row_encoder();
    ~row_encoder();
    row_encoder(const row_encoder&) = delete;
    row_encoder& operator=(const row_encoder&) = delete;
    bool made() const { return words != nullptr; }
    std::size_t encode(const rle_pixel* p, int n, unsigned char* out);
    simd_level level = simd_machine_level(); // the vector instructions it may use
    rle_search search = rle_search::by_row;

  private:
    // Bit x of word x / 64 of each bitmap: pixel x equals pixel x + 1
    // (equal); it is the first (first) or last (last) pixel of a candidate,
    // the first of a run of exactly 3 (three), of 5 or more (five), of 9 or
    // more (nine). Zero words follow: one, and of `equal` what the search
    // by words reads.
    std::vector<word> equal, first, last, three, five, nine;
    // The first pixels of the runs of 257 and 258, in order, and the first
    // of them not yet passed.
    std::vector<int> trimmable;
    int trim_count = 0, trim_next = 0;

    // A node of the current window: RunData [start, end), reached for
    // `cost` bytes from the window's start after node `from` (-1: the start).
    struct node {
        int start, end, from, cost;
    };
    struct arrival {
        int cost, from;
    };
    std::vector<node> nodes;
    std::vector<int> path;
    sources<20> window_sources; // its start and its nodes, tagged with their number + 1 (Lemma 7)
    int node_count = 0;
    int window_start = 0;
    int touch_end = 0, touch_cost = 0, touch_id = -1; // the cheapest node ending furthest along (Lemma 7)

    const rle_pixel* pixels = nullptr;
    int n = 0;
    unsigned char* out = nullptr;
    void* words; // the search by words and its scratch

    void reserve();
    bool find_bits(); // true when a run of 5 or more starts in the row
    bool rich_in_middle_runs() const;
    int chain_start_before(int x) const;
    int chain_end_after(int x) const;
    int run_end(int s) const;
    template <class Each> void each_run(int a, int b, Each each) const;

    int look_at(int x);
    void chain(int cs, int ce);
    void piece(int a, int b, int t);
    void stretches(int a, int b, int t);
    void stretch(int a, int b, int runs, bool long_run);
    void candidate(int s, int e);

    void open_window(int x);
    arrival arrive(int x);
    void add(int s, int e, arrival a, int run_cost);
    void settle(int x);
};

void row_encoder::reserve() {
    const auto size = static_cast<std::size_t>(n);
    const std::size_t word_count = size / 64 + 3; // and the words the search by words reads past the row
    // `equal` and `nodes` grow last: should memory run out part way, they
    // still say what the others can hold, and the next row grows them again.
    if (equal.size() < word_count)
        for (auto* v : {&first, &last, &three, &five, &nine, &equal})
            v->resize(word_count);
    // Candidates have 3 pixels or more, and a run of 257 or 258 has up to
    // three nodes; and the window's start.
    const std::size_t most = size / 3 + 2 * (size / 257) + 2;
    if (nodes.size() >= most)
        return;
    trimmable.resize(size / 257 + 1);
    path.resize(most);
    nodes.resize(most);
}

// Out of line, so that the call to the search by words leaves its code as it was.
RLE_NOINLINE bool row_encoder::find_bits() {
    const int words = (n + 63) / 64;
    const run_summary runs =
        run_masks(level, equal.data(), words, {first.data(), last.data(), three.data(), five.data(), nine.data()});
    first[words] = last[words] = three[words] = five[words] = nine[words] = 0;
    // The runs of 257 and 258: each holds 256 equal neighbours, so three
    // whole words of them, which few rows have.
    trim_count = trim_next = 0;
    for (int w = 0, ones = 0; runs.full && w < words; ++w) {
        ones = equal[w] == ~word{0} ? ones + 1 : 0;
        if (ones != 3)
            continue;
        const int s = previous_bit_clear(equal, 64 * (w - 2)) + 1;
        const int e = run_end(s);
        if (e - s == short_limit + 1 || e - s == short_limit + 2)
            trimmable[static_cast<std::size_t>(trim_count++)] = s;
    }
    return runs.five;
}

// The first pixel of the chain that holds pixel x, a pixel of a candidate:
// the first pixel of a candidate that does not follow the last of another.
int row_encoder::chain_start_before(int x) const {
    for (int w = x >> 6;; --w) {
        const word after_last = (last[w] << 1) | (w > 0 ? last[w - 1] >> 63 : 0);
        word v = first[w] & ~after_last;
        if (w == x >> 6)
            v &= to_bit(x);
        if (v)
            return 64 * w + 63 - __builtin_clzll(v);
    }
}

// The end of the chain that holds pixel x, a pixel of a candidate: after
// the last pixel of a candidate that no other follows.
int row_encoder::chain_end_after(int x) const {
    for (int w = x >> 6;; ++w) {
        word v = last[w] & ~((first[w] >> 1) | (first[w + 1] << 63));
        if (w == x >> 6)
            v &= from_bit(x);
        if (v)
            return 64 * w + __builtin_ctzll(v) + 1;
    }
}

// The end of the run that starts at s.
RLE_INLINE int row_encoder::run_end(int s) const {
    int w = s >> 6;
    word ends = ~equal[w] & from_bit(s);
    while (!ends)
        ends = ~equal[++w];
    return 64 * w + __builtin_ctzll(ends) + 1;
}

// Calls each(s, e) for each run [s, e) of [a, b), which starts and ends
// with runs.
template <class Each> RLE_INLINE void row_encoder::each_run(int a, int b, Each each) const {
    int s = a;
    for (int w = a >> 6; 64 * w < b; ++w)
        for (word ends = ~equal[static_cast<std::size_t>(w)] & within(w, a, b - 1); ends; ends &= ends - 1) {
            const int e = 64 * w + __builtin_ctzll(ends) + 1; // ends: last pixels of runs
            each(s, e);
            s = e;
        }
}

// The chain that holds the candidate starting at x; returns its end.
int row_encoder::look_at(int x) {
    const int e = run_end(x);
    const bool after_candidate = x > 0 && (last[(x - 1) >> 6] >> ((x - 1) & 63) & 1);
    if (!after_candidate && !(first[e >> 6] >> (e & 63) & 1)) { // a chain of one run, as most are
        const int length = e - x;
        if (firm(length))
            stretch(x, e, 1, length >= 9);
        else
            candidate(x, e);
        return e;
    }
    const int ce = chain_end_after(x);
    chain(chain_start_before(x), ce);
    return ce;
}

// A chain [cs, ce) that holds a run of 5 or more or touches an end of the
// row. Between its runs of 5 or more (and its ends) lie touching runs of 3
// and 4, held on a side by a run of 5 or more or the row's end; of those,
// the runs beyond the reach of Lemma 5 are left, which cuts the chain into
// pieces. Only runs of 3 and 4 that hold two runs of 3 or more can have such
// runs, so they are found from their runs of 3.
void row_encoder::chain(int cs, int ce) {
    int from = cs; // the piece being gathered starts here
    int t = next_bit(three, cs, ce);
    const int first_three = t;
    while (t < ce) {
        const int t2 = next_bit(three, t + 3, ce);
        if (t2 == ce)
            break;
        if (next_bit(five, t, t2) < t2) { // a run of 5 or more between them
            t = t2;
            continue;
        }
        // The runs of 3 and 4 around the runs of 3 at t and t2: [x, l).
        const int before = previous_bit(five, t, cs);
        const int x = before < cs ? cs : run_end(before);
        const int l = next_bit(five, t2, ce);
        const bool held_before = x > cs || cs == 0, held_after = l < ce || ce == n;
        // RunData may reach them from a held side up to their second run of
        // 3, or span them all when both sides are held and they hold three
        // runs of 3 or fewer.
        const int t3 = next_bit(three, t2 + 3, l);
        const int t4 = t3 < l ? next_bit(three, t3 + 3, l) : l;
        const int reach_before = !held_before ? x : held_after && t4 == l ? l : t2;
        int reach_after = l;
        if (held_after) {
            const int q = previous_bit(three, previous_bit(three, l, x), x);
            reach_after = q + 3; // q >= t: two runs of 3 at least
        }
        if (reach_before < reach_after) { // [reach_before, reach_after) is left
            piece(from, reach_before, from == cs ? first_three : next_bit(three, from, reach_before));
            from = reach_after;
        }
        t = next_bit(three, l, ce);
    }
    piece(from, ce, from == cs ? first_three : next_bit(three, from, ce));
}

// Touching runs [a, b) of a chain, the first of its runs of 3 at t (b when
// none): its runs of 257 and 258 are candidates and separate its stretches.
RLE_INLINE void row_encoder::piece(int a, int b, int t) {
    const int* trim = trimmable.data();
    int x = a;
    for (; trim_next < trim_count && trim[trim_next] < b; ++trim_next) {
        const int s = trim[trim_next];
        if (s < a)
            continue;
        const int e = run_end(s);
        stretches(x, s, t);
        candidate(s, e);
        x = e;
        t = next_bit(three, x, b);
    }
    stretches(x, b, t);
}

// Touching runs [a, b) with no run of 257 or 258, the first of its runs of
// 3 at t (b when none, and no further than b): its runs of 3 are candidates
// and separate its stretches.
RLE_INLINE void row_encoder::stretches(int a, int b, int t) {
    for (int x = a;;) {
        if (t > b)
            t = b;
        if (t > x)
            stretch(x, t, -1, next_bit(nine, x, t) < t);
        if (t == b)
            return;
        candidate(t, t + 3);
        x = t + 3;
        t = next_bit(three, x, b);
    }
}

// A stretch [a, b) of `runs` runs (-1: not counted yet), `long_run` when
// one has 9 pixels or more: RunData when it is sure (Lemma 6), which ends
// the window there; else its runs are candidates.
RLE_INLINE void row_encoder::stretch(int a, int b, int runs, bool long_run) {
    bool sure = long_run || a == 0 || b == n;
    if (!sure) {
        if (runs < 0) {
            runs = 0;
            for (int w = a >> 6; 64 * w < b; ++w)
                runs += std::popcount(first[w] & within(w, a, b - 1));
        }
        sure = b - a >= 4 * runs + 5;
    }
    if (sure) {
        settle(a);
        unsigned char* o = out;
        if (runs == 1)
            o = put_run_data(o, pixels[a], b - a);
        else
            each_run(a, b, [&](int s, int e) { o = put_run_data(o, pixels[s], e - s); });
        out = o;
        open_window(b);
    } else if (runs == 1) {
        candidate(a, b);
    } else {
        each_run(a, b, [this](int s, int e) { candidate(s, e); });
    }
}

// The nodes of candidate [s, e): the whole run, and for 257 and 258 the
// trimmed forms (Lemma 1c), added in order of their ends.
RLE_INLINE void row_encoder::candidate(int s, int e) {
    const int length = e - s;
    const arrival whole = arrive(s);
    if (length == short_limit + 1 || length == short_limit + 2) {
        const arrival inner = arrive(s + 1);
        if (length == short_limit + 1) {
            add(s, e - 1, whole, run_data_cost(short_limit));
            add(s + 1, e, inner, run_data_cost(short_limit));
        } else {
            add(s + 1, e - 1, inner, run_data_cost(short_limit));
        }
    }
    add(s, e, whole, run_data_cost(length));
}

RLE_INLINE void row_encoder::open_window(int x) {
    window_start = x;
    node_count = 0;
    window_sources = {};
    add_source(window_sources, x, 0, 0);
    touch_end = x, touch_cost = 0, touch_id = -1;
}

// The cheapest way to reach pixel x from the window's start with a segment
// boundary there (Lemma 7).
RLE_INLINE row_encoder::arrival row_encoder::arrive(int x) {
    i64 end, tag;
    const auto cost = static_cast<int>(from_sources(window_sources, x, end, tag));
    if (x - end > short_limit && touch_end == x && touch_cost < cost) [[unlikely]]
        return {touch_cost, touch_id};
    return {cost, static_cast<int>(tag) - 1};
}

// Node RunData [s, e), reached as `a` says.
RLE_INLINE void row_encoder::add(int s, int e, arrival a, int run_cost) {
    const int k = node_count++;
    const int cost = a.cost + run_cost;
    nodes[static_cast<std::size_t>(k)] = {s, e, a.from, cost};
    add_source(window_sources, e, cost, k + 1);
    if (e > touch_end || cost < touch_cost)
        touch_end = e, touch_cost = cost, touch_id = k;
}

// Ends the window at x, the start of a sure stretch or the end of the row:
// writes the cheapest path there.
void row_encoder::settle(int x) {
    if (node_count == 0) { // one ByteData, or nothing
        if (x > window_start)
            out = put_byte_data(out, pixels + window_start, x - window_start);
        return;
    }
    const arrival a = arrive(x);
    int steps = 0;
    for (int k = a.from; k >= 0; k = nodes[static_cast<std::size_t>(k)].from)
        path[static_cast<std::size_t>(steps++)] = k;
    int at = window_start;
    unsigned char* o = out;
    while (steps > 0) {
        const node& v = nodes[static_cast<std::size_t>(path[static_cast<std::size_t>(--steps)])];
        if (v.start > at)
            o = put_byte_data(o, pixels + at, v.start - at);
        o = put_run_data(o, pixels[v.start], v.end - v.start);
        at = v.end;
    }
    if (x > at)
        o = put_byte_data(o, pixels + at, x - at);
    out = o;
}

row_encoder::row_encoder() : words(RLE_NAME(rle_words_new, RLE_ENCODE_VARIANT)()) {}

row_encoder::~row_encoder() {
    RLE_NAME(rle_words_free, RLE_ENCODE_VARIANT)(words);
}

// Whether the row, by a sample of every eighth word (of 32 words spread
// along a wide row), has runs of 5 to 8 pixels (one in six words at least)
// among runs of 3 (one in four words at least, and a third or more of the
// runs of 3 and 4), with fewer than four runs of 3 and 4 a word, as
// dithered art and drawn graphics have. Each of those runs reaches the
// search here, a hundred instructions and more with its window, where the
// search by words costs little more for them than for any other pixels.
// Where runs of 3 are rare, the runs of 5 and more make sure stretches
// here, written with no search; where runs of 3 and 4 are crowded, or runs
// of 4 outnumber those of 3 (touching rings of rendered gradients), Lemma 5
// and the windows here take them cheaply, while the search by words weighs
// each; and on rows with few runs of 3 or more at all, a word of its masks
// costs more than a word of the bitmaps here. The sample counts
// the runs that start in its word, as if the word ended the row, which is
// enough to choose by.
RLE_NOINLINE bool row_encoder::rich_in_middle_runs() const {
    // Bit x of each: a run of 3, 5 to 8, or 3 or 4 pixels starts at x.
    struct starts {
        word threes, middle, short_runs;
    };
    auto starts_in = [this](int w) {
        const word e = equal[static_cast<std::size_t>(w)];
        const word after = e << 1 | (w > 0 ? equal[static_cast<std::size_t>(w) - 1] >> 63 : 0); // x - 1 equals x
        const word equal3 = e & e >> 1, equal5 = equal3 & equal3 >> 2,
                   equal9 = equal5 & equal5 >> 4; // x to x + 2, 4, 8
        return starts{equal3 & ~(e >> 2) & ~after, equal5 & ~equal9 & ~after, equal3 & ~equal5 & ~after};
    };
    auto count = [&](int step, int& threes, int& middle, int& short_runs) {
        int sampled = 0;
        for (int w = 0; 64 * w < n; w += step, ++sampled) {
            const starts s = starts_in(w);
            threes += std::popcount(s.threes);
            middle += std::popcount(s.middle);
            short_runs += std::popcount(s.short_runs);
        }
        return sampled;
    };
    // Most rows are told apart by a sample of every sixteenth word (of 16
    // words along a wide row), at half the cost, against bounds of half the
    // strength.
    const int words = (n + 63) / 64;
    int threes = 0, middle = 0, short_runs = 0;
    int sampled = count(std::max(16, words / 16), threes, middle, short_runs);
    if (12 * middle < sampled || 8 * threes < sampled || 6 * threes < short_runs || short_runs >= 8 * sampled)
        return false;
    threes = middle = short_runs = 0;
    sampled = count(std::max(8, words / 32), threes, middle, short_runs);
    return 6 * middle >= sampled && 4 * threes >= sampled && 3 * threes >= short_runs && short_runs < 4 * sampled;
}

std::size_t row_encoder::encode(const rle_pixel* p, int count, unsigned char* o) {
    pixels = p;
    n = count;
    out = o;
    reserve();
    equal_neighbours(level, pixels, n, equal.data());
    // The words past the row that the search by words reads: two, or three
    // when the row ends at a word's end.
    const auto words_in_row = static_cast<std::size_t>(n + 63) / 64;
    equal[words_in_row] = equal[words_in_row + 1] = equal[static_cast<std::size_t>(n) / 64 + 2] = 0;
    if (search == rle_search::words || (search == rle_search::by_row && rich_in_middle_runs()))
        return RLE_NAME(rle_words_encode, RLE_ENCODE_VARIANT)(words, level, p, n, equal.data(), o);
    const bool fives = find_bits();
    open_window(0);
    // The chains to look at, in order: those at the row's ends and those
    // with a run of 5 or more. The runs of any other are left (Lemma 5).
    int done = first[0] & 1 ? look_at(0) : 0; // the chains before this pixel are dealt with
    for (int x = fives ? next_bit(five, done, n) : n; x < n; x = next_bit(five, done, n))
        done = look_at(x);
    if (last[(n - 1) >> 6] >> ((n - 1) & 63) & 1) {
        const int x = previous_bit_clear(equal, n - 1) + 1; // the last run's first pixel
        if (x >= done)
            look_at(x);
    }
    settle(n);
    return static_cast<std::size_t>(out - o);
}

} // namespace

// The entry points of this copy of the encoder, for rle_encoder_api.cpp.
void* RLE_NAME(rle_rows_new, RLE_ENCODE_VARIANT)() {
    auto* rows = new (std::nothrow) row_encoder;
    if (rows && !rows->made()) {
        delete rows;
        return nullptr;
    }
    return rows;
}

void RLE_NAME(rle_rows_free, RLE_ENCODE_VARIANT)(void* rows) {
    delete static_cast<row_encoder*>(rows);
}

std::size_t RLE_NAME(rle_rows_encode, RLE_ENCODE_VARIANT)(void* rows, simd_level level, rle_search search,
                                                          const rle_pixel* pixels, int n, unsigned char* out) {
    try {
        auto* encoder = static_cast<row_encoder*>(rows);
        encoder->level = level;
        encoder->search = search;
        return encoder->encode(pixels, n, out);
    } catch (const std::bad_alloc&) {
        return 0; // the scratch could not grow to n pixels
    }
}
