#pragma once
// The engine's unique autoload channel. Public calls ask it to load a group
// file for a pool "in its own time": it queues the request and loads the group
// when the next frame starts (engine event 0), never in the middle of an
// evaluation. It remembers the pools it or the engine loaded, so that a pool
// is not loaded twice, and forgets everything when all groups are released.
#include "Ixo_AutoLoadChannel.h"

#include <string>
#include <vector>

class AutoLoadChannel : public Ixo_AutoLoadChannel {
public:
    AutoLoadChannel();
    ~AutoLoadChannel() override;

    void OneTimeInitialize() override;
    void DoEvent(int event, DWORD_PTR data) override;

    void ResetAutoLoad() override;
    void NotifyAutoLoad(const char* poolName) override;
    void DynamicLoadGroup(const char* path, const char* poolName) override;

    std::size_t GetPendingCount() const { return pending_.size(); }

private:
    struct Request {
        std::string path;
        std::string pool;
    };
    bool Known(const std::string& pool) const;

    std::vector<Request> pending_;
    std::vector<std::string> loadedPools_;
    bool subscribed_ = false;
};
