#pragma once
// The file-saver channel: writes tagged block files through TagBlockWriter, which assembles
// the file in memory and renames it into place on CloseSaveFile, or keeps the bytes in memory.
#include "Ixo_FileSaverChannel.h"
#include "TagBlockWriter.h"

class FileSaverChannel : public Ixo_FileSaverChannel {
public:
    FileSaverChannel();

    bool OpenSaveFile(const char* path, bool flags) override;
    int SaveTag(const char* tag) override;
    int SaveBlockSize(DWORD size) override;
    int SaveDataToFile(const void* data, DWORD size) override;
    bool CloseSaveFile() override;
    const char* GetSaveingFileName() override;
    void OpenMemory() override;
    void CloseMemory() override;
    char* GetBuffer() override;
    DWORD GetBufferSize() override;

private:
    TagBlockWriter writer_;
    bool failureReported_ = false;
};
