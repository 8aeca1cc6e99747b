// Preloaded into flic by the tests: once FLIC_TEST_NEW_BLOCKS blocks of at
// least FLIC_TEST_NEW_BYTES bytes have come from operator new, every further
// one of that size throws std::bad_alloc (the nothrow forms return null), as
// when memory runs out in the middle of the work. Every form of new and
// delete is replaced, so that all of them allocate and free alike.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> large;

bool Refused(std::size_t size) {
    static const char* bytes = std::getenv("FLIC_TEST_NEW_BYTES");
    static const char* blocks = std::getenv("FLIC_TEST_NEW_BLOCKS");
    if (!bytes || !blocks || size < std::size_t(std::atol(bytes))) return false;
    return large.fetch_add(1) >= std::atol(blocks);
}

void* Allocate(std::size_t size) {
    if (Refused(size)) return nullptr;
    return std::malloc(size > 0 ? size : 1);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
