#pragma once
// Who hears that a channel group file failed to load, with the file and, when the failure lies
// in one channel entry, that entry's index and type. The engine's own messages say what went
// wrong in fixed texts that name neither; a host installs a listener to add where.
#include "Guid.h"

class ORV_EXPORT GroupLoadListener {
public:
    virtual ~GroupLoadListener();
    // channelIndex is -1 (and type null) when the failure is not in one channel entry.
    virtual void GroupLoadFailed(const char* fileName, int channelIndex, const GUID& type) = 0;
};

// The current listener, or null (the default): set by the host, called on the loading thread.
extern "C" ORV_EXPORT GroupLoadListener* groupLoadListener;

// Reports to the current listener, if any.
ORV_EXPORT void ReportGroupLoadFailure(const char* fileName, int channelIndex, const GUID& type);
