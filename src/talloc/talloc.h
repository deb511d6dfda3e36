// Index-ranged arrays: vectors, matrices and three- and four-dimensional
// arrays whose every dimension runs over an inclusive range of 32-bit indices
// chosen by the caller, subscripted with those very indices.
//
// Every block is a separate zero-filled block obtained from a Heap. A handle
// keeps the block's address and its lowest index and subtracts the latter on
// each access, so no pointer is ever moved outside its block. Handles carry
// no bounds: the caller keeps them and gives the same bounds to the release.
// An empty or reversed range (a count of zero or less in 32-bit wrapping
// arithmetic) gives a null handle, silently, with nothing requested.
#ifndef OBPARSER_TALLOC_TALLOC_H
#define OBPARSER_TALLOC_TALLOC_H

#include <cstddef>
#include <cstdint>

namespace talloc {

// Where every block comes from and where failures are told. The default
// serves calloc/free and writes messages to standard output as they are;
// tests substitute one that counts requests and can refuse chosen ones.
class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  virtual ~Heap() = default;

  // count elements of size bytes each, all bits zero; null on failure.
  virtual void* zeroed(std::size_t count, std::size_t size);
  // Gives back a block at exactly the address zeroed returned; never null.
  virtual void release(void* block);
  // A failure message, written exactly as given.
  virtual void report(const char* message);
};

// The stateless default heap.
Heap& systemHeap();

// A block of T entries whose first entry has index low(). Indices and the
// lowest index are subtracted in 32-bit wrapping arithmetic, the same
// arithmetic the counts are formed in, so an index never overflows.
template <class T>
class Vec {
 public:
  using element_type = T;

  Vec() = default;
  Vec(T* block, std::int32_t low) : block_(block), low_(low) {}

  T& operator[](std::int32_t i) const {
    return block_[static_cast<std::uint32_t>(i) - static_cast<std::uint32_t>(low_)];
  }
  explicit operator bool() const { return block_ != nullptr; }
  // The address the allocator obtained; null for a null handle.
  T* block() const { return block_; }
  std::int32_t low() const { return low_; }

 private:
  T* block_ = nullptr;
  std::int32_t low_ = 0;
};

// A matrix is a block of row handles: m[i] is row i, m[i][j] its element j.
// A row handle can be handed to another matrix as it is. The deeper arrays
// nest the same way.
template <class T>
using Mat = Vec<Vec<T>>;
template <class T>
using Arr3 = Vec<Mat<T>>;
template <class T>
using Arr4 = Vec<Arr3<T>>;

// Vectors. A failed request gives a null handle; vectors report nothing.
Vec<float> allocation1(std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());
Vec<std::int32_t> iallocation1(std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());
Vec<char> callocation1(std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());
Vec<unsigned char> ballocation1(std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());

void freeallocation1(Vec<float> v, std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());
void freeiallocation1(Vec<std::int32_t> v, std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());
void freecallocation1(Vec<char> v, std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());
void freeballocation1(Vec<unsigned char> v, std::int32_t nl, std::int32_t nh, Heap& heap = systemHeap());

// Matrices: the pointer array first, then the rows in ascending order. A
// pointer array that cannot be had is reported and gives a null handle; a
// row that cannot be had is reported and left null, and the rest are made.
// allocation2 asserts each block it obtains before it reports.
Mat<float> allocation2(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                       Heap& heap = systemHeap());
Mat<std::int32_t> iallocation2(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                               Heap& heap = systemHeap());
Mat<std::int16_t> sallocation2(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                               Heap& heap = systemHeap());
Mat<std::uint32_t> uallocation2(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                                Heap& heap = systemHeap());
Mat<char> callocation2(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                       Heap& heap = systemHeap());
Mat<unsigned char> ballocation2(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                                Heap& heap = systemHeap());
Mat<std::int32_t> lallocation2(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                               Heap& heap = systemHeap());

// Rows nrh down to nrl, then the pointer array. The column bounds play no part.
void freeallocation2(Mat<float> m, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                     Heap& heap = systemHeap());
void freeiallocation2(Mat<std::int32_t> m, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                      Heap& heap = systemHeap());
void freesallocation2(Mat<std::int16_t> m, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                      Heap& heap = systemHeap());
void freeuallocation2(Mat<std::uint32_t> m, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                      Heap& heap = systemHeap());
void freecallocation2(Mat<char> m, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                      Heap& heap = systemHeap());
void freeballocation2(Mat<unsigned char> m, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                      Heap& heap = systemHeap());
void freelallocation2(Mat<std::int32_t> m, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                      Heap& heap = systemHeap());

