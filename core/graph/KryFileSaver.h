#pragma once
// The writer of tagged block files that all engine code uses. A thin front end:
// it creates a file-saver channel through the engine and forwards every call to
// it. Without that channel type it stays inert.
#include "Ixo_FileSaverChannel.h"

class EngineInterface;

class ORV_EXPORT KryFileSaver {
public:
    KryFileSaver();
    explicit KryFileSaver(EngineInterface* engine);
    virtual ~KryFileSaver();
    KryFileSaver(const KryFileSaver&) = delete;
    KryFileSaver& operator=(const KryFileSaver&) = delete;

    virtual void OpenMemory();
    virtual void CloseMemory();
    virtual char* GetBuffer();
    virtual DWORD GetBufferSize();

    bool OpenSaveFile(const char* path, bool flags);
    int SaveTag(const char* tag);
    int SaveBlockSize(DWORD size);
    int SaveDataToFile(const void* data, DWORD size);
    bool CloseSaveFile();
    const char* GetSaveingFileName();

    // One block: tag, size, data.
    void SaveBlock(const char* tag, const void* data, DWORD size);
    void SaveInt(const char* tag, std::int32_t value);

    bool IsUsable() const { return saver != nullptr; }

private:
    void Create(const char* failureMessage);

    Ixo_FileSaverChannel* saver = nullptr;
    EngineInterface* engine;
};
