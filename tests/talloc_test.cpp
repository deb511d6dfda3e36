#include "talloc/talloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using talloc::Heap;
using talloc::Mat;
using talloc::Vec;

// Records every request and release and every message, and refuses the
// requests whose numbers (counted from 1) it was told to. Nothing is freed
// before the heap goes, so no address is handed out twice during a test.
class CountingHeap final : public Heap {
 public:
  // One entry per `zeroed` call. Defaulted equality compares address and byte count, so a whole
  // log can be matched against an expected order.
  struct Request {
    const void* address;  // null for a refused request
    std::size_t bytes;
    bool operator==(const Request&) const = default;
  };

  // Numbers in `refused` are positions in `requests`: {3} refuses the third `zeroed` call,
  // whatever it was for.
  explicit CountingHeap(std::set<std::size_t> refused = {}) : refused_(std::move(refused)) {}
  // Frees every block obtained, released or not; for refused entries the address is null and
  // `std::free(nullptr)` does nothing.
  ~CountingHeap() override {
    for (const Request& r : requests) std::free(const_cast<void*>(r.address));
  }

  // The entry is pushed before the refusal test so a refused request is still counted, and
  // `requests.size()` is then this request's own number.
  void* zeroed(std::size_t count, std::size_t size) override {
    requests.push_back({nullptr, count * size});
    if (refused_.count(requests.size()) != 0) return nullptr;
    void* block = std::calloc(count, size);
    requests.back().address = block;
    return block;
  }
  // Only logs the pointer and frees nothing, so released addresses are never reused during a test.
  void release(void* block) override { releases.push_back(block); }
  void report(const char* message) override { messages.emplace_back(message); }

  // Every block obtained has been given back exactly once, and nothing else has.
  bool balanced() const {
    // Compares the obtained and released pointers as sorted multisets: a missing release, a double
    // release, a foreign pointer or a null handed to `release` all make them differ.
    std::vector<const void*> taken;
    for (const Request& r : requests) {
      if (r.address != nullptr) taken.push_back(r.address);
    }
    std::vector<const void*> given(releases.begin(), releases.end());
    std::sort(taken.begin(), taken.end());
    std::sort(given.begin(), given.end());
    return taken == given;
  }

  std::vector<Request> requests;
  std::vector<const void*> releases;
  std::vector<std::string> messages;

 private:
  std::set<std::size_t> refused_;
};

// One inclusive index range, as the allocators take it: `low` and `high` of one dimension.
struct Dim {
  std::int32_t low;
  std::int32_t high;
  // Widens to 64 bits before subtracting, so extreme bounds do not overflow: {-2147483648,
  // 2147483647} gives 4294967296. `walk` calls this only on the ranges of arrays that were made.
  std::size_t count() const { return static_cast<std::size_t>(std::int64_t{high} - low + 1); }
};

// Calls f(lead..., low1, high1, low2, high2, ..., heap): an allocator with no
// lead, a release with the handle as its lead.
template <std::size_t N, class F, class... Lead>
auto callWith(F f, const Dim (&dims)[N], Heap& heap, Lead... lead) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return f(lead..., (I % 2 == 0 ? dims[I / 2].low : dims[I / 2].high)..., heap);
  }(std::make_index_sequence<2 * N>{});
}

// True only for `Vec<E>`, so `walk` descends into elements that are handles and visits every other
// element as a leaf.
template <class E>
constexpr bool isHandle = false;
template <class E>
constexpr bool isHandle<Vec<E>> = true;

// The blocks of an array reached through the caller's own indices: in the
// order they must be requested (each block, then depth first from the lowest
// index up) and in the order they must be given back (deepest and highest
// first, each pointer block after everything entered in it).
struct Walk {
  // Expected log: each block with its byte size, in pre-order.
  std::vector<CountingHeap::Request> requestOrder;
  // Expected release order: children before their parent, higher indices before lower.
  std::vector<const void*> releaseOrder;
  // Running leaf count, so every element of the whole array gets one global number `k`.
  std::int64_t elements = 0;
};