// Three- and four-dimensional arrays, requested depth first in ascending
// index order. A pointer block at any level that cannot be had is reported,
// everything taken so far is given back and the handle is null; an innermost
// block that cannot be had is reported and left null.
Arr3<float> allocation3(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch, std::int32_t ndl,
                        std::int32_t ndh, Heap& heap = systemHeap());
Arr3<std::int32_t> iallocation3(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                                std::int32_t ndl, std::int32_t ndh, Heap& heap = systemHeap());
Arr3<unsigned char> ballocation3(std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                                 std::int32_t ndl, std::int32_t ndh, Heap& heap = systemHeap());
Arr4<float> allocation4(std::int32_t n1l, std::int32_t n1h, std::int32_t n2l, std::int32_t n2h, std::int32_t n3l,
                        std::int32_t n3h, std::int32_t n4l, std::int32_t n4h, Heap& heap = systemHeap());
Arr4<unsigned char> ballocation4(std::int32_t n1l, std::int32_t n1h, std::int32_t n2l, std::int32_t n2h,
                                 std::int32_t n3l, std::int32_t n3h, std::int32_t n4l, std::int32_t n4h,
                                 Heap& heap = systemHeap());

// Deepest blocks first, highest indices first, the top array last. The
// highest index of the last dimension plays no part.
void freeallocation3(Arr3<float> t, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                     std::int32_t ndl, std::int32_t ndh, Heap& heap = systemHeap());
void freeiallocation3(Arr3<std::int32_t> t, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl, std::int32_t nch,
                      std::int32_t ndl, std::int32_t ndh, Heap& heap = systemHeap());
void freeballocation3(Arr3<unsigned char> t, std::int32_t nrl, std::int32_t nrh, std::int32_t ncl,
                      std::int32_t nch, std::int32_t ndl, std::int32_t ndh, Heap& heap = systemHeap());
void freeallocation4(Arr4<float> q, std::int32_t n1l, std::int32_t n1h, std::int32_t n2l, std::int32_t n2h,
                     std::int32_t n3l, std::int32_t n3h, std::int32_t n4l, std::int32_t n4h,
                     Heap& heap = systemHeap());
void freeballocation4(Arr4<unsigned char> q, std::int32_t n1l, std::int32_t n1h, std::int32_t n2l, std::int32_t n2h,
                      std::int32_t n3l, std::int32_t n3h, std::int32_t n4l, std::int32_t n4h,
                      Heap& heap = systemHeap());

// Growing. The caller must ask for more than it has (nrhOld < nrhNew, an
// assertion). A null result means nothing was changed and the array given
// is still the caller's: an empty new range, a request that does not grow,
// or a new vector or pointer array that could not be had (reported).
// Otherwise the array given is gone and the result is released with nrhNew
// as its highest index.
//
// reallocation1 copies the elements into a new block and gives back the
// old one; elements past nrhOld read 0.
Vec<float> reallocation1(Vec<float> v, std::int32_t nl, std::int32_t nrhOld, std::int32_t nrhNew,
                         Heap& heap = systemHeap());
Vec<std::int32_t> reallocation1(Vec<std::int32_t> v, std::int32_t nl, std::int32_t nrhOld, std::int32_t nrhNew,
                                Heap& heap = systemHeap());

// The row members hand the very row blocks to a new pointer array, make the
// new rows with the column bounds given (which must be the old matrix's) and
// give back only the old pointer array. A new row that cannot be had is
// reported and left null.
Mat<float> reallocation2rows(Mat<float> m, std::int32_t nrl, std::int32_t nrhOld, std::int32_t nrhNew,
                             std::int32_t ncl, std::int32_t nch, Heap& heap = systemHeap());
Mat<std::uint32_t> reallocation2rows(Mat<std::uint32_t> m, std::int32_t nrl, std::int32_t nrhOld,
                                     std::int32_t nrhNew, std::int32_t ncl, std::int32_t nch,
                                     Heap& heap = systemHeap());
Mat<std::int32_t> reiallocation2rows(Mat<std::int32_t> m, std::int32_t nrl, std::int32_t nrhOld, std::int32_t nrhNew,
                                     std::int32_t ncl, std::int32_t nch, Heap& heap = systemHeap());
Mat<unsigned char> reballocation2rows(Mat<unsigned char> m, std::int32_t nrl, std::int32_t nrhOld,
                                      std::int32_t nrhNew, std::int32_t ncl, std::int32_t nch,
                                      Heap& heap = systemHeap());
Mat<char> reballocation2rows(Mat<char> m, std::int32_t nrl, std::int32_t nrhOld, std::int32_t nrhNew,
                             std::int32_t ncl, std::int32_t nch, Heap& heap = systemHeap());

}  // namespace talloc

#endif  // OBPARSER_TALLOC_TALLOC_H
