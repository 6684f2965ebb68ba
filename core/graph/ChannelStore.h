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
void* AllocateChannel(std::size_t size) noexcept;
// Gives back what AllocateChannel(size) returned; null is ignored.
void FreeChannel(void* block, std::size_t size) noexcept;

// Room for one ChannelTypeCache, or null when memory is exhausted.
void* AllocateBeside() noexcept;
// Gives back what AllocateBeside returned; null is ignored.
void FreeBeside(void* block) noexcept;

// A record equal to `type` that lives as long as the process and is shared
// by every caller that passes an equal one, or null when memory is
// exhausted. There is one per channel type a module answers.
ORV_EXPORT const ChannelType* SharedType(const ChannelType& type) noexcept;

} // namespace channel_store