// Visits every element in ascending index order; on the way checks that each
// block's lowest and highest index land on its first and last entry.
template <class E, class Visit>
void walk(Vec<E> v, const Dim* dims, Walk& out, Visit visit) {
  const std::size_t n = dims->count();
  // A block's own request comes before any request for the blocks its entries point to.
  out.requestOrder.push_back({v.block(), n * sizeof(E)});
  // The first entry must answer to `low` and the last to `high`; e.g. for {-3, 3} the block holds
  // 7 entries and v[3] is block()+6.
  EXPECT_EQ(&v[dims->low], v.block());
  EXPECT_EQ(&v[dims->high], v.block() + (n - 1));
  std::vector<const void*> below;
  for (std::int64_t i = dims->low; i <= dims->high; ++i) {
    if constexpr (isHandle<E>) {
      // The inner walk starts from the current leaf count so numbering runs on across rows.
      Walk inner{{}, {}, out.elements};
      walk(v[static_cast<std::int32_t>(i)], dims + 1, inner, visit);
      out.requestOrder.insert(out.requestOrder.end(), inner.requestOrder.begin(), inner.requestOrder.end());
      // Each child's release list goes in front, so after rows 0 and 1 `below` is [row 1's blocks,
      // row 0's blocks].
      below.insert(below.begin(), inner.releaseOrder.begin(), inner.releaseOrder.end());
      out.elements = inner.elements;
    } else {
      // Leaves are numbered in ascending index order, depth first.
      visit(v[static_cast<std::int32_t>(i)], out.elements++);
    }
  }
  out.releaseOrder = below;
  // The block itself is released last, after everything entered in it.
  out.releaseOrder.push_back(v.block());
}

template <class T>
T valueFor(std::int64_t k) {
  // Gives every leaf a nonzero value, so none matches the zero fill checked first. One-byte types
  // stay in 1 to 120, which fits both signed and unsigned char.
  return static_cast<T>(sizeof(T) == 1 ? k % 120 + 1 : k + 1);
}

// Allocates with the bounds given, then checks the whole layout through the
// handle: every block requested once, in order, of the right size; every
// element zero at first and apart from every other; the release giving back
// every block at its own address, in order.
template <std::size_t N, class Allocate, class Release>
void checkArray(const char* member, Allocate allocate, Release release, const Dim (&dims)[N]) {
  // Adds the member's name to every failure reported inside this check.
  SCOPED_TRACE(member);
  CountingHeap heap;
  const auto a = callWith(allocate, dims, heap);
  ASSERT_TRUE(a);
  Walk layout;
  // The first walk checks the zero fill and records the expected request and release orders.
  walk(a, dims, layout, [](auto& e, std::int64_t) { EXPECT_EQ(e, std::decay_t<decltype(e)>{}); });
  // Matches the heap's whole log, proving every block was requested exactly once, in order, with
  // its size.
  EXPECT_EQ(heap.requests, layout.requestOrder);
  Walk writes;
  // All writes happen before any read, so two indices sharing one element would read back the
  // later write.
  walk(a, dims, writes, [](auto& e, std::int64_t k) { e = valueFor<std::decay_t<decltype(e)>>(k); });
  Walk reads;
  walk(a, dims, reads, [](auto& e, std::int64_t k) { EXPECT_EQ(e, valueFor<std::decay_t<decltype(e)>>(k)); });
  // The handle goes in as the lead argument, ahead of the same bounds.
  callWith(release, dims, heap, a);
  // Releases must match the expected order exactly, not merely as a set.
  EXPECT_EQ(heap.releases, layout.releaseOrder);
  // A successful allocation says nothing.
  EXPECT_TRUE(heap.messages.empty());
}

// An empty, reversed or wrapping range anywhere: null, nothing requested or
// said, and the release of the null handle with the same bounds gives back nothing.
template <std::size_t N, class Allocate, class Release>
void checkNull(const char* member, Allocate allocate, Release release, const Dim (&dims)[N]) {
  SCOPED_TRACE(member);
  CountingHeap heap;
  const auto a = callWith(allocate, dims, heap);
  EXPECT_FALSE(a);
  // The null handle is still released with the same bounds, which must give nothing back.
  callWith(release, dims, heap, a);
  EXPECT_TRUE(heap.requests.empty());
  EXPECT_TRUE(heap.releases.empty());
  EXPECT_TRUE(heap.messages.empty());
}

// Whether an allocator hands back a handle or null.
enum class Result { null, array };

