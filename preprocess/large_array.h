// SPDX-License-Identifier: GPL-3.0-or-later
// Arrays of hundreds of megabytes (the edges and the pixel forest of the
// segmentation) in memory the kernel may back with 2 MB pages: one page
// fault per 2 MB instead of per 4 KB, and far fewer address-translation
// misses where the array is read in no particular order. The elements are
// left uninitialised, so T must be a trivial type.
#pragma once

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

struct FreeLargeArray {
    void operator()(void *p) const { std::free(p); }
};

template <class T>
using LargeArray = std::unique_ptr<T[], FreeLargeArray>;

template <class T>
LargeArray<T> allocateLargeArray(size_t count)
{
    static_assert(std::is_trivial<T>::value, "the elements are not constructed");
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t bytes = std::max<size_t>(count * sizeof(T), 1);
    void *p;
    if (bytes < 2 * kHugePage) {
        p = std::malloc(bytes);
    } else {
        p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
        if (p != nullptr)
            madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it, 4 KB pages
    }
    if (p == nullptr)
        throw std::bad_alloc();
    return LargeArray<T>(static_cast<T *>(p));
}
