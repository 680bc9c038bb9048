// The fewest-bytes encoding of one channel of one row.
//
// Segment costs: ByteData of L pixels takes L + 2 bytes, one more when L is
// odd, two more when L > 256; RunData takes 4 bytes, 6 when L > 256.
//
// Some optimal encoding has this shape, which keeps the search small:
//  - no two ByteData segments are adjacent (merging them never costs more);
//  - every RunData covers at least 3 pixels (RunData of 1 or 2 pixels costs
//    the same as ByteData of them), inside a maximal run of equal values of
//    length >= 3, and at most one RunData lies in each such run;
//  - a RunData in the maximal run [s, e) starts at s or s + 1 and ends at
//    e - 1 or e: handing two more pixels to the neighbouring ByteData keeps
//    its parity and costs two bytes, which is never less than what the
//    shorter RunData saves.
// So segment boundaries lie only at 0, n and s, s+1, e-1, e of the runs of
// length >= 3, and a shortest-path search over those few candidates, with
// sliding-window minima for the ByteData costs, finds the exact optimum in
// time linear in the row.

#include "rle.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int short_limit = 256; // longest count with a one-byte operand

enum : unsigned char { op_byte_data = 5, op_run_data = 6, long_form = 0x40 };

int byte_data_cost(int n) {
    return n + 2 + (n & 1) + (n > short_limit ? 2 : 0);
}

int run_data_cost(int n) { return n > short_limit ? 6 : 4; }

// End of the run of `v` that continues from `i`.
int run_end(const rle_pixel* p, int i, int n, rle_pixel v) {
#if defined(__SSE2__)
    const __m128i value = _mm_set1_epi8(static_cast<char>(v));
    auto equal = [&](int at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), value);
    };
    if (i + 16 <= n) {
        unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(equal(i))) & 0xffff;
        if (differ)
            return i + __builtin_ctz(differ);
        i += 16;
    }
    // A run longer than that is likely long (a flat area): 64 bytes at a time.
    while (i + 64 <= n) {
        __m128i all = _mm_and_si128(_mm_and_si128(equal(i), equal(i + 16)),
                                    _mm_and_si128(equal(i + 32), equal(i + 48)));
        if (_mm_movemask_epi8(all) != 0xffff)
            break;
        i += 64;
    }
    while (i + 16 <= n) {
        unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(equal(i))) & 0xffff;
        if (differ)
            return i + __builtin_ctz(differ);
        i += 16;
    }
#endif
    while (i < n && p[i] == v)
        ++i;
    return i;
}

#if defined(__SSE2__)
// Bit j set: a run of three equal pixels starts at at + j (j < 16).
unsigned triple_starts(const rle_pixel* p, int at) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 2));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
}
#endif

// A cost no real path reaches: what an empty deque or an absent older
// minimum offers, so that every offer can be computed without a branch.
constexpr int no_cost = INT_MAX / 4;

// The starts of ByteData segments among the candidates of one parity: a
// deque of those at most 256 pixels back, values (best - pos) increasing from
// the head, and the smallest value of all older ones. The head's value and
// the position past which it ages out are kept at hand.
struct literal_starts {
    int* index;
    int* value;
    int* at;
    int head = 0, tail = 0;
    int min_value = no_cost, min_index = -1, expires = INT_MAX;
    int old_value = no_cost, old_index = -1;

    void refresh_head() {
        if (head < tail) {
            min_value = value[head];
            min_index = index[head];
            expires = at[head] + short_limit;
        } else {
            min_value = no_cost;
            expires = INT_MAX;
        }
    }
    // Moves the candidates more than 256 pixels before x out of the window.
    void age(int x) {
        while (x > expires) {
            if (min_value < old_value) { // the first of equal values stays
                old_value = min_value;
                old_index = min_index;
            }
            ++head;
            refresh_head();
        }
    }
    void push(int k, int v, int x) {
        int t = tail;
        while (t > head && value[t - 1] >= v)
            --t;
        index[t] = k;
        value[t] = v;
        at[t] = x;
        tail = t + 1;
        if (t == head) {
            min_value = v;
            min_index = k;
            expires = x + short_limit;
        }
    }
};

// Scratch for one row, kept from call to call so that encoding a row of a
// size seen before allocates nothing. Candidate k is a segment boundary at
// pos[k]; best[k] is the fewest bytes for the pixels before it, reached by a
// last segment from candidate pred[k] (RunData when by_run[k]). run_of[k] is
// the run whose RunData may end at k, or -1; run_first[r] is the candidate
// at the start of run r (run r's start + 1 is the next candidate).
struct planner {
    std::vector<int> pos, best, pred, run_of, run_first, path;
    std::vector<int> window, window_value, window_pos; // two deques, one per parity
    std::vector<unsigned char> by_run;
    int count = 0;
    int runs = 0;

    void reserve(int n) {
        // Each run of three or more adds at most four candidates.
        auto most = static_cast<std::size_t>(n) / 3 * 4 + 6;
        if (pos.size() >= most)
            return;
        for (auto* v : {&pos, &best, &pred, &run_of, &run_first, &path})
            v->resize(most);
        for (auto* v : {&window, &window_value, &window_pos})
            v->resize(2 * most);
        by_run.resize(most);
    }

