#pragma once
// Reads a project file: the start group, the engine version the project needs,
// the keep-running request, and the channel modules and libraries it needs,
// which it checks against the installation and, with consent, installs from
// the copies the project carries.
#include "WinTypes.h"

class EngineInterface;

class ORV_EXPORT ProjectLoader {
public:
    explicit ProjectLoader(EngineInterface* engine);
    virtual ~ProjectLoader();
    ProjectLoader(const ProjectLoader&) = delete;
    ProjectLoader& operator=(const ProjectLoader&) = delete;

    // 0 loaded; 1 no file, unreadable or no project header; 2 the project
    // needs a newer engine or a module/library that could not be restored.
    virtual int LoadProjectFile(const char* projectFile);
    virtual const char* GetStartGroupFileName() { return startGroupFile; }
    virtual int GetEditorVersion() { return editorVersion; }

private:
    EngineInterface* engineInterface;
    char startGroupFile[400] = {};
    int editorVersion = 0;
};
