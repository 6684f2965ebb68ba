#pragma once
// What the core's block stores (ChannelStore, ChildEntryStore) share: marking the memory they
// hold but have not handed out for the address sanitizer, so that a use of a freed channel or
// entry is reported as it is on the heap, and the list of their chunks.
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORV_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define ORV_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define ORV_POISON(address, size) ((void)(address), (void)(size))
#define ORV_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// Every chunk a store takes stays listed, so that the leak checker sees it reachable: freed
// blocks are linked only through poisoned memory.
class ChunkList {
public:
    // False, with nothing kept, when there is no memory to list the chunk.
    bool Keep(char* chunk) noexcept {
        try {
            chunks_.push_back(chunk);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

private:
    std::vector<char*> chunks_;
};
