#include "talloc/talloc.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "io/standard_streams.h"

namespace talloc {

void* Heap::zeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }

void Heap::release(void* block) { std::free(block); }

void Heap::report(const char* message) { std::fputs(message, ob::standardOutput()); }

Heap& systemHeap() {
  static Heap heap;
  return heap;
}

namespace {

using std::int32_t;

// The bounds as the caller gives them: lowest and highest index of the first
// dimension, then of the second, and so on. A handle's rank says how many
// of them count.
using Bounds = std::array<int32_t, 8>;

// The message for a failed block at each level, top array first; null where
// a failure is silent (the vector allocators).
using Texts = std::array<const char*, 4>;

struct Plan {
  Bounds bounds;
  Texts texts;
  bool asserting;  // allocation2 asserts every block it obtains
};

// Rank of a handle type: every level of Vec adds a dimension, an element adds none.
template <class E>
constexpr std::size_t depth = 0;
template <class E>
constexpr std::size_t depth<Vec<E>> = 1 + depth<E>;

template <class E>
constexpr bool isHandle = depth<E> > 0;

int32_t lowest(const Bounds& bounds, std::size_t level) { return bounds[2 * level]; }

// Entries of one dimension in 32-bit wrapping arithmetic: a reversed range,
// or one too wide to count, comes out zero or negative.
int32_t entries(const Bounds& bounds, std::size_t level) {
  const std::int64_t span = std::int64_t{bounds[2 * level + 1]} - bounds[2 * level] + 1;
  return static_cast<int32_t>(static_cast<std::uint32_t>(span));
}

bool allNonEmpty(const Bounds& bounds, std::size_t rank) {
  for (std::size_t level = 0; level < rank; ++level) {
    if (entries(bounds, level) <= 0) return false;
  }
  return true;
}

void tell(const Plan& plan, std::size_t level, Heap& heap) {
  if (const char* text = plan.texts[level]) heap.report(text);
}

// One zero-filled block for the given level. Handle entries are constructed
// in place, so each reads as a null handle until it is given a block.
template <class E>
Vec<E> obtain(const Bounds& bounds, std::size_t level, Heap& heap) {
  const int32_t count = entries(bounds, level);
  auto* block = static_cast<E*>(heap.zeroed(static_cast<std::size_t>(count), sizeof(E)));
  if constexpr (isHandle<E>) {
    if (block != nullptr) std::uninitialized_value_construct_n(block, count);
  }
  return {block, lowest(bounds, level)};
}

// Gives back a block and, below a pointer level, every block entered in it,
// highest index first. A null handle holds nothing and is skipped.
template <class E>
void discard(Vec<E> v, const Bounds& bounds, Heap& heap, std::size_t level = 0) {
  if (!v) return;
  if constexpr (isHandle<E>) {
    for (int32_t k = entries(bounds, level); k-- > 0;) discard(v.block()[k], bounds, heap, level + 1);
  }
  heap.release(v.block());
}

// Enters a block of the next level at every entry of the level's block from
// offset `from` on, depth first and in ascending order. A failed innermost
// block is reported and left null; a failed pointer block is reported and
// ends the build (false), since the blocks below it have nowhere to go.
template <class E>
bool fill(Vec<E> top, int32_t from, const Plan& plan, std::size_t level, Heap& heap) {
  using Below = typename E::element_type;
  E* const m = top.block();
  const int32_t count = entries(plan.bounds, level);
  for (int32_t j = from; j < count; ++j) {
    m[j] = obtain<Below>(plan.bounds, level + 1, heap);
    if (plan.asserting) assert(m[j]);
    if (!m[j]) {
      tell(plan, level + 1, heap);
      if (isHandle<Below>) return false;
    } else if constexpr (isHandle<Below>) {
      if (!fill(m[j], 0, plan, level + 1, heap)) return false;
    }
  }
  return true;
}

template <class H>
H allocate(const Bounds& bounds, const Texts& texts, Heap& heap, bool asserting = false) {
  const Plan plan{bounds, texts, asserting};
  if (!allNonEmpty(bounds, depth<H>)) return {};
  H m = obtain<typename H::element_type>(bounds, 0, heap);
  if (asserting) assert(m);
  if (!m) {
    tell(plan, 0, heap);
    return {};
  }
  if constexpr (depth<H> > 1) {
    if (!fill(m, 0, plan, 0, heap)) {
      discard(m, bounds, heap);
      return {};
    }
  }
  return m;
}

// Grows the first dimension of a vector or matrix from bounds[0]..nrhOld to
// bounds[0]..bounds[1]. The new top block takes over the old entries as they
// are (elements of a vector, the very row blocks of a matrix); a matrix's
// new rows are made as its allocator would make them. Only the old top block
// is given back. Without a positive new count larger than the old one there
// is nothing to grow into, and the array given is left alone.
template <class H>
H grow(H m, int32_t nrhOld, const Bounds& bounds, const Texts& texts, Heap& heap) {
  static_assert(depth<H> <= 2, "only vectors and matrices grow");
  [[maybe_unused]] const int32_t nrhNew = bounds[1];
  assert(nrhOld < nrhNew);
  const Plan plan{bounds, texts, false};
  const int32_t kept = m ? std::max(entries({bounds[0], nrhOld}, 0), 0) : 0;
  if (!allNonEmpty(bounds, depth<H>) || kept >= entries(bounds, 0)) return {};
  H w = obtain<typename H::element_type>(bounds, 0, heap);
  if (!w) {
    tell(plan, 0, heap);
    return {};
  }
  std::copy_n(m.block(), kept, w.block());
  // New rows are innermost blocks: a failed one is left null, so this goes on to the end.
  if constexpr (depth<H> == 2) fill(w, kept, plan, 0, heap);
  if (m) heap.release(m.block());
  return w;
}

}  // namespace