    void add_run(int start, int end) {
        int* p = pos.data();
        int* r = run_of.data();
        int k = count;
        if (p[k - 1] != start) { // else the previous run ends where this one starts
            p[k] = start;
            r[k++] = -1;
        }
        run_first[runs] = k - 1;
        p[k] = start + 1;
        r[k++] = -1;
        p[k] = end - 1;
        r[k++] = runs;
        p[k] = end;
        r[k++] = runs;
        count = k;
        ++runs;
    }

    // The candidates: 0, then s, s+1, e-1, e of every maximal run [s, e) of
    // three or more equal pixels, then n.
    void collect(const rle_pixel* p, int n) {
        reserve(n);
        pos[0] = 0;
        run_of[0] = -1;
        count = 1;
        runs = 0;
        int i = 0;
#if defined(__SSE2__)
        while (i + 34 <= n) {
            unsigned triples = triple_starts(p, i) | triple_starts(p, i + 16) << 16;
            if (!triples) {
                i += 32;
                continue;
            }
            int s = i + __builtin_ctz(triples);
            i = run_end(p, s + 3, n, p[s]);
            add_run(s, i);
        }
#endif
        while (i + 3 <= n) {
            if (p[i] == p[i + 1] && p[i + 1] == p[i + 2]) {
                int s = i;
                i = run_end(p, i + 3, n, p[i]);
                add_run(s, i);
            } else {
                ++i;
            }
        }
        if (pos[count - 1] != n) {
            pos[count] = n;
            run_of[count++] = -1;
        }
    }

    // Shortest path over the candidates in order. A ByteData from j to k costs
    // (best[j] - pos[j]) + pos[k] + 2, plus 1 when the parities of pos[j] and
    // pos[k] differ, plus 2 when it is longer than 256; so for each parity of
    // pos[j] the best start is the minimum of best - pos over a sliding window
    // of the last 256 pixels (a deque, values increasing from its head), or
    // the minimum over all older candidates. Ties keep the first relaxation.
    void solve() {
        const int* p = pos.data();
        const int* r = run_of.data();
        int* b = best.data();
        int* from = pred.data();
        unsigned char* run = by_run.data();
        const std::size_t half = window.size() / 2;
        literal_starts even{window.data(), window_value.data(), window_pos.data()};
        literal_starts odd{window.data() + half, window_value.data() + half, window_pos.data() + half};

        b[0] = 0;
        from[0] = -1;
        run[0] = 0;
        even.push(0, 0, 0);
        for (int k = 1; k < count; ++k) {
            const int x = p[k];
            even.age(x);
            odd.age(x);
            // The offers in a fixed order; the first of equal costs wins. A
            // ByteData from a start of the other parity is one pixel longer
            // in parity, so one byte dearer.
            const int from_even = x + 2 + (x & 1), from_odd = x + 3 - (x & 1);
            int cost = even.min_value + from_even, pick = even.min_index;
            bool by_run_data = false;
            if (int c = even.old_value + from_even + 2; c < cost)
                cost = c, pick = even.old_index;
            if (int c = odd.min_value + from_odd; c < cost)
                cost = c, pick = odd.min_index;
            if (int c = odd.old_value + from_odd + 2; c < cost)
                cost = c, pick = odd.old_index;
            if (r[k] >= 0) {
                // A RunData can only start at its run's start or the pixel after.
                int j = run_first[r[k]];
                if (int c = b[j] + run_data_cost(x - p[j]); c < cost)
                    cost = c, pick = j, by_run_data = true;
                if (int c = b[j + 1] + run_data_cost(x - p[j + 1]); c < cost)
                    cost = c, pick = j + 1, by_run_data = true;
            }
            b[k] = cost;
            from[k] = pick;
            run[k] = by_run_data;
            if (x & 1)
                odd.push(k, cost - x, x);
            else
                even.push(k, cost - x, x);
        }
    }
};

planner& the_planner() {
    static planner p;
    return p;
}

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

unsigned char* put_byte_data(unsigned char* out, const rle_pixel* p, int count) {
    out = put_count(out, op_byte_data, count);
    std::memcpy(out, p, static_cast<std::size_t>(count));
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

} // namespace

std::size_t rle_encode_bound(int n) {
    // No optimal encoding is longer than one ByteData of the whole row.
    return n > 0 ? static_cast<std::size_t>(byte_data_cost(n)) : 0;
}

std::size_t rle_encode_channel(const rle_pixel* pixels, int n, unsigned char* out) {
    if (n <= 0)
        return 0;
    planner& pl = the_planner();
    pl.collect(pixels, n);
    unsigned char* start = out;
    if (pl.runs == 0) // no runs worth a RunData
        return static_cast<std::size_t>(put_byte_data(out, pixels, n) - start);
    pl.solve();

    // Walk the chosen path back, then emit it front to back.
    int* path = pl.path.data();
    int steps = 0;
    for (int k = pl.count - 1; k > 0; k = pl.pred[k])
        path[steps++] = k;
    int from = 0;
    while (steps > 0) {
        int k = path[--steps];
        int count = pl.pos[k] - from;
        if (pl.by_run[k])
            out = put_run_data(out, pixels[from], count);
        else
            out = put_byte_data(out, pixels + from, count);
        from = pl.pos[k];
    }
    return static_cast<std::size_t>(out - start);
}
