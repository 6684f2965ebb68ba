#pragma once
// A growable array of untyped pointers. It never owns what its items point to;
// null items count as items, so indices of other items stay valid when one is
// cleared. Its layout is shared with the channel modules.
#include "WinTypes.h"

class ORV_EXPORT Kry_List {
public:
    Kry_List() = default;
    virtual ~Kry_List();

    Kry_List(const Kry_List&) = delete;
    Kry_List& operator=(const Kry_List&) = delete;

    int AddItem(void* item);
    int AddItemOrNULL(void* item);
    bool InsertItem(void* item, int index);
    void RemoveItem(int index);
    void* GetItem(int index) const {
        return index >= 0 && index < itemCount ? items[index] : nullptr;
    }
    void SetItem(void* item, int index);
    int GetItemCount() const { return itemCount; }
    bool Allocate(int count);
    void ClearItems() { itemCount = 0; }
    void ReleaseItems();

    int GetRealListLength() const { return realListLength; }

    // The lowest index holding item (which may be null), or -1.
    int FindItem(const void* item) const;

protected:
    bool IncreaseRealListLength(int requested);

private:
    void** items = nullptr;
    int itemCount = 0;
    int realListLength = 0;
};

// Typed access to the items of a list whose items are all T*.
template <typename T> T* ListItem(const Kry_List& list, int index) {
    return static_cast<T*>(list.GetItem(index));
}
