// A counting replacement of the global allocation functions for allocation-failure sweeps:
// g_liveBlocks counts the blocks handed out and not yet deleted, and g_countdown makes the
// allocation it counts down to fail with std::bad_alloc (0: the next one; -1: none). Include it
// in exactly one file of a test program; every form of new and delete goes through malloc and
// free.
#pragma once

#include <cstdlib>
#include <new>

namespace {

long g_liveBlocks = 0;  // blocks handed out by operator new and not yet deleted
long g_countdown = -1;  // the allocation that fails: 0 the next one; -1 none

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    if (g_countdown >= 0 && g_countdown-- == 0) throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        ++g_liveBlocks;
        return p;
    }
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void *p) noexcept {
    if (p != nullptr) --g_liveBlocks;
    std::free(p);
}
void operator delete[](void *p) noexcept {
    ::operator delete(p);
}
void operator delete(void *p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    ::operator delete(p);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return ::operator new(size, std::nothrow);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    ::operator delete(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    ::operator delete(p);
}
