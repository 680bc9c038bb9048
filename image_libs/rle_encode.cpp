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

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int short_limit = 256; // longest count with a one-byte operand

enum : unsigned char { op_byte_data = 5, op_run_data = 6, long_form = 0x40 };

struct run {
    int start, end; // [start, end), all pixels equal, end - start >= 3
};

struct candidate {
    int pos;
    int best;     // fewest bytes for pixels [0, pos)
    int pred;     // candidate the last segment starts at
    bool is_run;  // the last segment is RunData
    int run_id;   // the run this position can end a RunData of, or -1
};

int byte_data_cost(int n) {
    return n + 2 + (n & 1) + (n > short_limit ? 2 : 0);
}

int run_data_cost(int n) { return n > short_limit ? 6 : 4; }

// End of the run of `v` that continues from `i`.
int run_end(const rle_pixel* p, int i, int n, rle_pixel v) {
#if defined(__SSE2__)
    const __m128i value = _mm_set1_epi8(static_cast<char>(v));
    while (i + 16 <= n) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, value))) & 0xffff;
        if (differ)
            return i + __builtin_ctz(differ);
        i += 16;
    }
#endif
    while (i < n && p[i] == v)
        ++i;
    return i;
}

// The maximal runs of three or more equal pixels, in order.
void find_runs(const rle_pixel* p, int n, std::vector<run>& runs) {
    runs.clear();
    int i = 0;
#if defined(__SSE2__)
    while (i + 18 <= n) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
        unsigned triples = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
        if (!triples) {
            i += 16;
            continue;
        }
        int s = i + __builtin_ctz(triples);
        int e = run_end(p, s + 3, n, p[s]);
        runs.push_back({s, e});
        i = e;
    }
#endif
    while (i + 3 <= n) {
        if (p[i] == p[i + 1] && p[i + 1] == p[i + 2]) {
            int e = run_end(p, i + 3, n, p[i]);
            runs.push_back({i, e});
            i = e;
        } else {
            ++i;
        }
    }
}

void add_candidate(std::vector<candidate>& cands, int pos, int run_id) {
    if (!cands.empty() && cands.back().pos == pos) {
        if (run_id >= 0)
            cands.back().run_id = run_id;
        return;
    }
    cands.push_back({pos, 0, -1, false, run_id});
}

// Minimum of best - pos over the candidates of one parity: a sliding window
// of those at most 256 pixels back, and the minimum of all older ones.
struct literal_min {
    std::vector<int> window; // candidate indices, values increasing
    std::size_t head = 0;
    int old_index = -1;

    void reset() {
        window.clear();
        head = 0;
        old_index = -1;
    }
    static int value(const std::vector<candidate>& c, int k) { return c[k].best - c[k].pos; }

    void push(const std::vector<candidate>& c, int k) {
        while (window.size() > head && value(c, window.back()) >= value(c, k))
            window.pop_back();
        window.push_back(k);
    }
    void age(const std::vector<candidate>& c, int pos) {
        while (window.size() > head && pos - c[window[head]].pos > short_limit) {
            int k = window[head++];
            if (old_index < 0 || value(c, k) < value(c, old_index))
                old_index = k;
        }
    }
};

struct planner {
    std::vector<run> runs;
    std::vector<candidate> cands;
    std::vector<int> run_first; // per run: index of the candidate at its start
    literal_min mins[2];

    void collect(const rle_pixel* p, int n) {
        find_runs(p, n, runs);
        cands.clear();
        run_first.clear();
        add_candidate(cands, 0, -1);
        for (int r = 0; r < static_cast<int>(runs.size()); ++r) {
            add_candidate(cands, runs[r].start, -1);
            run_first.push_back(static_cast<int>(cands.size()) - 1);
            add_candidate(cands, runs[r].start + 1, -1);
            add_candidate(cands, runs[r].end - 1, r);
            add_candidate(cands, runs[r].end, r);
        }
        add_candidate(cands, n, -1);
    }

    void relax(candidate& q, int from, int cost, bool is_run) {
        if (q.pred < 0 || cost < q.best) {
            q.best = cost;
            q.pred = from;
            q.is_run = is_run;
        }
    }

    void solve() {
        mins[0].reset();
        mins[1].reset();
        mins[cands[0].pos & 1].push(cands, 0);
        for (int k = 1; k < static_cast<int>(cands.size()); ++k) {
            candidate& q = cands[k];
            for (int parity = 0; parity < 2; ++parity) {
                literal_min& m = mins[parity];
                m.age(cands, q.pos);
                if (m.window.size() > m.head) {
                    int p = m.window[m.head];
                    relax(q, p, cands[p].best + byte_data_cost(q.pos - cands[p].pos), false);
                }
                if (m.old_index >= 0) {
                    int p = m.old_index;
                    relax(q, p, cands[p].best + byte_data_cost(q.pos - cands[p].pos), false);
                }
            }
            if (q.run_id >= 0) {
                int first = run_first[q.run_id];
                for (int p = first; p <= first + 1 && p < k; ++p)
                    relax(q, p, cands[p].best + run_data_cost(q.pos - cands[p].pos), true);
            }
            mins[q.pos & 1].push(cands, k);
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
    if (pl.cands.size() == 2) // no runs worth a RunData
        return static_cast<std::size_t>(put_byte_data(out, pixels, n) - start);
    pl.solve();

    // Walk the chosen path back, then emit it front to back.
    std::vector<int>& path = pl.run_first; // reused as scratch: no longer needed
    path.clear();
    for (int k = static_cast<int>(pl.cands.size()) - 1; k > 0; k = pl.cands[k].pred)
        path.push_back(k);
    int from = 0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const candidate& c = pl.cands[*it];
        int count = c.pos - from;
        if (c.is_run)
            out = put_run_data(out, pixels[from], count);
        else
            out = put_byte_data(out, pixels + from, count);
        from = c.pos;
    }
    return static_cast<std::size_t>(out - start);
}