// ---- vectors

Vec<float> allocation1(int32_t nl, int32_t nh, Heap& heap) { return allocate<Vec<float>>({nl, nh}, {}, heap); }
Vec<int32_t> iallocation1(int32_t nl, int32_t nh, Heap& heap) { return allocate<Vec<int32_t>>({nl, nh}, {}, heap); }
Vec<char> callocation1(int32_t nl, int32_t nh, Heap& heap) { return allocate<Vec<char>>({nl, nh}, {}, heap); }
Vec<unsigned char> ballocation1(int32_t nl, int32_t nh, Heap& heap) {
  return allocate<Vec<unsigned char>>({nl, nh}, {}, heap);
}

void freeallocation1(Vec<float> v, int32_t nl, int32_t nh, Heap& heap) { discard(v, {nl, nh}, heap); }
void freeiallocation1(Vec<int32_t> v, int32_t nl, int32_t nh, Heap& heap) { discard(v, {nl, nh}, heap); }
void freecallocation1(Vec<char> v, int32_t nl, int32_t nh, Heap& heap) { discard(v, {nl, nh}, heap); }
void freeballocation1(Vec<unsigned char> v, int32_t nl, int32_t nh, Heap& heap) { discard(v, {nl, nh}, heap); }

// ---- matrices

Mat<float> allocation2(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, Heap& heap) {
  return allocate<Mat<float>>(
      {nrl, nrh, ncl, nch},
      {" allocation failure 1 in allocation2() \n", " allocation failure 2 in allocation2() \n"}, heap, true);
}
Mat<int32_t> iallocation2(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, Heap& heap) {
  return allocate<Mat<int32_t>>(
      {nrl, nrh, ncl, nch}, {" allocation failure 1 in iallocation2\n", " allocation failure 2 in iallocation2\n"},
      heap);
}
Mat<std::int16_t> sallocation2(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, Heap& heap) {
  return allocate<Mat<std::int16_t>>(
      {nrl, nrh, ncl, nch}, {" allocation failure 1 in sallocation2\n", " allocation failure 2 in sallocation2\n"},
      heap);
}
Mat<std::uint32_t> uallocation2(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, Heap& heap) {
  return allocate<Mat<std::uint32_t>>(
      {nrl, nrh, ncl, nch}, {" allocation failure 1 in uallocation2\n", " allocation failure 2 in uallocation2\n"},
      heap);
}
Mat<char> callocation2(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, Heap& heap) {
  return allocate<Mat<char>>(
      {nrl, nrh, ncl, nch},
      {" allocation failure 1 in callocation2() \n", " allocation failure 2 in callocation2() \n"}, heap);
}
Mat<unsigned char> ballocation2(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, Heap& heap) {
  return allocate<Mat<unsigned char>>(
      {nrl, nrh, ncl, nch},
      {" allocation failure 1 in ballocation2() \n", " allocation failure 2 in ballocation2() \n"}, heap);
}
Mat<int32_t> lallocation2(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, Heap& heap) {
  return allocate<Mat<int32_t>>(
      {nrl, nrh, ncl, nch},
      {" allocation failure 1 in lallocation2() \n", " allocation failure 2 in lallocation2() \n"}, heap);
}

