// The fewest-bytes encoding of one channel of one row.
//
// Segment costs: ByteData of L pixels takes L + 2 bytes, one more when L is
// odd, two more when L > 256; RunData takes 4 bytes, 6 when L > 256.
//
// Some optimal encoding has this shape, which keeps the search small. Take
// the maximal runs of equal pixels; a run of three or more is "long enough".
//  - No two ByteData segments are adjacent: merging them never costs more.
//  - RunData covers a whole long-enough run, or nothing. RunData of 1 or 2
//    pixels costs no less than the same pixels as ByteData. Handing k pixels
//    of a run to a neighbouring ByteData adds at least k - 1 bytes there,
//    and the shorter RunData saves bytes only when it drops from 257 to 256
//    pixels; so only runs of 257 or 258 pixels may give up one pixel at
//    either end.
//  - A run of 10 or more is RunData. Taking it out of a ByteData of a + l + b
//    pixels adds at most 6 bytes of instruction heads and parity fillers and
//    2 for two long forms, and saves l; so it never costs more.
//  - A run of 3 or 4 with ByteData on both sides is not RunData: putting it
//    back into one ByteData saves at least 3 - l bytes of heads and fillers
//    and costs at most 2 for one more long form.
// So only long-enough runs are candidates, runs of 3 or 4 only when they
// touch another long-enough run or an end of the row, and every run of 10 or
// more separates the row into parts that can be solved one after another.
//
// The search is a shortest path over "leave points": the row's start and the
// end of every candidate run taken as RunData. Reaching a run's start from
// leave point q with a ByteData of s - q pixels costs
//     (cost(q) - q) + s + 2 + ((s - q) & 1) + (s - q > 256 ? 2 : 0),
// so for each parity of q the best q is the one with the smallest
// cost(q) - q among those at most 256 pixels back (a monotone deque), or the
// smallest of all older ones, two bytes dearer. That is time linear in the
// row, with one step per candidate run.

#include "rle.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int short_limit = 256; // longest count with a one-byte operand
constexpr int sure_run = 10;     // runs this long are always RunData

enum : unsigned char { op_byte_data = 5, op_run_data = 6, long_form = 0x40 };

int byte_data_cost(int n) { return n + 2 + (n & 1) + (n > short_limit ? 2 : 0); }

int run_data_cost(int n) { return n > short_limit ? 6 : 4; }

// A cost no real path reaches.
constexpr int no_cost = INT_MAX / 4;