// Allocates from a heap that refuses the requests numbered in `refused`,
// then releases what came back. Whatever the allocator kept must come back
// through the release, whatever it dropped it must have given back itself.
template <std::size_t N, class Allocate, class Release>
void checkFailure(const char* member, Allocate allocate, Release release, const Dim (&dims)[N],
                  std::set<std::size_t> refused, const std::vector<std::string>& messages, Result result,
                  std::size_t requests) {
  SCOPED_TRACE(member);
  CountingHeap heap(std::move(refused));
  const auto a = callWith(allocate, dims, heap);
  // Compares the whole message list: its exact text, one entry per report, in order.
  EXPECT_EQ(heap.messages, messages);
  EXPECT_EQ(a ? Result::array : Result::null, result);
  // The request count shows where the allocation stopped.
  EXPECT_EQ(heap.requests.size(), requests);
  callWith(release, dims, heap, a);
  // After the release the heap must be balanced: nothing leaked and nothing given back twice.
  EXPECT_TRUE(heap.balanced());
}

// Ranges include negative bounds, single entries and both ends of the 32-bit index range; e.g.
// {2147483640, 2147483647} holds 8 entries and {-2147483648, -2147483638} holds 11.
TEST(Layout, EveryMemberCoversItsRangesWithSeparateZeroFilledBlocks) {
  checkArray("allocation1", talloc::allocation1, talloc::freeallocation1, {{-3, 3}});
  checkArray("iallocation1", talloc::iallocation1, talloc::freeiallocation1, {{0, 0}});
  checkArray("iallocation1", talloc::iallocation1, talloc::freeiallocation1, {{-3, 3}});
  checkArray("iallocation1", talloc::iallocation1, talloc::freeiallocation1, {{2147483640, 2147483647}});
  checkArray("callocation1", talloc::callocation1, talloc::freecallocation1, {{-2147483648, -2147483638}});
  checkArray("ballocation1", talloc::ballocation1, talloc::freeballocation1, {{1, 5}});

  checkArray("allocation2", talloc::allocation2, talloc::freeallocation2, {{-1, 1}, {-2, 0}});
  checkArray("iallocation2", talloc::iallocation2, talloc::freeiallocation2, {{0, 300}, {0, 3}});
  checkArray("iallocation2", talloc::iallocation2, talloc::freeiallocation2, {{2, 5}, {-1, 1}});
  checkArray("iallocation2", talloc::iallocation2, talloc::freeiallocation2,
             {{2147483646, 2147483647}, {-2147483648, -2147483647}});
  checkArray("sallocation2", talloc::sallocation2, talloc::freesallocation2, {{0, 0}, {0, 9}});
  checkArray("uallocation2", talloc::uallocation2, talloc::freeuallocation2, {{3, 4}, {7, 7}});
  checkArray("callocation2", talloc::callocation2, talloc::freecallocation2, {{0, 0}, {0, 9}});
  checkArray("ballocation2", talloc::ballocation2, talloc::freeballocation2, {{-5, -3}, {1, 2}});
  checkArray("lallocation2", talloc::lallocation2, talloc::freelallocation2, {{0, 2}, {0, 1}});

  checkArray("allocation3", talloc::allocation3, talloc::freeallocation3, {{0, 1}, {0, 2}, {0, 3}});
  checkArray("iallocation3", talloc::iallocation3, talloc::freeiallocation3, {{-1, 0}, {5, 6}, {-2, 2}});
  checkArray("ballocation3", talloc::ballocation3, talloc::freeballocation3, {{1, 1}, {1, 1}, {1, 5}});
  checkArray("allocation4", talloc::allocation4, talloc::freeallocation4, {{1, 2}, {0, 0}, {0, 0}, {0, 0}});
  checkArray("allocation4", talloc::allocation4, talloc::freeallocation4, {{0, 1}, {-1, 0}, {2, 4}, {-3, -2}});
  checkArray("ballocation4", talloc::ballocation4, talloc::freeballocation4, {{1, 2}, {0, 1}, {0, 1}, {1, 3}});
}

// A range whose high bound lies below its low bound after passing 2147483647 is taken as two
// entries: index 2147483647 first, then -2147483648 right after it.
TEST(Layout, ARangeRunningPastTheLargestIndexWrapsIntoOneBlock) {
  CountingHeap heap;
  const auto v = talloc::iallocation1(2147483647, -2147483648, heap);
  ASSERT_EQ(heap.requests.size(), 1u);
  EXPECT_EQ(heap.requests[0].bytes, 2 * sizeof(std::int32_t));
  EXPECT_EQ(&v[2147483647], v.block());
  EXPECT_EQ(&v[-2147483648], v.block() + 1);
  talloc::freeiallocation1(v, 2147483647, -2147483648, heap);
  EXPECT_TRUE(heap.balanced());
}

