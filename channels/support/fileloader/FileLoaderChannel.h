#pragma once
// The file-loader channel: reads a tagged block file, or a memory buffer, and walks its items
// with TagBlockReader, so that every size in the input is checked before it is used.
#include "Ixo_FileLoaderChannel.h"
#include "TagBlockReader.h"

class FileLoaderChannel : public Ixo_FileLoaderChannel {
public:
    FileLoaderChannel();
    ~FileLoaderChannel() override;

    bool LoadFile(const char* path) override;
    void SetBlockSize(DWORD size) override;
    void SetBuffer(char* data, int size, bool takeOwnership) override;
    const char* GetTagData() override;
    void CopyTagDataToPointer(void* destination) override;
    bool CheckHeader(const char* tag, bool consume) override;
    bool GotoTag(const char* tag, int flags) override;
    bool GetInfoIfTag(const char* tag) override;
    DWORD GetSizeDataBlock(bool move) override;
    void ResetPosition() override;
    const char* GetBuffer() override;
    int GetBufferSize() override;
    void AddBufferPos(int count) override;
    bool GetIfEndOfFile() override;
    bool SkipCurrentTag() override;
    void SetURL(const char* url) override;
    bool CheckULRCache(const char* url) override;
    const char* GetChacheFileNameFromURL(const char* url) override;
    void SaveURLToCache(const char* url) override;
    void SetBufferChar(int position, char value) override;
    void StopLoading() override;
    int GetCRC() override;
    DWORD GetAttributes() override;
    bool CopyTagDataToField(void* destination, DWORD capacity) override;
    int GetBufferPosition() override;

private:
    void FreeOwnedBuffer();

    TagBlockReader reader_;
    // A buffer handed over with SetBuffer(..., true); malloc'ed by the caller, freed here.
    char* ownedBuffer_ = nullptr;
    std::size_t ownedSize_ = 0;
};