void freeallocation2(Mat<float> m, int32_t nrl, int32_t nrh, int32_t, int32_t, Heap& heap) {
  discard(m, {nrl, nrh}, heap);
}
void freeiallocation2(Mat<int32_t> m, int32_t nrl, int32_t nrh, int32_t, int32_t, Heap& heap) {
  discard(m, {nrl, nrh}, heap);
}
void freesallocation2(Mat<std::int16_t> m, int32_t nrl, int32_t nrh, int32_t, int32_t, Heap& heap) {
  discard(m, {nrl, nrh}, heap);
}
void freeuallocation2(Mat<std::uint32_t> m, int32_t nrl, int32_t nrh, int32_t, int32_t, Heap& heap) {
  discard(m, {nrl, nrh}, heap);
}
void freecallocation2(Mat<char> m, int32_t nrl, int32_t nrh, int32_t, int32_t, Heap& heap) {
  discard(m, {nrl, nrh}, heap);
}
void freeballocation2(Mat<unsigned char> m, int32_t nrl, int32_t nrh, int32_t, int32_t, Heap& heap) {
  discard(m, {nrl, nrh}, heap);
}
void freelallocation2(Mat<int32_t> m, int32_t nrl, int32_t nrh, int32_t, int32_t, Heap& heap) {
  discard(m, {nrl, nrh}, heap);
}

// ---- three and four dimensions

Arr3<float> allocation3(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, int32_t ndl, int32_t ndh, Heap& heap) {
  return allocate<Arr3<float>>({nrl, nrh, ncl, nch, ndl, ndh},
                               {" allocation failure 1 in allocation3() \n", " allocation failure 2 in allocation3() \n",
                                " allocation failure 3 in allocation3() \n"},
                               heap);
}
Arr3<int32_t> iallocation3(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, int32_t ndl, int32_t ndh,
                           Heap& heap) {
  return allocate<Arr3<int32_t>>({nrl, nrh, ncl, nch, ndl, ndh},
                                 {" allocation failure 1 in iallocation3\n", " allocation failure 2 in iallocation3\n",
                                  " allocation failure 3 in iallocation3\n"},
                                 heap);
}
Arr3<unsigned char> ballocation3(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, int32_t ndl, int32_t ndh,
                                 Heap& heap) {
  return allocate<Arr3<unsigned char>>({nrl, nrh, ncl, nch, ndl, ndh},
                                       {" allocation failure 1 in ballocation3\n",
                                        " allocation failure 2 in ballocation3\n",
                                        " allocation failure 3 in ballocation3\n"},
                                       heap);
}

// ballocation4 reports in allocation4's words.
constexpr Texts allocation4Texts{" allocation failure 1 in allocation4() \n", " allocation failure 2 in allocation4() \n",
                                 " allocation failure 3 in allocation4() \n",
                                 " allocation failure 4 in allocation4() \n"};

Arr4<float> allocation4(int32_t n1l, int32_t n1h, int32_t n2l, int32_t n2h, int32_t n3l, int32_t n3h, int32_t n4l,
                        int32_t n4h, Heap& heap) {
  return allocate<Arr4<float>>({n1l, n1h, n2l, n2h, n3l, n3h, n4l, n4h}, allocation4Texts, heap);
}
Arr4<unsigned char> ballocation4(int32_t n1l, int32_t n1h, int32_t n2l, int32_t n2h, int32_t n3l, int32_t n3h,
                                 int32_t n4l, int32_t n4h, Heap& heap) {
  return allocate<Arr4<unsigned char>>({n1l, n1h, n2l, n2h, n3l, n3h, n4l, n4h}, allocation4Texts, heap);
}

