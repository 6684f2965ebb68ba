#include "FileSaverChannel.h"

#include "ChannelModule.h"
#include "EngineInterface.h"

ORV_CHANNEL_MODULE(FileSaverChannel, "File Saver", kFileSaverChannelGuid, kFileSaverChannelGuid, 0)

FileSaverChannel::FileSaverChannel() {
    SetChannelName("File Saver");
}

bool FileSaverChannel::OpenSaveFile(const char* path, bool) {
    failureReported_ = false;
    return writer_.Open(path);
}

int FileSaverChannel::SaveTag(const char* tag) {
    return writer_.SaveTag(tag) ? 1 : 0;
}

int FileSaverChannel::SaveBlockSize(DWORD size) {
    return writer_.SaveBlockSize(size) ? 1 : 0;
}

int FileSaverChannel::SaveDataToFile(const void* data, DWORD size) {
    return writer_.SaveDataToFile(data, size) ? 1 : 0;
}

bool FileSaverChannel::CloseSaveFile() {
    if (writer_.Close()) return true;
    // The callers only learn "false"; the reason goes to the error log once.
    if (engine && !failureReported_ && !writer_.GetLastError().empty())
        engine->showErrorMessage("File saver could not complete the file:",
                                 writer_.GetLastError().c_str());
    failureReported_ = true;
    return false;
}

const char* FileSaverChannel::GetSaveingFileName() {
    return writer_.GetFileName().c_str();
}

void FileSaverChannel::OpenMemory() {
    failureReported_ = false;
    writer_.OpenMemory();
}

// Completes the last item; the bytes stay readable through GetBuffer until the next Open.
void FileSaverChannel::CloseMemory() {
    if (writer_.IsOpen()) writer_.Close();
}

char* FileSaverChannel::GetBuffer() {
    // The caller may read the bytes; writing through the pointer is its own business.
    return const_cast<char*>(writer_.GetBuffer());
}

DWORD FileSaverChannel::GetBufferSize() {
    return static_cast<DWORD>(writer_.GetBufferSize());
}