// {0, 2147483647} would hold 2147483648 entries and {-2147483648, 2147483647} 4294967296. Where
// only an inner range is bad, no request at all may appear, so it must be caught before the outer
// pointer block is requested.
TEST(Ranges, EmptyReversedOrWrappingRangesGiveNullAndRequestNothing) {
  checkNull("iallocation1", talloc::iallocation1, talloc::freeiallocation1, {{5, 4}});
  checkNull("iallocation1", talloc::iallocation1, talloc::freeiallocation1, {{0, 2147483647}});
  checkNull("iallocation1", talloc::iallocation1, talloc::freeiallocation1, {{-2147483648, 2147483647}});
  checkNull("allocation1", talloc::allocation1, talloc::freeallocation1, {{1, -2147483647}});
  checkNull("iallocation2", talloc::iallocation2, talloc::freeiallocation2, {{1, 0}, {0, 3}});
  checkNull("iallocation2", talloc::iallocation2, talloc::freeiallocation2, {{0, 3}, {4, 3}});
  checkNull("allocation2", talloc::allocation2, talloc::freeallocation2, {{0, 3}, {-1, 2147483647}});
  checkNull("allocation3", talloc::allocation3, talloc::freeallocation3, {{0, 1}, {0, 1}, {1, 0}});
  checkNull("ballocation3", talloc::ballocation3, talloc::freeballocation3, {{0, 1}, {2, 1}, {0, 1}});
  checkNull("allocation4", talloc::allocation4, talloc::freeallocation4, {{0, 1}, {0, 1}, {0, 1}, {3, 2}});
  checkNull("ballocation4", talloc::ballocation4, talloc::freeballocation4, {{0, 1}, {0, 1}, {9, 0}, {0, 1}});
}

