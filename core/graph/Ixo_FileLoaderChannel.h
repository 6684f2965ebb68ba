#pragma once
// The operations of the file-loader channel type, which reads a tagged block
// file (or a memory buffer) and walks its items. The channel lives in its own
// module; the engine reaches it only through this table, which follows the
// operations of Kry_Channel.
#include "Kry_Channel.h"

// {0D762706-382C-4BDD-A1C7-E9554B9F8BA7}
constexpr GUID kFileLoaderChannelGuid = {
    0x0D762706, 0x382C, 0x4BDD, {0xA1, 0xC7, 0xE9, 0x55, 0x4B, 0x9F, 0x8B, 0xA7}};

class ORV_EXPORT Ixo_FileLoaderChannel : public Kry_Channel {
public:
    ~Ixo_FileLoaderChannel() override;
    virtual bool LoadFile(const char* path) = 0;
    virtual void SetBlockSize(DWORD size) = 0;
    // Reads from memory. With `takeOwnership` the loader frees `data` (with
    // free) when it is done; otherwise the caller keeps it alive meanwhile.
    virtual void SetBuffer(char* data, int size, bool takeOwnership) = 0;
    virtual const char* GetTagData() = 0;
    // Copies the current chunk whole; prefer CopyTagDataToField for fields.
    virtual void CopyTagDataToPointer(void* destination) = 0;
    virtual bool CheckHeader(const char* tag, bool consume) = 0;
    virtual bool GotoTag(const char* tag, int flags) = 0;
    virtual bool GetInfoIfTag(const char* tag) = 0;
    virtual DWORD GetSizeDataBlock(bool move) = 0;
    virtual void ResetPosition() = 0;
    virtual const char* GetBuffer() = 0;
    virtual int GetBufferSize() = 0;
    virtual void AddBufferPos(int count) = 0;
    virtual bool GetIfEndOfFile() = 0;
    virtual bool SkipCurrentTag() = 0;
    virtual void SetURL(const char* url) = 0;
    virtual bool CheckULRCache(const char* url) = 0;
    virtual const char* GetChacheFileNameFromURL(const char* url) = 0;
    virtual void SaveURLToCache(const char* url) = 0;
    virtual void SetBufferChar(int position, char value) = 0;
    virtual void StopLoading() = 0;
    virtual int GetCRC() = 0;
    virtual DWORD GetAttributes() = 0;
    // Copies the current chunk into a field of `capacity` bytes and moves past
    // it; a chunk larger than the field is refused (false, nothing copied, the
    // position stays). Short chunks leave the rest of the field untouched.
    virtual bool CopyTagDataToField(void* destination, DWORD capacity) = 0;
    // Offset of the reading position from the start of the buffer.
    virtual int GetBufferPosition() = 0;
};
