/*
 * Stores raw pointers in one malloc'd block whose capacity is tracked apart from the item count.
 * Adding, inserting and writing past the end first secure room through IncreaseRealListLength and
 * touch the slots only afterwards. When growth fails, the old block and its items stay as they
 * were. InsertItem and RemoveItem shift the later items, while AddItemOrNULL and SetItem leave the
 * other indices alone.
 */
#include "Kry_List.h"

#include "EngineGlobals.h"
#include "EngineInterface.h"

#include <cstdlib>
#include <cstring>
#include <new>

Kry_List::~Kry_List() {
    ReleaseItems();
}

// A request of -1 grows from the current capacity, so an empty list goes to 32 slots, then 72,
// then 122. The sum is done in double and capped because it could overflow an int.
bool Kry_List::IncreaseRealListLength(int requested) {
    if (requested < -1) requested = -1;
    int current = realListLength < 0 ? 0 : realListLength;
    double base = requested == -1 ? current : requested;
    double wanted = base * 1.25 + 32.0;
    int newLength = wanted >= 2147483647.0 ? 2147483647 : static_cast<int>(wanted);
    if (newLength <= current) return true; // growth never shrinks a list
    void** grown =
        static_cast<void**>(std::malloc(sizeof(void*) * static_cast<std::size_t>(newLength)));
    if (!grown) {
        if (globalEngine) globalEngine->showMessageBox("Error couldn't extend list", newLength);
        return false;
    }
    if (items && itemCount > 0)
        std::memcpy(grown, items, sizeof(void*) * static_cast<std::size_t>(itemCount));
    std::free(items);
    items = grown;
    realListLength = newLength;
    return true;
}

int Kry_List::AddItem(void* item) {
    if (itemCount >= realListLength && (!IncreaseRealListLength(-1) || itemCount >= realListLength))
        return -1;
    items[itemCount] = item;
    return itemCount++;
}

int Kry_List::FindItem(const void* item) const {
    // Groups and catalogues scan lists of many thousands of items on every
    // insertion; four slots per step keep the loop to its loads and compares.
    const int count = itemCount;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        if (items[i] == item) return i;
        if (items[i + 1] == item) return i + 1;
        if (items[i + 2] == item) return i + 2;
        if (items[i + 3] == item) return i + 3;
    }
    for (; i < count; ++i)
        if (items[i] == item) return i;
    return -1;
}

// Fills the lowest null slot before appending, so a cleared index is used again and no live item
// moves.
int Kry_List::AddItemOrNULL(void* item) {
    int slot = FindItem(nullptr);
    if (slot >= 0) {
        items[slot] = item;
        return slot;
    }
    return AddItem(item);
}

bool Kry_List::InsertItem(void* item, int index) {
    if (index < 0) return false;
    if (index > itemCount) return AddItem(item) >= 0;
    // Asks for one slot more than the insertion needs: with 31 items in 32 slots, 32 <= 32 already
    // triggers growth, to 72.
    if (realListLength <= itemCount + 1) IncreaseRealListLength(itemCount + 1);
    if (realListLength <= itemCount + 1) {
        if (globalEngine)
            globalEngine->showMessageBox("Kry_List::InsertItem Error reallist is to small!!!");
        return false;
    }
    std::memmove(items + index + 1, items + index,
                 sizeof(void*) * static_cast<std::size_t>(itemCount - index));
    items[index] = item;
    ++itemCount;
    return true;
}

void Kry_List::RemoveItem(int index) {
    if (index < 0 || index >= itemCount) return;
    std::memmove(items + index, items + index + 1,
                 sizeof(void*) * static_cast<std::size_t>(itemCount - index - 1));
    --itemCount;
}

void Kry_List::SetItem(void* item, int index) {
    if (index < 0) return;
    if (index >= itemCount) {
        // Writing at index 5 of a two-item list makes it six items long, with 2 to 4 null. The
        // largest int is refused because index + 1 would overflow.
        if (index == 2147483647 || !Allocate(index + 1)) return;
    }
    items[index] = item;
}

// Sets the item count itself, so a smaller count cuts the list; only slots gained by this call are
// nulled.
bool Kry_List::Allocate(int count) {
    if (count < 0) count = 0;
    if (count >= realListLength - 1) {
        IncreaseRealListLength(count);
        if (count > realListLength) return false;
    }
    for (int i = itemCount; i < count; ++i)
        items[i] = nullptr;
    itemCount = count;
    return true;
}

void Kry_List::ReleaseItems() {
    std::free(items);
    items = nullptr;
    itemCount = 0;
    realListLength = 0;
}
