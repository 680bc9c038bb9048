// The arithmetic of run_masks (rows.h), on one word or on vector lanes of
// words, for each copy of it. The unnamed namespace keeps the copy compiled
// for AVX2 (rows_avx2.cpp) apart from the others.
#pragma once

#include "rows.h"

#include <cstdint>

namespace {

// The run bitmaps of word w from the words around it (b before, h, and
// after it n1, n2, n3): bit x of e2, e3, e4, e8 says that pixels x to
// x + 2, x + 3, x + 4, x + 8 are all equal.
template <class Ops, class V = typename Ops::V>
inline void run_word(V b, V h, V n1, V n2, V n3, V& first, V& last, V& three, V& five, V& nine) {
    auto and_ = [](V x, V y) { return Ops::and_(x, y); };
    auto join = [](V a, V next, int k) { return Ops::or_(Ops::shr(a, k), Ops::shl(next, 64 - k)); };
    const V e2 = and_(h, join(h, n1, 1));
    const V e2n = and_(n1, join(n1, n2, 1));
    const V e2nn = and_(n2, join(n2, n3, 1));
    const V e3 = and_(e2, join(h, n1, 2));
    const V e4 = and_(e2, join(e2, e2n, 2));
    const V e4n = and_(e2n, join(e2n, e2nn, 2));
    const V e8 = and_(e4, join(e4, e4n, 4));
    const V back1 = Ops::or_(Ops::shl(h, 1), Ops::shr(b, 63)); // pixel x - 1 equals pixel x
    const V back2 = Ops::or_(Ops::shl(h, 2), Ops::shr(b, 62)); // pixel x - 2 equals pixel x - 1
    first = Ops::andnot(back1, e2);
    last = Ops::andnot(h, and_(back1, back2));
    three = Ops::andnot(e3, first);
    five = Ops::andnot(back1, e4);
    nine = Ops::andnot(back1, e8);
}

// run_masks from word w, as many words at a time as a vector of Ops holds,
// while the loads stay within the row's words and the two zero words after
// them; `sum` gains what those words show. Returns the word it stopped at.
// Ops adds to word_ops's calls: load and store, zero, full (lanes of all
// ones, or a superset), all_ones and any.
template <class Ops, class V = typename Ops::V>
inline int run_lanes(const std::uint64_t* equal, int w, int words, const run_bitmaps& out, run_summary& sum) {
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(std::uint64_t));
    V any_full = Ops::zero(), any_five = Ops::zero();
    auto put = [&](V first, V last, V three, V five, V nine) {
        Ops::store(out.first + w, first), Ops::store(out.last + w, last), Ops::store(out.three + w, three);
        Ops::store(out.five + w, five), Ops::store(out.nine + w, nine);
    };
    for (; w + lanes + 1 <= words; w += lanes) {
        const V b = Ops::load(equal + w - 1), h = Ops::load(equal + w);
        any_full = Ops::or_(any_full, Ops::full(h));
        // These words and the one before each all equal neighbours: no run
        // starts or ends in them.
        if (Ops::all_ones(Ops::and_(b, h))) {
            put(Ops::zero(), Ops::zero(), Ops::zero(), Ops::zero(), Ops::zero());
            continue;
        }
        V first, last, three, five, nine;
        run_word<Ops>(b, h, Ops::load(equal + w + 1), Ops::load(equal + w + 2), Ops::load(equal + w + 3), first, last,
                      three, five, nine);
        put(first, last, three, five, nine);
        any_five = Ops::or_(any_five, five);
    }
    sum.full = sum.full || Ops::any(any_full);
    sum.five = sum.five || Ops::any(any_five);
    return w;
}

struct word_ops {
    using V = std::uint64_t;
    static V and_(V a, V b) { return a & b; }
    static V or_(V a, V b) { return a | b; }
    static V andnot(V a, V b) { return ~a & b; }
    static V shr(V a, int k) { return a >> k; }
    static V shl(V a, int k) { return a << k; }
};

} // namespace
