/*
 * Turns load requests into group loads at event 0. DynamicLoadGroup queues a path and pool,
 * DoEvent empties the queue, and Known compares each new name with both lists so that a pool is
 * not queued again. Nothing is loaded until OneTimeInitialize has subscribed the channel to the
 * event.
 */
#include "AutoLoadChannel.h"

#include "ChannelModule.h"
#include "EngineInterface.h"

#include <strings.h>

// {0DE141BF-025D-4313-94AF-BE13150C6458}
ORV_CHANNEL_MODULE(AutoLoadChannel, "AutoLoad", kAutoLoadChannelGuid, kAutoLoadChannelGuid, 0)

AutoLoadChannel::AutoLoadChannel() {
    SetChannelName("AutoLoad");
}

AutoLoadChannel::~AutoLoadChannel() {
    if (subscribed_ && engine) engine->RemoveChannelFromEvent(this, 0);
}

void AutoLoadChannel::OneTimeInitialize() {
    if (engine && !subscribed_) {
        engine->AddChannelToEvent(this, 0);
        subscribed_ = true;
    }
}

// Names match without regard to case, and a queued pool counts as known just like a loaded one.
bool AutoLoadChannel::Known(const std::string& pool) const {
    for (const std::string& loaded : loadedPools_)
        if (strcasecmp(loaded.c_str(), pool.c_str()) == 0) return true;
    for (const Request& request : pending_)
        if (strcasecmp(request.pool.c_str(), pool.c_str()) == 0) return true;
    return false;
}

void AutoLoadChannel::ResetAutoLoad() {
    pending_.clear();
    loadedPools_.clear();
}

void AutoLoadChannel::NotifyAutoLoad(const char* poolName) {
    if (poolName && !Known(poolName)) loadedPools_.emplace_back(poolName);
}

void AutoLoadChannel::DynamicLoadGroup(const char* path, const char* poolName) {
    if (!path || !poolName || Known(poolName)) return;
    pending_.push_back({path, poolName});
}

void AutoLoadChannel::DoEvent(int event, DWORD_PTR) {
    if (event != 0 || pending_.empty() || !engine) return;
    // Loading may raise further requests; take the current batch first.
    std::vector<Request> batch;
    batch.swap(pending_);
    for (const Request& request : batch) {
        // The pool is recorded before loading, so a request for it raised during the load is
        // ignored. A failed load stays recorded too, and is not tried again until ResetAutoLoad.
        loadedPools_.push_back(request.pool);
        if (!engine->GetPoolGroup(request.pool.c_str(), 0) &&
            !engine->LoadChannelGroup(request.path.c_str(), request.pool.c_str()))
            engine->showErrorMessage("AutoLoad: could not load group file:", request.path.c_str());
    }
}
