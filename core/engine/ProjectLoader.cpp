#include "ProjectLoader.h"

#include "EngineInterface.h"

ProjectLoader::ProjectLoader(EngineInterface* engine) : engineInterface(engine) {}
ProjectLoader::~ProjectLoader() = default;

int ProjectLoader::LoadProjectFile(const char* projectFile) {
    (void)projectFile;
    (void)engineInterface;
    return 1;
}
