#include "FileLoaderChannel.h"

#include "ChannelModule.h"

#include <cstdlib>
#include <cstring>

ORV_CHANNEL_MODULE(FileLoaderChannel, "File Loader", kFileLoaderChannelGuid, kFileLoaderChannelGuid,
                   0)

FileLoaderChannel::FileLoaderChannel() {
    SetChannelName("File Loader");
}

FileLoaderChannel::~FileLoaderChannel() {
    FreeOwnedBuffer();
}

void FileLoaderChannel::FreeOwnedBuffer() {
    std::free(ownedBuffer_);
    ownedBuffer_ = nullptr;
    ownedSize_ = 0;
}

bool FileLoaderChannel::LoadFile(const char* path) {
    // The reader lets go of the old buffer first, so the owned one can go before it.
    reader_.Clear();
    FreeOwnedBuffer();
    return reader_.LoadFile(path);
}

// Files are read whole; there is no block-wise streaming to tune.
void FileLoaderChannel::SetBlockSize(DWORD) {}

void FileLoaderChannel::SetBuffer(char* data, int size, bool takeOwnership) {
    const std::size_t length = data && size > 0 ? static_cast<std::size_t>(size) : 0;
    if (takeOwnership) {
        if (data == ownedBuffer_) {
            // Handing back the buffer we already own must not free it.
            reader_.SetBuffer(data, length, false);
            ownedSize_ = length;
            return;
        }
        reader_.SetBuffer(data, length, false);
        FreeOwnedBuffer();
        ownedBuffer_ = data;
        ownedSize_ = length;
        return;
    }
    // A borrowed buffer may point into the buffer we own (for example GetBuffer() of this
    // loader); the reader then keeps a copy, since the owned one is freed now.
    const bool insideOwned = ownedBuffer_ && data && data >= ownedBuffer_ &&
                             data < ownedBuffer_ + static_cast<std::ptrdiff_t>(ownedSize_);
    reader_.SetBuffer(data, length, insideOwned);
    FreeOwnedBuffer();
}

const char* FileLoaderChannel::GetTagData() {
    return reader_.GetBuffer();
}

void FileLoaderChannel::CopyTagDataToPointer(void* destination) {
    reader_.CopyTagDataToPointer(destination);
}

bool FileLoaderChannel::CheckHeader(const char* tag, bool consume) {
    return reader_.CheckHeader(tag, consume);
}

bool FileLoaderChannel::GotoTag(const char* tag, int) {
    return reader_.GotoTag(tag);
}

bool FileLoaderChannel::GetInfoIfTag(const char* tag) {
    return reader_.GetInfoIfTag(tag);
}

DWORD FileLoaderChannel::GetSizeDataBlock(bool move) {
    return reader_.GetSizeDataBlock(move);
}

void FileLoaderChannel::ResetPosition() {
    reader_.ResetPosition();
}

const char* FileLoaderChannel::GetBuffer() {
    return reader_.GetBuffer();
}

int FileLoaderChannel::GetBufferSize() {
    // The reader refuses anything beyond the int range.
    return static_cast<int>(reader_.GetBufferSize());
}

void FileLoaderChannel::AddBufferPos(int count) {
    if (count > 0) reader_.AddBufferPos(static_cast<std::size_t>(count));
}

bool FileLoaderChannel::GetIfEndOfFile() {
    return reader_.GetIfEndOfFile();
}

bool FileLoaderChannel::SkipCurrentTag() {
    return reader_.SkipCurrentTag();
}

// Files are read from the local file system only; there is no download or URL cache.
void FileLoaderChannel::SetURL(const char*) {}
bool FileLoaderChannel::CheckULRCache(const char*) {
    return false;
}
const char* FileLoaderChannel::GetChacheFileNameFromURL(const char*) {
    return nullptr;
}
void FileLoaderChannel::SaveURLToCache(const char*) {}

void FileLoaderChannel::SetBufferChar(int position, char value) {
    // Only a buffer this channel owns may be changed; a file's bytes and a caller's buffer
    // stay as they are.
    if (!ownedBuffer_ || position < 0 || static_cast<std::size_t>(position) >= ownedSize_) return;
    ownedBuffer_[position] = value;
}

// Loading is synchronous: there is never a load in progress to stop.
void FileLoaderChannel::StopLoading() {}

int FileLoaderChannel::GetCRC() {
    return static_cast<int>(reader_.GetCRC());
}

DWORD FileLoaderChannel::GetAttributes() {
    return reader_.GetAttributes() & kTagFileAttributeReadOnly;
}

bool FileLoaderChannel::CopyTagDataToField(void* destination, DWORD capacity) {
    return reader_.CopyTagDataToPointer(destination, capacity);
}

int FileLoaderChannel::GetBufferPosition() {
    return static_cast<int>(reader_.GetPosition());
}
