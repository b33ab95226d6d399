// The forms of the global allocation functions that follow from a replaced plain
// `operator new(std::size_t)`: include this in exactly one file of a test program that defines
// that one function itself (with memory from malloc), and every other form goes through it, with
// every delete giving the memory back with free.
#pragma once

#include <cstdlib>
#include <new>

// The compiler cannot see that the replacements pair malloc with free once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new[](std::size_t size) {
    return ::operator new(size);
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
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