void freeallocation3(Arr3<float> t, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, int32_t, int32_t,
                     Heap& heap) {
  discard(t, {nrl, nrh, ncl, nch}, heap);
}
void freeiallocation3(Arr3<int32_t> t, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, int32_t, int32_t,
                      Heap& heap) {
  discard(t, {nrl, nrh, ncl, nch}, heap);
}
void freeballocation3(Arr3<unsigned char> t, int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch, int32_t, int32_t,
                      Heap& heap) {
  discard(t, {nrl, nrh, ncl, nch}, heap);
}
void freeallocation4(Arr4<float> q, int32_t n1l, int32_t n1h, int32_t n2l, int32_t n2h, int32_t n3l, int32_t n3h,
                     int32_t, int32_t, Heap& heap) {
  discard(q, {n1l, n1h, n2l, n2h, n3l, n3h}, heap);
}
void freeballocation4(Arr4<unsigned char> q, int32_t n1l, int32_t n1h, int32_t n2l, int32_t n2h, int32_t n3l,
                      int32_t n3h, int32_t, int32_t, Heap& heap) {
  discard(q, {n1l, n1h, n2l, n2h, n3l, n3h}, heap);
}

// ---- growing

constexpr Texts vectorGrowthTexts{" allocation failure 1 in reallocation1() \n"};
constexpr Texts rowGrowthTexts{" allocation failure 1 in reallocation2rows() \n",
                               " allocation failure 2 in reallocation2rows() \n"};
// The integer and byte row members share the first message with reallocation2rows.
constexpr Texts twinRowGrowthTexts{" allocation failure 1 in reallocation2rows() \n",
                                   " allocation failure 2 in reiallocation2rows() \n"};

Vec<float> reallocation1(Vec<float> v, int32_t nl, int32_t nrhOld, int32_t nrhNew, Heap& heap) {
  return grow(v, nrhOld, {nl, nrhNew}, vectorGrowthTexts, heap);
}
Vec<int32_t> reallocation1(Vec<int32_t> v, int32_t nl, int32_t nrhOld, int32_t nrhNew, Heap& heap) {
  return grow(v, nrhOld, {nl, nrhNew}, vectorGrowthTexts, heap);
}

Mat<float> reallocation2rows(Mat<float> m, int32_t nrl, int32_t nrhOld, int32_t nrhNew, int32_t ncl, int32_t nch,
                             Heap& heap) {
  return grow(m, nrhOld, {nrl, nrhNew, ncl, nch}, rowGrowthTexts, heap);
}
Mat<std::uint32_t> reallocation2rows(Mat<std::uint32_t> m, int32_t nrl, int32_t nrhOld, int32_t nrhNew, int32_t ncl,
                                     int32_t nch, Heap& heap) {
  return grow(m, nrhOld, {nrl, nrhNew, ncl, nch}, rowGrowthTexts, heap);
}
Mat<int32_t> reiallocation2rows(Mat<int32_t> m, int32_t nrl, int32_t nrhOld, int32_t nrhNew, int32_t ncl,
                                int32_t nch, Heap& heap) {
  return grow(m, nrhOld, {nrl, nrhNew, ncl, nch}, twinRowGrowthTexts, heap);
}
Mat<unsigned char> reballocation2rows(Mat<unsigned char> m, int32_t nrl, int32_t nrhOld, int32_t nrhNew,
                                      int32_t ncl, int32_t nch, Heap& heap) {
  return grow(m, nrhOld, {nrl, nrhNew, ncl, nch}, twinRowGrowthTexts, heap);
}
Mat<char> reballocation2rows(Mat<char> m, int32_t nrl, int32_t nrhOld, int32_t nrhNew, int32_t ncl, int32_t nch,
                             Heap& heap) {
  return grow(m, nrhOld, {nrl, nrhNew, ncl, nch}, twinRowGrowthTexts, heap);
}

}  // namespace talloc
