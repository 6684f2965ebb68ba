#include "ChildEntryStore.h"

#include "BlockStoreSupport.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace child_entries {
namespace {

// A block is aligned to its own size, so the block of an entry is found by
// rounding the entry's address down. Its bookkeeping sits in the last bytes,
// so that the first entries start on a cache line boundary: a channel with
// up to four entries reads two lines, with up to six three.
constexpr std::size_t kBlockBytes = 256;

struct BlockHeader {
    std::uint32_t used; // bit n: slot n holds an entry
    std::uint32_t check;
};

constexpr std::uint32_t kCheck = 0x4B43424Cu;
constexpr int kSlots = static_cast<int>((kBlockBytes - sizeof(BlockHeader)) / sizeof(ChildInfo));
constexpr std::uint32_t kAllUsed = (1u << kSlots) - 1u;
static_assert(kSlots >= 2 && kSlots < 32, "a block must hold a few entries");
static_assert(kBlockBytes % alignof(ChildInfo) == 0);

char* BlockOf(const ChildInfo* entry) {
    auto address = reinterpret_cast<std::uintptr_t>(entry);
    return reinterpret_cast<char*>(address & ~static_cast<std::uintptr_t>(kBlockBytes - 1));
}

BlockHeader* HeaderOf(char* block) {
    return reinterpret_cast<BlockHeader*>(block + kBlockBytes - sizeof(BlockHeader));
}

ChildInfo* Take(char* block) {
    BlockHeader* header = HeaderOf(block);
    if (header->used == kAllUsed) return nullptr;
    int slot = std::countr_one(header->used);
    header->used |= 1u << slot;
    char* place = block + static_cast<std::size_t>(slot) * sizeof(ChildInfo);
    ORV_UNPOISON(place, sizeof(ChildInfo));
    return new (place) ChildInfo();
}

ChildInfo* TakeNear(ChildInfo* entry) {
    if (!entry) return nullptr;
    char* block = BlockOf(entry);
    return HeaderOf(block)->check == kCheck ? Take(block) : nullptr;
}

// Blocks are cut from large chunks rather than taken one by one from the
// heap: an aligned heap allocation leaves fragments behind that scatter the
// objects allocated next (channels and their lists), which costs more than
// the blocks gain. Freed blocks are kept for reuse; a chunk stays for the
// life of the process.
class BlockPool {
public:
    char* Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_) {
            if (next_ == end_) {
                auto* chunk = static_cast<char*>(std::aligned_alloc(kBlockBytes, kChunkBytes));
                if (!chunk || !chunks_.Keep(chunk)) {
                    std::free(chunk);
                    return nullptr;
                }
                next_ = chunk;
                end_ = chunk + kChunkBytes;
            }
            char* block = next_;
            next_ += kBlockBytes;
            return block;
        }
        FreeBlock* block = free_;
        ORV_UNPOISON(block, sizeof(FreeBlock));
        free_ = block->next;
        return reinterpret_cast<char*>(block);
    }
    void Give(char* block) {
        std::lock_guard<std::mutex> lock(mutex_);
        ORV_UNPOISON(block, sizeof(FreeBlock));
        auto* freed = new (block) FreeBlock{free_};
        free_ = freed;
        ORV_POISON(block, kBlockBytes);
    }

private:
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    ChunkList chunks_;
    struct FreeBlock {
        FreeBlock* next;
    };
    std::mutex mutex_;
    FreeBlock* free_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

BlockPool& Pool() {
    // Never destroyed: entries may be freed by channels destroyed during
    // process exit, after static destructors have run.
    static auto* pool = new BlockPool();
    return *pool;
}

} // namespace

ChildInfo* Allocate(ChildInfo* nearFirst, ChildInfo* nearSecond) {
    if (ChildInfo* entry = TakeNear(nearFirst)) return entry;
    if (nearSecond && BlockOf(nearSecond) != BlockOf(nearFirst))
        if (ChildInfo* entry = TakeNear(nearSecond)) return entry;
    char* block = Pool().Take();
    if (!block) return nullptr;
    ORV_UNPOISON(block, kBlockBytes);
    *HeaderOf(block) = BlockHeader{0, kCheck};
    ORV_POISON(block, static_cast<std::size_t>(kSlots) * sizeof(ChildInfo));
    return Take(block);
}

void Free(ChildInfo* entry) {
    if (!entry) return;
    char* block = BlockOf(entry);
    BlockHeader* header = HeaderOf(block);
    auto slot = static_cast<int>((reinterpret_cast<char*>(entry) - block) /
                                 static_cast<std::ptrdiff_t>(sizeof(ChildInfo)));
    entry->~ChildInfo();
    ORV_POISON(entry, sizeof(ChildInfo));
    header->used &= ~(1u << slot);
    if (header->used == 0) {
        header->check = 0;
        Pool().Give(block);
    }
}

} // namespace child_entries
