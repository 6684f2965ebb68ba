// The engine's table of worker threads; a thread's slot number is its ID.
#include "Engine.h"
#include "Kry_Tread.h"

#include <new>

Kry_Tread* Engine::GetNewTread() {
    // Made for this engine (not whichever engine created a channel last), so
    // that closing it removes it from this table.
    auto* tread = new (std::nothrow) Kry_Tread(engineInterface);
    if (!tread) return nullptr;
    int slot = threads.AddItemOrNULL(tread);
    if (slot < 0) {
        delete tread;
        return nullptr;
    }
    tread->SetClassID(slot);
    return tread;
}

Kry_Tread* Engine::GetTreadFromID(int id) {
    return ListItem<Kry_Tread>(threads, id);
}

void Engine::KillTread(Kry_Tread* tread) {
    if (!tread) return;
    if (tread->GetIfTreadRunning()) {
        tread->CloseTread();
        return;
    }
    for (int i = 0; i < threads.GetItemCount(); ++i) {
        if (threads.GetItem(i) == tread) {
            threads.SetItem(nullptr, i);
            delete tread;
            return;
        }
    }
}
