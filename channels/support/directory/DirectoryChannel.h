#pragma once
// The directory channel: lists the files of one extension and the subfolders of a folder, in
// name order, so that a scan of the channel tree meets modules in the same order on every
// machine.
#include "Ixo_DirectoryChannel.h"

#include <string>
#include <vector>

// {41041BCD-4A0A-4FB9-95FB-3E228B4B2223}
constexpr GUID kDirectoryChannelGuid = {
    0x41041BCD, 0x4A0A, 0x4FB9, {0x95, 0xFB, 0x3E, 0x22, 0x8B, 0x4B, 0x22, 0x23}};

class DirectoryChannel : public Ixo_DirectoryChannel {
public:
    DirectoryChannel();

    // "DLL" and ".dll" name the same extension; an empty text lists every file.
    void SetFileExtension(const char* extension) override;
    // Lists the folder the pattern names: "<folder>/<name pattern>" (either separator). The
    // name pattern ("*.*", "*", "a*.dll") filters the files, without regard to case. False,
    // with empty lists, when the folder cannot be read.
    bool ReadDirectory(const char* pattern) override;
    int GetFileCount() override;
    const char* GetFileName(int index) override;
    int GetDirectoryCount() override;
    const char* GetDirectoryName(int index) override;

private:
    std::string extension_;
    std::vector<std::string> files_;
    std::vector<std::string> directories_;
};