TEST(Failure, PointerBlocksEndTheAllocationAndInnermostBlocksAreSkipped) {
  using R = Result;
  // A 3 x 2 matrix takes 4 requests: the pointer array, then rows 0 to 2.
  const Dim matrix[] = {{0, 2}, {0, 1}};
  // The 3 x 2 matrix takes requests 1 to 4: the pointer array, then rows 0 to 2. Refusing request
  // 1 ends the allocation with null after that one request.
  checkFailure("iallocation2", talloc::iallocation2, talloc::freeiallocation2, matrix, {1},
               {" allocation failure 1 in iallocation2\n"}, R::null, 1);
  // Refusing rows 1 and 2 still gives the array, with one message per refused row; the release
  // must then skip the rows left null to stay balanced.
  checkFailure("iallocation2", talloc::iallocation2, talloc::freeiallocation2, matrix, {3, 4},
               {" allocation failure 2 in iallocation2\n", " allocation failure 2 in iallocation2\n"}, R::array, 4);
  checkFailure("sallocation2", talloc::sallocation2, talloc::freesallocation2, matrix, {1},
               {" allocation failure 1 in sallocation2\n"}, R::null, 1);
  checkFailure("sallocation2", talloc::sallocation2, talloc::freesallocation2, matrix, {2},
               {" allocation failure 2 in sallocation2\n"}, R::array, 4);
  checkFailure("uallocation2", talloc::uallocation2, talloc::freeuallocation2, matrix, {1},
               {" allocation failure 1 in uallocation2\n"}, R::null, 1);
  checkFailure("uallocation2", talloc::uallocation2, talloc::freeuallocation2, matrix, {4},
               {" allocation failure 2 in uallocation2\n"}, R::array, 4);
  // The message text differs between members and is matched as given, including the "() " forms.
  checkFailure("callocation2", talloc::callocation2, talloc::freecallocation2, matrix, {1},
               {" allocation failure 1 in callocation2() \n"}, R::null, 1);
  checkFailure("callocation2", talloc::callocation2, talloc::freecallocation2, matrix, {3},
               {" allocation failure 2 in callocation2() \n"}, R::array, 4);
  checkFailure("ballocation2", talloc::ballocation2, talloc::freeballocation2, matrix, {1},
               {" allocation failure 1 in ballocation2() \n"}, R::null, 1);
  checkFailure("ballocation2", talloc::ballocation2, talloc::freeballocation2, matrix, {3},
               {" allocation failure 2 in ballocation2() \n"}, R::array, 4);
  checkFailure("lallocation2", talloc::lallocation2, talloc::freelallocation2, matrix, {1},
               {" allocation failure 1 in lallocation2() \n"}, R::null, 1);
  checkFailure("lallocation2", talloc::lallocation2, talloc::freelallocation2, matrix, {3},
               {" allocation failure 2 in lallocation2() \n"}, R::array, 4);

  // 2 x 2 x 2: top; level 2 of 0 (2); innermost (0,0) (3) and (0,1) (4); level 2 of 1 (5); (1,0) (6), (1,1) (7).
  const Dim cube[] = {{0, 1}, {0, 1}, {0, 1}};
  // Refusing the top block gives null after one request.
  checkFailure("allocation3", talloc::allocation3, talloc::freeallocation3, cube, {1},
               {" allocation failure 1 in allocation3() \n"}, R::null, 1);
  // Refusing the second level-2 block gives null. The four blocks already obtained must have been
  // given back by the allocator, since releasing null gives nothing back.
  checkFailure("allocation3", talloc::allocation3, talloc::freeallocation3, cube, {5},
               {" allocation failure 2 in allocation3() \n"}, R::null, 5);
  // Refusing two innermost blocks, (0,1) and (1,1), still gives the array after all 7 requests,
  // with one level-3 message each.
  checkFailure("allocation3", talloc::allocation3, talloc::freeallocation3, cube, {4, 7},
               {" allocation failure 3 in allocation3() \n", " allocation failure 3 in allocation3() \n"}, R::array,
               7);
  checkFailure("iallocation3", talloc::iallocation3, talloc::freeiallocation3, cube, {1},
               {" allocation failure 1 in iallocation3\n"}, R::null, 1);
  // Here the first level-2 block is refused, which stops everything after 2 requests.
  checkFailure("iallocation3", talloc::iallocation3, talloc::freeiallocation3, cube, {2},
               {" allocation failure 2 in iallocation3\n"}, R::null, 2);
  checkFailure("iallocation3", talloc::iallocation3, talloc::freeiallocation3, cube, {6},
               {" allocation failure 3 in iallocation3\n"}, R::array, 7);
  checkFailure("ballocation3", talloc::ballocation3, talloc::freeballocation3, cube, {1},
               {" allocation failure 1 in ballocation3\n"}, R::null, 1);
  checkFailure("ballocation3", talloc::ballocation3, talloc::freeballocation3, cube, {5},
               {" allocation failure 2 in ballocation3\n"}, R::null, 5);
  // Refusing innermost (0,0), the third request, leaves that block null, but all 7 are still
  // requested.
  checkFailure("ballocation3", talloc::ballocation3, talloc::freeballocation3, cube, {3},
               {" allocation failure 3 in ballocation3\n"}, R::array, 7);

  // 2 x 2 x 2 x 1: top (1); q[0] (2); q[0][0] (3), its blocks (4, 5); q[0][1] (6), its blocks (7, 8);
  // q[1] (9); q[1][0] (10), its blocks (11, 12); q[1][1] (13), its blocks (14, 15).
  const Dim hyper[] = {{0, 1}, {0, 1}, {0, 1}, {0, 0}};
  // Each tuple: refused request, level digit in the message, result, request count. 9 is q[1], 6
  // is q[0][1] and 12 is an innermost block, which alone leaves a usable array.
  for (const auto& [refused, level, result, requests] :
       {std::tuple{1u, '1', R::null, 1u}, {9u, '2', R::null, 9u}, {6u, '3', R::null, 6u}, {12u, '4', R::array, 15u}}) {
    // Building it from a char makes e.g. " allocation failure 4 in allocation4() \n";
    // `ballocation4` is held to the same text.
    const std::string message = std::string(" allocation failure ") + level + " in allocation4() \n";
    checkFailure("allocation4", talloc::allocation4, talloc::freeallocation4, hyper, {refused}, {message}, result,
                 requests);
    checkFailure("ballocation4", talloc::ballocation4, talloc::freeballocation4, hyper, {refused}, {message}, result,
                 requests);
  }
}

// Request 3 is row 1 (1 is the pointer array, 2 is row 0), so only m[1] stays null while row 2 is
// made and zero-filled.
TEST(Failure, AFailedRowIsLeftNullWhileTheOthersAreMade) {
  CountingHeap heap({3});
  const auto m = talloc::iallocation2(0, 2, -1, 1, heap);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m[0]);
  EXPECT_FALSE(m[1]);
  ASSERT_TRUE(m[2]);
  EXPECT_EQ(m[2][1], 0);
  talloc::freeiallocation2(m, 0, 2, -1, 1, heap);
  EXPECT_TRUE(heap.balanced());
}

