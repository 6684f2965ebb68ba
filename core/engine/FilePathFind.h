#pragma once
// Converts between the absolute and the relative form of file names stored in
// group files, which are relative to the file that refers to them. Drive paths
// (C:\dir\file) keep backslashes; POSIX paths (/dir/file) come back with
// slashes. Either separator is accepted on input. A short-lived object: set
// the referring file with SetSourcePath, then convert; results are valid until
// the next conversion on the same object.
#include "DllInterface.h"

#include <string>

class ORV_EXPORT FilePathFind : public DllInterface {
public:
    static constexpr int kPathLimit = 398;
    static constexpr int kResultLimit = 298;

    FilePathFind() = default;
    // For callers that have an engine but are not creating a channel.
    explicit FilePathFind(EngineInterface* engineInterface) { engine = engineInterface; }

    virtual void SetSourcePath(const char* path);
    virtual const char* GetValidRelativeDir(const char* orgFile);
    virtual const char* GetCompleteFilePath(const char* path);
    virtual void CreateValidFilePath(char* path, const char* baseDir);
    virtual bool CheckValidDrive(const char* a, const char* b);
    virtual int GetDirShareCount(const char* a, const char* b);
    virtual int GetRelativeDirCount(const char* a, const char* b);
    virtual const char* GetDirName(char* out, const char* path, int index);
    virtual int GetDirCount(const char* path);
    virtual const char* GetFileName(char* path);
    virtual const char* GetFilePath(char* path);
    virtual int GetBackDirCount(const char* path);
    virtual int GetDirCountFromBackDir(const char* path);
    virtual const char* GetDirNameFromBackDir(char* out, const char* path, int index);
    virtual const char* GetCorrectFilePath(const char* path);

    const char* GetSourcePath() const { return sourcePath_; }

private:
    const char* Result(const std::string& text, bool posix);

    char sourcePath_[399] = {};
    char resultPath[299] = {};
};
