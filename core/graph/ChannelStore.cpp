#include "ChannelStore.h"

#include "BlockStoreSupport.h"

#include "ChannelTypeCache.h"
#include "Kry_Channel.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace channel_store {
namespace {

constexpr std::size_t kLine = 64;
// With the address sanitizer every block is followed by a poisoned line, so
// that running off the end of a channel is reported as it is on the heap;
// freed blocks stay poisoned until they are handed out again.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kRedZone = kLine;
#else
constexpr std::size_t kRedZone = 0;
#endif
// A kind of block takes small chunks first; once it has taken kSmallChunksTotal
// bytes, further chunks are large and aligned to their size, so that the
// kernel can back each with one huge page. A frame over a graph of 100,000
// channels otherwise misses the processor's cache of page translations on
// most channels it reads. The small chunks of channels are slices of regions
// laid out as a large chunk is, shared by every size of block (see
// SmallChunkSlices), so that a graph of a few hundred channels of several
// kinds needs a few translations too, and a program takes the memory of one
// such region rather than of a large chunk per kind.
constexpr std::size_t kSmallChunkBytes = 256 * 1024;
constexpr std::size_t kSmallChunksTotal = 1024 * 1024;
constexpr std::size_t kLargeChunkBytes = 2 * 1024 * 1024;
static_assert(kLargeChunkBytes % kSmallChunkBytes == 0);
// Channel objects up to this size are kept in the store; larger ones (none of
// the system's modules makes one) come from the heap, aligned the same way.
constexpr std::size_t kLargestPooled = 2048;
constexpr std::size_t kClasses = kLargestPooled / kLine;

constexpr std::size_t Rounded(std::size_t size) {
    return (size + kLine - 1) / kLine * kLine;
}

struct FreeBlock {
    FreeBlock* next;
};

constexpr std::size_t kBesideBytes = Rounded(sizeof(ChannelTypeCache));
constexpr std::size_t kBesideOffset = ChannelTypeCache::kOffsetFromChannel;
static_assert(alignof(ChannelTypeCache) <= kLine);
static_assert(kBesideOffset >= kLargeChunkBytes && kBesideOffset % kLine == 0,
              "the rooms beside a chunk begin after it, on a line boundary");
static_assert(kBesideBytes <= Rounded(sizeof(Kry_Channel)),
              "every block has room beside it for its channel's object");

// Chunks with room beside them, each `bytes` long and, when `large`, aligned
// to its size and advised to be backed by huge pages (only advice: without
// them the chunk works the same). Null when there is no memory.
char* NewChunk(std::size_t bytes, bool large, bool withBeside, ChunkList& chunks) {
    const std::size_t region = withBeside ? kBesideOffset + bytes : bytes;
    // posix_memalign, unlike aligned_alloc, takes a size that is not a
    // multiple of the alignment.
    void* room = nullptr;
    if (posix_memalign(&room, large ? bytes : kLine, region) != 0) room = nullptr;
    auto* chunk = static_cast<char*>(room);
    if (!chunk || !chunks.Keep(chunk)) {
        std::free(chunk);
        return nullptr;
    }
    if (large) madvise(chunk, region, MADV_HUGEPAGE);
    ORV_POISON(chunk, region);
    return chunk;
}

// The small chunks of channel blocks: slices of a large chunk (with its
// room beside), handed out in turn to whichever size of block needs one.
// Guarded by the store's mutex, as the blocks are.
class SmallChunkSlices {
public:
    char* Take() {
        if (!region_ || used_ == kLargeChunkBytes / kSmallChunkBytes) {
            region_ = NewChunk(kLargeChunkBytes, true, true, regions_);
            used_ = 0;
            if (!region_) return nullptr;
        }
        return region_ + kSmallChunkBytes * used_++;
    }

private:
    ChunkList regions_;
    char* region_ = nullptr;
    std::size_t used_ = 0;
};

SmallChunkSlices& SharedSlices() {
    static auto* slices = new SmallChunkSlices();
    return *slices;
}

// Blocks of one size, cut from chunks in the order they are asked for. Freed
// blocks are kept for reuse; chunks live as long as the process (channels may
// be destroyed during process exit, after static destructors have run).
// Blocks made `withBeside` come each with the room for a ChannelTypeCache
// kBesideOffset bytes on: their chunk is allocated that much larger, and of
// what lies between, only pages that are touched take memory.
class Blocks {
public:
    explicit Blocks(bool withBeside = true) : withBeside_(withBeside) {}