// A refused vector gives null without any message.
TEST(Failure, VectorsSayNothing) {
  CountingHeap heap({1});
  EXPECT_FALSE(talloc::iallocation1(0, 3, heap));
  EXPECT_TRUE(heap.messages.empty());
}

// allocation2 asserts each block it obtains ahead of its message; with the
// assertions compiled out it reports like every other matrix.
TEST(Allocation2DeathTest, AssertsEachBlockBeforeReporting) {
  // Under NDEBUG the same expectations as other matrices hold; otherwise the refusal must trip an
  // assertion before any message, which the death regex matches.
  const Dim matrix[] = {{0, 2}, {0, 1}};
#ifdef NDEBUG
  checkFailure("allocation2", talloc::allocation2, talloc::freeallocation2, matrix, {1},
               {" allocation failure 1 in allocation2() \n"}, Result::null, 1);
  checkFailure("allocation2", talloc::allocation2, talloc::freeallocation2, matrix, {3},
               {" allocation failure 2 in allocation2() \n"}, Result::array, 4);
#else
  EXPECT_DEATH(checkFailure("allocation2", talloc::allocation2, talloc::freeallocation2, matrix, {1}, {},
                            Result::null, 1),
               "`m' failed");
  // The brackets are escaped because the expected text is a regular expression.
  EXPECT_DEATH(checkFailure("allocation2", talloc::allocation2, talloc::freeallocation2, matrix, {3}, {},
                            Result::array, 4),
               "`m\\[j\\]' failed");
#endif
}

// `reallocation1(v, 1, 3, 5, heap)` takes the old low, old high and new high.
template <class T, class Allocate, class Release>
void checkVectorGrowth(Allocate allocate, Release release) {
  CountingHeap heap;
  const Vec<T> v = allocate(1, 3, heap);
  v[1] = 7;
  v[2] = 8;
  v[3] = 9;
  const Vec<T> w = talloc::reallocation1(v, 1, 3, 5, heap);
  ASSERT_TRUE(w);
  // Only the original block and the larger one are requested.
  ASSERT_EQ(heap.requests.size(), 2u);
  EXPECT_EQ(heap.requests[1], (CountingHeap::Request{w.block(), 5 * sizeof(T)}));
  // Growth itself gives the old block back; the final release accounts for the new one.
  EXPECT_EQ(heap.releases, std::vector<const void*>{v.block()});
  EXPECT_EQ(&w[1], w.block());
  const std::vector<T> expected{7, 8, 9, 0, 0};
  // The three old values are copied into the first entries and the two new entries stay zero.
  EXPECT_EQ(std::vector<T>(w.block(), w.block() + 5), expected);
  // The release takes the grown bounds 1 to 5.
  release(w, 1, 5, heap);
  EXPECT_TRUE(heap.balanced());
  EXPECT_TRUE(heap.messages.empty());
}

TEST(Growth, AVectorIsCopiedIntoALargerBlockAndTheOldOneGivenBack) {
  checkVectorGrowth<float>(talloc::allocation1, talloc::freeallocation1);
  checkVectorGrowth<std::int32_t>(talloc::iallocation1, talloc::freeiallocation1);
}

// `grow(m, 0, 2, 4, -1, 1, heap)` takes the old low row, old high row, new high row and the column
// bounds.
template <class T, class Allocate, class Release, class Grow>
void checkRowGrowth(Allocate allocate, Release release, Grow grow) {
  CountingHeap heap;
  const Mat<T> m = allocate(0, 2, -1, 1, heap);
  m[1][1] = 5;
  // Row addresses are taken before growth to show the rows are handed over, not copied.
  const std::vector<const void*> rows{m[0].block(), m[1].block(), m[2].block()};
  const Mat<T> w = grow(m, 0, 2, 4, -1, 1, heap);
  ASSERT_TRUE(w);
  for (std::int32_t i = 0; i <= 2; ++i) EXPECT_EQ(w[i].block(), rows[static_cast<std::size_t>(i)]);
  EXPECT_EQ(w[1][1], 5);
  const std::vector<CountingHeap::Request> made{{w.block(), 5 * sizeof(Vec<T>)},
                                                {w[3].block(), 3 * sizeof(T)},
                                                {w[4].block(), 3 * sizeof(T)}};
  // The original matrix used requests 1 to 4; growth adds a 5-entry pointer array and two 3-entry
  // rows, in that order.
  EXPECT_EQ(std::vector(heap.requests.begin() + 4, heap.requests.end()), made);
  for (std::int32_t i = 3; i <= 4; ++i) {
    EXPECT_EQ(&w[i][-1], w[i].block());
    for (std::int32_t j = -1; j <= 1; ++j) EXPECT_EQ(w[i][j], 0);
  }
  // Only the old pointer array is given back by growth.
  EXPECT_EQ(heap.releases, std::vector<const void*>{m.block()});
  release(w, 0, 4, -1, 1, heap);
  EXPECT_TRUE(heap.balanced());
  EXPECT_TRUE(heap.messages.empty());
}

