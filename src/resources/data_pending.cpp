// Temporary stand-in for the common heap sort until the utilities land; removed then.
#include "resources/util.h"

#include <cstring>
#include <vector>

namespace {
// Sorts an array of any element type in place as a binary max-heap: heap_sort builds the heap with
// sift, then moves the root behind the shrinking heap again and again. Equal elements may change
// order.
void swap_bytes(unsigned char* a, unsigned char* b, size_t size) {
    for (size_t i = 0; i < size; i++)
        std::swap(a[i], b[i]);
}
void sift(unsigned char* base, size_t root, size_t count, size_t size, int (*compare)(const void*, const void*)) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count)
            return;
        if (child + 1 < count && compare(base + child * size, base + (child + 1) * size) < 0)
            child++;
        if (compare(base + root * size, base + child * size) >= 0)
            return;
        swap_bytes(base + root * size, base + child * size, size);
        root = child;
    }
}
}  // namespace

void heap_sort(void* base, size_t count, size_t element_size, int (*compare)(const void*, const void*)) {
    unsigned char* b = static_cast<unsigned char*>(base);
    if (count < 2)
        return;
    for (size_t i = count / 2; i-- > 0;)
        sift(b, i, count, element_size, compare);
    // The largest remaining element goes to its final slot at end; sift then works on the end
    // elements before it.
    for (size_t end = count - 1; end > 0; end--) {
        swap_bytes(b, b + end * element_size, element_size);
        sift(b, 0, end, element_size, compare);
    }
}