// Bit x of word x / 64 set: pixel x equals pixel x + 1 (x + 1 < n).
void equal_neighbours(const rle_pixel* p, int n, std::uint64_t* bits) {
    const int words = (n + 63) / 64;
    int w = 0;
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
// that have aged out.
struct leave_queue {
    int* point;
    int* value;
    int* at;
    int head = 0, tail = 0;
    int old_value = no_cost, old_point = -1;

    void clear() {
        head = tail = 0;
        old_value = no_cost;
        old_point = -1;
    }
    void age(int x) {
        while (head < tail && x - at[head] > short_limit) {
            if (value[head] < old_value) {
                old_value = value[head];
                old_point = point[head];
            }
            ++head;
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
    }
};

// Scratch for one row, kept from call to call so that encoding a row of a
// size seen before allocates nothing.
struct planner {
    std::vector<std::uint64_t> equal;
    std::vector<int> start, end; // long-enough runs [start[k], end[k])
    int runs = 0;

    // Leave point k: a boundary at position at[k] reached for cost[k] bytes;
    // the last two segments before it are ByteData [at[from[k]], run[k]) (may
    // be empty) and RunData [run[k], at[k]).
    std::vector<int> at, cost, from, run;
    int points = 0;
    std::vector<int> queue_point, queue_value, queue_at; // two halves, one per parity
    std::vector<int> path;

    void reserve(int n) {
        auto most = static_cast<std::size_t>(n) / 3 + 4;
        auto words = static_cast<std::size_t>(n) / 64 + 2;
        if (equal.size() < words)
            equal.resize(words);
        if (start.size() >= most)
            return;
        for (auto* v : {&start, &end})
            v->resize(most);
        // Runs of 257 or 258 leave twice; each such run is 257 pixels long.
        for (auto* v : {&at, &cost, &from, &run, &path})
            v->resize(most + most / 64 + 1);
        for (auto* v : {&queue_point, &queue_value, &queue_at})
            v->resize(2 * (most + most / 64 + 1));
    }

    // The maximal runs of three or more equal pixels.
    void find_runs(const rle_pixel* p, int n) {
        reserve(n);
        const int words = (n + 63) / 64;
        std::uint64_t* eq = equal.data();
        equal_neighbours(p, n, eq);
        eq[words] = 0;
        int* s = start.data();
        int* e = end.data();
        int starts = 0, ends = 0;
        std::uint64_t before = 0;
        for (int w = 0; w < words; ++w) {
            const std::uint64_t here = eq[w];
            const std::uint64_t next = (here >> 1) | (eq[w + 1] << 63); // bit x: x+1 equals x+2
            const std::uint64_t prev = (here << 1) | (before >> 63);     // bit x: x-1 equals x
            const std::uint64_t prev2 = (here << 2) | (before >> 62);    // bit x: x-2 equals x-1
            before = here;
            std::uint64_t first = here & next & ~prev; // first pixel of a long-enough run
            std::uint64_t last = ~here & prev & prev2; // last pixel of one
            const int base = 64 * w;
            for (; first; first &= first - 1)
                s[starts++] = base + __builtin_ctzll(first);
            for (; last; last &= last - 1)
                e[ends++] = base + __builtin_ctzll(last) + 1;
        }
        runs = starts;
    }

    int add_point(int x, int c, int before, int run_start) {
        at[points] = x;
        cost[points] = c;
        from[points] = before;
        run[points] = run_start;
        return points++;
    }

    // The cheapest way to reach position s with a segment boundary there:
    // by a ByteData from a queued leave point, or directly from the leave
    // point at s (none is `none`).
    struct arrival {
        int cost, point;
    };
    static arrival reach(int s, leave_queue& even, leave_queue& odd, int adjacent_point, int adjacent_cost) {
        even.age(s);
        odd.age(s);
        leave_queue& same = (s & 1) ? odd : even;
        leave_queue& other = (s & 1) ? even : odd;
        arrival a{adjacent_cost, adjacent_point};
        const int base = s + 2;
        if (same.head < same.tail && same.value[same.head] + base < a.cost)
            a = {same.value[same.head] + base, same.point[same.head]};
        if (other.head < other.tail && other.value[other.head] + base + 1 < a.cost)
            a = {other.value[other.head] + base + 1, other.point[other.head]};
        if (same.old_value + base + 2 < a.cost)
            a = {same.old_value + base + 2, same.old_point};
        if (other.old_value + base + 3 < a.cost)
            a = {other.old_value + base + 3, other.old_point};
        return a;
    }

    // Returns the leave point from which the row's last ByteData (if any)
    // runs to n.
    int solve(int n) {
        const std::size_t half = queue_point.size() / 2;
        leave_queue even{queue_point.data(), queue_value.data(), queue_at.data()};
        leave_queue odd{queue_point.data() + half, queue_value.data() + half, queue_at.data() + half};
        auto queue = [&](int k) {
            leave_queue& q = (at[k] & 1) ? odd : even;
            q.push(k, cost[k] - at[k], at[k]);
        };
        points = 0;
        queue(add_point(0, 0, -1, 0));
        int last = 0; // the latest leave point
        const int* s = start.data();
        const int* e = end.data();
        for (int k = 0; k < runs; ++k) {
            const int first = s[k], stop = e[k], length = stop - first;
            if (length < 5) {
                const bool touches = (k > 0 ? e[k - 1] == first : first == 0) ||
                                     (k + 1 < runs ? s[k + 1] == stop : stop == n);
                if (!touches)
                    continue;
            }
            const bool adjacent = at[last] == first;
            arrival a = reach(first, even, odd, adjacent ? last : -1, adjacent ? cost[last] : no_cost);
            if (length == short_limit + 1 || length == short_limit + 2) {
                // Giving up a pixel at either end may bring the RunData to 256.
                arrival trimmed = reach(first + 1, even, odd, -1, no_cost);
                auto leave = [&](int x) {
                    int c1 = a.cost + run_data_cost(x - first);
                    int c2 = trimmed.cost + run_data_cost(x - first - 1);
                    return c2 < c1 ? add_point(x, c2, trimmed.point, first + 1) : add_point(x, c1, a.point, first);
                };
                const int early = leave(stop - 1);
                last = leave(stop);
                even.clear();
                odd.clear();
                queue(early);
                queue(last);
                continue;
            }
            last = add_point(stop, a.cost + run_data_cost(length), a.point, first);
            if (length >= sure_run) {
                even.clear();
                odd.clear();
            }
            queue(last);
        }
        const bool adjacent = at[last] == n;
        arrival a = reach(n, even, odd, adjacent ? last : -1, adjacent ? cost[last] : no_cost);
        return a.point;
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
    pl.find_runs(pixels, n);
    unsigned char* start = out;
    if (pl.runs == 0) // no runs worth a RunData
        return static_cast<std::size_t>(put_byte_data(out, pixels, n) - start);
    const int final_point = pl.solve(n);

    // Walk the chosen leave points back, then emit them front to back.
    int* path = pl.path.data();
    int steps = 0;
    for (int k = final_point; k > 0; k = pl.from[k])
        path[steps++] = k;
    int x = 0;
    while (steps > 0) {
        const int k = path[--steps];
        if (pl.run[k] > x)
            out = put_byte_data(out, pixels + x, pl.run[k] - x);
        out = put_run_data(out, pixels[pl.run[k]], pl.at[k] - pl.run[k]);
        x = pl.at[k];
    }
    if (x < n)
        out = put_byte_data(out, pixels + x, n - x);
    return static_cast<std::size_t>(out - start);
}