// The row members are overloaded by element type, so they travel as callables.
constexpr auto growRows = [](auto&&... a) { return talloc::reallocation2rows(a...); };
constexpr auto growIntRows = [](auto&&... a) { return talloc::reiallocation2rows(a...); };
constexpr auto growByteRows = [](auto&&... a) { return talloc::reballocation2rows(a...); };

TEST(Growth, MatrixRowsAreHandedOverAndNewRowsAdded) {
  checkRowGrowth<float>(talloc::allocation2, talloc::freeallocation2, growRows);
  checkRowGrowth<std::uint32_t>(talloc::uallocation2, talloc::freeuallocation2, growRows);
  checkRowGrowth<std::int32_t>(talloc::iallocation2, talloc::freeiallocation2, growIntRows);
  // `lallocation2` holds 32-bit ints, so it grows through the int variant.
  checkRowGrowth<std::int32_t>(talloc::lallocation2, talloc::freelallocation2, growIntRows);
  checkRowGrowth<unsigned char>(talloc::ballocation2, talloc::freeballocation2, growByteRows);
  checkRowGrowth<char>(talloc::callocation2, talloc::freecallocation2, growByteRows);
}

TEST(Growth, NothingToGrowIntoLeavesTheArrayAlone) {
  CountingHeap heap;
  const auto v = talloc::allocation1(0, 3, heap);
  v[3] = 4;
  // nl above the new top; a new count that wraps negative; a wrapped old
  // range of 10 elements whose "larger" new range holds only one.
  EXPECT_FALSE(talloc::reallocation1(v, 10, 3, 5, heap));
  // A new high of 2147483647 from low 0 would mean 2147483648 entries.
  EXPECT_FALSE(talloc::reallocation1(v, 0, 3, 2147483647, heap));
  // The count wraps: -2147483640 - 2147483647 + 1 + 4294967296 = 10 entries.
  const auto wrapped = talloc::allocation1(2147483647, -2147483640, heap);
  // The new range 2147483647 to 2147483647 holds one entry, fewer than the ten already there.
  EXPECT_FALSE(talloc::reallocation1(wrapped, 2147483647, -2147483640, 2147483647, heap));
  const auto m = talloc::iallocation2(0, 2, 0, 1, heap);
  // The column range 1 to 0 is reversed.
  EXPECT_FALSE(talloc::reiallocation2rows(m, 0, 2, 4, 1, 0, heap));
  EXPECT_FALSE(talloc::reiallocation2rows(m, 0, 2, 2147483647, 0, 1, heap));
  // Six requests: one each for `v` and `wrapped` and four for `m`; no failed growth requested
  // anything.
  EXPECT_EQ(heap.requests.size(), 6u);
  EXPECT_TRUE(heap.releases.empty());
  EXPECT_EQ(v[3], 4);
  talloc::freeallocation1(v, 0, 3, heap);
  talloc::freeallocation1(wrapped, 2147483647, -2147483640, heap);
  talloc::freeiallocation2(m, 0, 2, 0, 1, heap);
  EXPECT_TRUE(heap.balanced());
  EXPECT_TRUE(heap.messages.empty());
}

// Request 2 is the larger block; its refusal is reported with `reallocation1`'s text and `v` stays
// whole and unreleased.
TEST(Growth, AVectorThatCannotBeHadIsReportedAndTheOldOneKept) {
  CountingHeap heap({2});
  const auto v = talloc::iallocation1(1, 3, heap);
  v[2] = 8;
  EXPECT_FALSE(talloc::reallocation1(v, 1, 3, 5, heap));
  EXPECT_EQ(heap.messages, std::vector<std::string>{" allocation failure 1 in reallocation1() \n"});
  EXPECT_TRUE(heap.releases.empty());
  EXPECT_EQ(v[2], 8);
  talloc::freeiallocation1(v, 1, 3, heap);
  EXPECT_TRUE(heap.balanced());
}

