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
//  - Touching runs of 3 or 4 pixels with ByteData on both sides are not
//    RunData: k of them take 4k bytes, no fewer than their pixels; putting
//    them back into one ByteData saves 2 bytes of head and at least as much
//    in parity fillers as it adds, and costs at most 2 for one more long form.
// So only long-enough runs are candidates; a chain of touching runs of 3 or
// 4 only when it touches a longer run or an end of the row; and every run of
// 10 or more separates the row into parts that can be solved one after
// another.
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

// Scratch for one row, kept from call to call so that encoding a row of a
// size seen before allocates nothing.
struct planner {
    std::vector<std::uint64_t> equal;
    std::vector<int> start, end; // long-enough runs [start[k], end[k])
    int runs = 0;

    // A leave point: a boundary at `at` reached for `cost` bytes, the last
    // segments before it being ByteData from leave point `from` up to
    // `run_start` (none when they meet), then RunData over runs first..last,
    // the first from run_start, the last up to `at`.
    struct point {
        int at, cost, from, run_start, first, last;
    };
    std::vector<point> points;
    int point_count = 0;
    std::vector<int> queue_point, queue_value, queue_at; // two halves, one per parity
    std::vector<int> path;

    void reserve(int n) {
        auto most = static_cast<std::size_t>(n) / 3 + 4;
        auto words = static_cast<std::size_t>(n) / 64 + 2;
        if (equal.size() < words)
            equal.resize(words);
        if (start.size() >= most)
            return;
        start.resize(most);
        end.resize(most);
        // Runs of 257 or 258 leave twice; each such run is 257 pixels long.
        const std::size_t leaves = most + most / 64 + 1;
        points.resize(leaves);
        path.resize(leaves);
        for (auto* v : {&queue_point, &queue_value, &queue_at})
            v->resize(2 * leaves);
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

    int add_point(const point& p) {
        points[static_cast<std::size_t>(point_count)] = p;
        return point_count++;
    }

    // The state of the search: the two queues of leave points, and the leave
    // point furthest along, whose position and cost are kept at hand.
    struct frontier {
        leave_queue even, odd;
        int latest, latest_at, latest_cost;
    };

    // The cheapest way to reach position x with a segment boundary there:
    // by a ByteData from a queued leave point, or directly from the latest
    // leave point when it lies at x and `may_touch`.
    struct arrival {
        int cost, point;
    };
    static arrival reach(frontier& f, int x, bool may_touch) {
        f.even.age(x);
        f.odd.age(x);
        const leave_queue& same = (x & 1) ? f.odd : f.even;
        const leave_queue& other = (x & 1) ? f.even : f.odd;
        arrival a{no_cost, -1};
        if (may_touch && f.latest_at == x)
            a = {f.latest_cost, f.latest};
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

    void leave(frontier& f, const point& p, bool clear) {
        const int k = add_point(p);
        if (clear) {
            f.even.clear();
            f.odd.clear();
        }
        ((p.at & 1) ? f.odd : f.even).push(k, p.cost - p.at, p.at);
        f.latest = k;
        f.latest_at = p.at;
        f.latest_cost = p.cost;
    }

    // Takes the touching runs k0..k1 as RunData, one after another, where
    // the first may give up its first pixel and the last its last one (runs
    // of 257 or 258 gain by that). `sure`: some optimal encoding does so,
    // and no ByteData crosses them.
    [[gnu::noinline]] void take_group(frontier& f, int k0, int k1, bool sure) {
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
        const bool trim_head = head == short_limit + 1 || head == short_limit + 2;
        const bool trim_tail = tail == short_limit + 1 || tail == short_limit + 2;
        const arrival whole = reach(f, s[k0], true);
        const arrival trimmed = trim_head ? reach(f, s[k0] + 1, false) : arrival{no_cost, -1};
        auto best = [&](int b) {
            const int c0 = whole.cost + inner(0, b);
            const int c1 = trimmed.cost + inner(1, b);
            return c1 < c0 ? point{e[k1] - b, c1, trimmed.point, s[k0] + 1, k0, k1}
                           : point{e[k1] - b, c0, whole.point, s[k0], k0, k1};
        };
        const bool clear = sure || trim_head || trim_tail;
        if (trim_tail) {
            leave(f, best(1), clear);
            leave(f, best(0), false);
        } else {
            leave(f, best(0), clear);
        }
    }

    // Returns the leave point from which the row's last ByteData (if any)
    // runs to n.
    int solve(int n) {
        const std::size_t half = queue_point.size() / 2;
        frontier f{{queue_point.data(), queue_value.data(), queue_at.data()},
                   {queue_point.data() + half, queue_value.data() + half, queue_at.data() + half},
                   0, 0, 0};
        point_count = 0;
        leave(f, {0, 0, -1, 0, 0, -1}, false);
        const int* s = start.data();
        const int* e = end.data();
        for (int k = 0; k < runs;) {
            // A chain of touching runs k0..k1.
            const int k0 = k;
            int longest = e[k] - s[k];
            while (k + 1 < runs && s[k + 1] == e[k]) {
                ++k;
                longest = std::max(longest, e[k] - s[k]);
            }
            const int k1 = k++;
            // Runs of 3 and 4 only, with ByteData on both sides: never RunData.
            if (longest < 5 && s[k0] > 0 && e[k1] < n)
                continue;
            for (int j = k0; j <= k1;) {
                if (e[j] - s[j] >= 5) {
                    // Touching runs of 5 or more, j..m: all RunData when they
                    // touch an end of the row or hold a run of 10 or more,
                    // or count six runs.
                    int m = j, most = e[j] - s[j];
                    for (; m < k1 && e[m + 1] - s[m + 1] >= 5; ++m)
                        most = std::max(most, e[m + 1] - s[m + 1]);
                    if (m - j >= 5 || most >= sure_run || s[j] == 0 || e[m] == n) {
                        take_group(f, j, m, true);
                        j = m + 1;
                        continue;
                    }
                }
                const int length = e[j] - s[j];
                if (length > short_limit) {
                    take_group(f, j, j, true);
                } else {
                    const arrival a = reach(f, s[j], true);
                    leave(f, {e[j], a.cost + 4, a.point, s[j], j, j}, length >= sure_run);
                }
                ++j;
            }
        }
        return reach(f, n, true).point;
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
    for (int k = final_point; k > 0; k = pl.points[static_cast<std::size_t>(k)].from)
        path[steps++] = k;
    const int* run_start = pl.start.data();
    const int* run_end = pl.end.data();
    int x = 0;
    while (steps > 0) {
        const auto& p = pl.points[static_cast<std::size_t>(path[--steps])];
        if (p.run_start > x)
            out = put_byte_data(out, pixels + x, p.run_start - x);
        for (int r = p.first; r <= p.last; ++r) {
            const int from = r == p.first ? p.run_start : run_start[r];
            const int to = r == p.last ? p.at : run_end[r];
            out = put_run_data(out, pixels[from], to - from);
        }
        x = p.at;
    }
    if (x < n)
        out = put_byte_data(out, pixels + x, n - x);
    return static_cast<std::size_t>(out - start);
}
