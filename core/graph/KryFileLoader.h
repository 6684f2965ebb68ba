#pragma once
// The reader of tagged block files that all engine code uses. A thin front end:
// it creates a file-loader channel through the engine and forwards every call
// to it. Without that channel type it stays inert (false, 0, null).
#include "Ixo_FileLoaderChannel.h"

class EngineInterface;

class ORV_EXPORT KryFileLoader {
public:
    KryFileLoader();
    explicit KryFileLoader(EngineInterface* engine);
    virtual ~KryFileLoader();
    KryFileLoader(const KryFileLoader&) = delete;
    KryFileLoader& operator=(const KryFileLoader&) = delete;

    bool LoadFile(const char* path);
    void SetBlockSize(DWORD size);
    void SetBuffer(char* data, int size, bool takeOwnership);
    const char* GetTagData();
    void CopyTagDataToPointer(void* destination);
    bool CheckHeader(const char* tag, bool consume);
    bool GotoTag(const char* tag, int flags);
    bool GetInfoIfTag(const char* tag);
    DWORD GetSizeDataBlock(bool move);
    void ResetPosition();
    const char* GetBuffer();
    int GetBufferSize();
    void AddBufferPos(int count);
    bool GetIfEndOfFile();
    bool SkipCurrentTag();
    int GetCRC();
    DWORD GetAttributes();
    bool CopyTagDataToField(void* destination, DWORD capacity);
    int GetBufferPosition();

    // Reads the next chunk as a 32-bit signed integer; false (value untouched)
    // when the chunk does not hold exactly that.
    bool ReadInt(std::int32_t* value);

    Ixo_FileLoaderChannel* GetLoaderChannel() const { return loader; }
    bool IsUsable() const { return loader != nullptr; }

private:
    void Create(const char* failureMessage);

    Ixo_FileLoaderChannel* loader = nullptr;
    EngineInterface* engine;
};