// A 3 x 2 matrix takes requests 1 to 4; growing it to 5 rows requests the
// new pointer array (5), then rows 3 (6) and 4 (7).
template <class T, class Allocate, class Release, class Grow>
void checkRowGrowthFailure(const char* member, Allocate allocate, Release release, Grow grow,
                           std::size_t refused, const std::string& message, Result result) {
  SCOPED_TRACE(member);
  // Requests 1 to 4 make the matrix; growing to 5 rows requests the pointer array (5) and rows 3
  // (6) and 4 (7).
  CountingHeap heap({refused});
  const Mat<T> m = allocate(0, 2, 0, 1, heap);
  const Mat<T> w = grow(m, 0, 2, 4, 0, 1, heap);
  EXPECT_EQ(heap.messages, std::vector<std::string>{message});
  if (result == Result::null) {
    ASSERT_FALSE(w);
    EXPECT_EQ(heap.requests.size(), 5u);
    EXPECT_TRUE(heap.releases.empty());
    // A refused pointer array must leave the old matrix intact for the caller to release with its
    // old bounds.
    release(m, 0, 2, 0, 1, heap);
  } else {
    ASSERT_TRUE(w);
    EXPECT_EQ(heap.requests.size(), 7u);
    // A refused row is left null while the later row is still made.
    EXPECT_FALSE(w[3]);
    EXPECT_TRUE(w[4]);
    release(w, 0, 4, 0, 1, heap);
  }
  EXPECT_TRUE(heap.balanced());
}

// Refusing the new pointer array (5) gives the `reallocation2rows` text for every variant;
// refusing a row (6) gives the `reiallocation2rows` text for both the int and the byte variants.
TEST(Growth, RowFailuresAreReportedInTheSharedWords) {
  const std::string first = " allocation failure 1 in reallocation2rows() \n";
  const std::string second = " allocation failure 2 in reallocation2rows() \n";
  const std::string twinSecond = " allocation failure 2 in reiallocation2rows() \n";
  const auto a = talloc::allocation2;
  const auto fa = talloc::freeallocation2;
  const auto i = talloc::iallocation2;
  const auto fi = talloc::freeiallocation2;
  const auto b = talloc::ballocation2;
  const auto fb = talloc::freeballocation2;
  checkRowGrowthFailure<float>("reallocation2rows", a, fa, growRows, 5, first, Result::null);
  checkRowGrowthFailure<float>("reallocation2rows", a, fa, growRows, 6, second, Result::array);
  checkRowGrowthFailure<std::int32_t>("reiallocation2rows", i, fi, growIntRows, 5, first, Result::null);
  checkRowGrowthFailure<std::int32_t>("reiallocation2rows", i, fi, growIntRows, 6, twinSecond, Result::array);
  checkRowGrowthFailure<unsigned char>("reballocation2rows", b, fb, growByteRows, 5, first, Result::null);
  checkRowGrowthFailure<unsigned char>("reballocation2rows", b, fb, growByteRows, 6, twinSecond, Result::array);
}

// A new high not above the old one (3 after 3, 1 after 2) must fail the assertion naming "nrhOld <
// nrhNew".
TEST(GrowthDeathTest, ARequestThatDoesNotGrowFailsItsAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  CountingHeap heap;
  const auto v = talloc::allocation1(1, 3, heap);
  EXPECT_DEATH(talloc::reallocation1(v, 1, 3, 3, heap), "nrhOld < nrhNew");
  const auto m = talloc::iallocation2(0, 2, 0, 1, heap);
  EXPECT_DEATH(talloc::reiallocation2rows(m, 0, 2, 1, 0, 1, heap), "nrhOld < nrhNew");
  // Death tests run the failing call in a child process, so the parent still owns both arrays and
  // frees them.
  talloc::freeallocation1(v, 1, 3, heap);
  talloc::freeiallocation2(m, 0, 2, 0, 1, heap);
#endif
}

TEST(SystemHeap, ServesTheDefaultsAndReportsOnStandardOutput) {
  // The overloads without a heap argument use the system heap; the far corner m[300][3] must be
  // writable and m[0][0] must start at zero.
  const auto m = talloc::iallocation2(0, 300, 0, 3);
  m[300][3] = 1;
  EXPECT_EQ(m[0][0], 0);
  talloc::freeiallocation2(m, 0, 300, 0, 3);

  testing::internal::CaptureStdout();
  talloc::systemHeap().report(" allocation failure 1 in iallocation2\n");
  // Flushing pushes any buffered output out before the capture ends; the message must appear
  // exactly as passed.
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " allocation failure 1 in iallocation2\n");
}

}  // namespace