    void* Take(std::size_t blockBytes) {
        void* block = nullptr;
        if (free_) {
            FreeBlock* freed = free_;
            ORV_UNPOISON(freed, sizeof(FreeBlock));
            free_ = freed->next;
            block = freed;
        } else {
            const std::size_t stride = blockBytes + kRedZone;
            if (!next_ || static_cast<std::size_t>(end_ - next_) < stride) {
                const bool large = taken_ >= kSmallChunksTotal;
                const std::size_t bytes = large ? kLargeChunkBytes : kSmallChunkBytes;
                char* chunk = large || !withBeside_ ? NewChunk(bytes, large, withBeside_, chunks_)
                                                    : SharedSlices().Take();
                if (!chunk) return nullptr;
                taken_ += bytes;
                next_ = chunk;
                end_ = chunk + bytes;
            }
            block = next_;
            next_ += stride;
        }
        ORV_UNPOISON(block, blockBytes);
        if (withBeside_) ORV_UNPOISON(static_cast<char*>(block) + kBesideOffset, kBesideBytes);
        return block;
    }
    void Give(void* block, std::size_t blockBytes) {
        ORV_UNPOISON(block, sizeof(FreeBlock));
        free_ = new (block) FreeBlock{free_};
        ORV_POISON(block, blockBytes);
        if (withBeside_) ORV_POISON(static_cast<char*>(block) + kBesideOffset, kBesideBytes);
    }

private:
    bool withBeside_;
    ChunkList chunks_;
    FreeBlock* free_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t taken_ = 0;
};

struct Store {
    std::mutex mutex;
    Blocks channels[kClasses];
    Blocks beside{false};
    // Keyed by the record's bytes: every byte of a ChannelType is a field.
    std::unordered_map<std::string, std::unique_ptr<const ChannelType>> types;
};

Store& TheStore() {
    static auto* store = new Store();
    return *store;
}

// The channel AllocateChannel made last on this thread; its constructor
// takes the room beside it for its ChannelTypeCache.
thread_local const void* lastChannel = nullptr;

} // namespace

void* AllocateChannel(std::size_t size) noexcept {
    const std::size_t bytes = Rounded(size == 0 ? 1 : size);
    if (bytes > kLargestPooled) {
        lastChannel = nullptr;
        return ::operator new(bytes, std::align_val_t{kLine}, std::nothrow);
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    void* channel = store.channels[bytes / kLine - 1].Take(bytes);
    lastChannel = channel;
    return channel;
}

void FreeChannel(void* block, std::size_t size) noexcept {
    if (!block) return;
    const std::size_t bytes = Rounded(size == 0 ? 1 : size);
    if (bytes > kLargestPooled) {
        ::operator delete(block, std::align_val_t{kLine});
        return;
    }
    if (block == lastChannel) lastChannel = nullptr;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.channels[bytes / kLine - 1].Give(block, bytes);
}

void* AllocateBeside(const void* channel, bool& besideChannel) noexcept {
    besideChannel = channel && channel == lastChannel;
    if (besideChannel) {
        lastChannel = nullptr;
        return const_cast<char*>(static_cast<const char*>(channel)) + kBesideOffset;
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.beside.Take(kBesideBytes);
}

void FreeBeside(void* block, bool besideChannel) noexcept {
    if (!block || besideChannel) return;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.beside.Give(block, kBesideBytes);
}

const ChannelType* SharedType(const ChannelType& type) noexcept {
    static_assert(sizeof(ChannelType) == ChannelType::kFileSize, "a ChannelType has no padding");
    try {
        std::string key(reinterpret_cast<const char*>(&type), sizeof type);
        Store& store = TheStore();
        std::lock_guard<std::mutex> lock(store.mutex);
        auto& shared = store.types[key];
        if (!shared) shared = std::make_unique<const ChannelType>(type);
        return shared.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace channel_store
