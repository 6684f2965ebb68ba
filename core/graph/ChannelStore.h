#pragma once
// Storage for channel objects (Kry_Channel's operator new and delete) and for
// the object the core keeps beside each channel (ChannelTypeCache). A frame
// reads a few cache lines of every channel it evaluates and of the object
// beside it. Taken from the general heap, both lie between the channels'
// names, lists, link records and everything else made while a graph is built,
// so each evaluation misses the caches on lines of its own and the pages of a
// large graph outnumber what the processor can map at once. Here each kind is
// cut, in creation order, from chunks that hold nothing else, every block on
// a cache-line boundary: a graph built in order is laid out in order, densely.
#include "WinTypes.h"

#include <cstddef>

struct ChannelType;

namespace channel_store {

// Room for a channel object of `size` bytes on a cache-line boundary, or null
// when memory is exhausted. Objects of the same rounded size share chunks.
// Each chunk of channels is followed, ChannelTypeCache::kOffsetFromChannel
// bytes on, by the room for their ChannelTypeCache objects, block for block:
// the two kinds stay dense, each in lines of its own, and the one's address
// gives the other's.
void* AllocateChannel(std::size_t size) noexcept;
// Gives back what AllocateChannel(size) returned; null is ignored.
void FreeChannel(void* block, std::size_t size) noexcept;

// Room for the ChannelTypeCache of `channel`, whose constructor runs: the
// room that comes with it when AllocateChannel made it last on this thread
// (`besideChannel` is then set), else a block of a store of its own (a
// channel on the stack, inside another object or too large for the store).
// Null when memory is exhausted.
void* AllocateBeside(const void* channel, bool& besideChannel) noexcept;
// Gives back what AllocateBeside returned; null is ignored.
void FreeBeside(void* block, bool besideChannel) noexcept;

// A record equal to `type` that lives as long as the process and is shared
// by every caller that passes an equal one, or null when memory is
// exhausted. There is one per channel type a module answers.
ORV_EXPORT const ChannelType* SharedType(const ChannelType& type) noexcept;

} // namespace channel_store
