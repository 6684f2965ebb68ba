#pragma once
// The operations of the file-saver channel type, which writes tagged block
// files (atomically: a temporary file renamed into place) or memory. The
// channel lives in its own module; the engine reaches it only through this
// table, which follows the operations of Kry_Channel.
#include "Kry_Channel.h"

// {108C5C2D-560A-49D1-8370-DA8DB8E28B1C}
constexpr GUID kFileSaverChannelGuid = {
    0x108C5C2D, 0x560A, 0x49D1, {0x83, 0x70, 0xDA, 0x8D, 0xB8, 0xE2, 0x8B, 0x1C}};

class ORV_EXPORT Ixo_FileSaverChannel : public Kry_Channel {
public:
    ~Ixo_FileSaverChannel() override;
    virtual bool OpenSaveFile(const char* path, bool flags) = 0;
    virtual int SaveTag(const char* tag) = 0;
    virtual int SaveBlockSize(DWORD size) = 0;
    virtual int SaveDataToFile(const void* data, DWORD size) = 0;
    // Completes the file; false when it could not be written (the old file,
    // if any, is then left as it was).
    virtual bool CloseSaveFile() = 0;
    virtual const char* GetSaveingFileName() = 0;
    virtual void OpenMemory() = 0;
    virtual void CloseMemory() = 0;
    virtual char* GetBuffer() = 0;
    virtual DWORD GetBufferSize() = 0;
};
