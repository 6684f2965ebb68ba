/*
 * Holds the global listener pointer and passes each reported load failure to it, if one is set.
 */
#include "GroupLoadListener.h"

GroupLoadListener* groupLoadListener = nullptr;

GroupLoadListener::~GroupLoadListener() = default;

void ReportGroupLoadFailure(const char* fileName, int channelIndex, const GUID& type) {
    if (groupLoadListener) groupLoadListener->GroupLoadFailed(fileName, channelIndex, type);
}
