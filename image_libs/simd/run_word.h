// The arithmetic of run_masks and node_masks (rows.h), on one word or on
// vector lanes of words, for each copy of it. The unnamed namespace keeps
// the copy compiled for AVX2 (rows_avx2.cpp) apart from the others.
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
// Ops adds to word_ops's calls: load, zero, full (lanes of all ones, or a
// superset), all_ones and any.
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

// What node_masks makes of word h, from the words before (b) and after
// (n1) it. Bit x of each says, of pixel x:
//   cf    a run of 3 or more starts here;
//   pc    a run of 3 or more ends just before it, and a run starts here; pf:
//         of 4 or more; p5: of 5 or more;
//   cont  a run of 4 or more ends just before it, and one starts here;
//   lone  a run of 3 or 4 ends just before it whose neighbours are runs of
//         1 or 2 (the row's ends not yet counted).
template <class V> struct node_bits { V cf, pc, pf, p5, cont, lone; };

template <class Ops, class V = typename Ops::V> inline node_bits<V> node_word(V b, V h, V n1) {
    auto and_ = [](V x, V y) { return Ops::and_(x, y); };
    auto andnot = [](V x, V y) { return Ops::andnot(x, y); };
    auto ahead = [&](int k) { return Ops::or_(Ops::shr(h, k), Ops::shl(n1, 64 - k)); }; // pixel x + k equals x + k + 1
    auto back = [&](int k) { return Ops::or_(Ops::shl(h, k), Ops::shr(b, 64 - k)); };   // pixel x - k equals x - k + 1
    const V e1 = ahead(1), e2 = ahead(2);
    const V b1 = back(1), b2 = back(2), b3 = back(3), b4 = back(4), b5 = back(5), b6 = back(6), b7 = back(7);
    node_bits<V> m;
    m.cf = andnot(b1, and_(h, e1));
    const V fs = and_(m.cf, e2); // a run of 4 or more starts here
    m.pc = andnot(b1, and_(b2, b3));
    m.pf = and_(m.pc, b4);
    m.p5 = and_(m.pf, b5);
    m.cont = and_(fs, m.pf);
    const V pc3 = andnot(b4, and_(b5, b6)); // a run of 3 or more ends 3 pixels before x, 4 before (pc4)
    const V pc4 = andnot(b5, and_(b6, b7));
    m.lone = andnot(m.cf, Ops::or_(andnot(pc3, andnot(m.pf, m.pc)), andnot(pc4, andnot(m.p5, m.pf))));
    return m;
}

// The three bitmaps of node_masks from a node_word.
template <class Ops, class V = typename Ops::V>
inline void put_nodes(const node_bits<V>& m, V lone, const node_bitmaps& out, int w) {
    Ops::store(out.starts + w, Ops::andnot(m.cont, m.cf));
    Ops::store(out.ends + w, Ops::andnot(lone, Ops::andnot(m.cont, m.pc)));
    Ops::store(out.conts + w, m.cont);
}

// node_masks from word w, as many words at a time as a vector of Ops holds,
// while they stay below word `end`; `full` is set when one of them is all
// ones. Returns the word it stopped at.
template <class Ops, class V = typename Ops::V>
inline int node_lanes(const std::uint64_t* equal, int w, int end, const node_bitmaps& out, bool& full) {
    constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(std::uint64_t));
    V any_full = Ops::zero();
    for (; w + lanes <= end; w += lanes) {
        const V h = Ops::load(equal + w);
        any_full = Ops::or_(any_full, Ops::full(h));
        const node_bits<V> m = node_word<Ops>(Ops::load(equal + w - 1), h, Ops::load(equal + w + 1));
        put_nodes<Ops>(m, m.lone, out, w);
    }
    full = full || Ops::any(any_full);
    return w;
}

struct word_ops {
    using V = std::uint64_t;
    static V and_(V a, V b) { return a & b; }
    static V or_(V a, V b) { return a | b; }
    static V andnot(V a, V b) { return ~a & b; }
    static V shr(V a, int k) { return a >> k; }
    static V shl(V a, int k) { return a << k; }
    static void store(std::uint64_t* p, V v) { *p = v; }
};

} // namespace
