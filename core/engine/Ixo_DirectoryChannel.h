#pragma once
// The operations of the directory channel type, which lists the files (of one
// extension, compared without regard to case) and subfolders of a folder. The
// catalogue uses it to scan the channel tree. The channel lives in
// channels/Directory.dll.
#include "Kry_Channel.h"

class ORV_EXPORT Ixo_DirectoryChannel : public Kry_Channel {
public:
    ~Ixo_DirectoryChannel() override;
    virtual void SetFileExtension(const char* extension) = 0;
    // Lists the folder the pattern names ("<folder>/*.*").
    virtual bool ReadDirectory(const char* pattern) = 0;
    virtual int GetFileCount() = 0;
    virtual const char* GetFileName(int index) = 0;
    virtual int GetDirectoryCount() = 0;
    virtual const char* GetDirectoryName(int index) = 0;
};
