/*
 * Builds and starts the engine that the object data harness runs on, and turns a channel group
 * into bytes held in memory, so that successive saves can be compared without touching a file.
 */
#include "ObjectDataInstallation.h"

#include "GraphicsTypes.h"
#include "KryFileSaver.h"
#include "Kry_ChannelGroup.h"

FuzzInstallation* MakeObjectDataInstallation(const std::string& folder) {
    auto* installation =
        new FuzzInstallation(folder, {
                                         "4189B74A-C0C6-40A0-9D5B-8E971AB46D48.dll",
                                         "510C813D-F6FA-456E-B18E-4919C9484BCE.dll",
                                     });
    installation->Start();
    return installation;
}

std::string SaveGroup(EngineInterface* engine, Kry_ChannelGroup& group) {
    KryFileSaver saver(engine);
    saver.OpenMemory();
    group.SaveChannelGroup(saver);
    // The size is passed along because the bytes may contain zeros; the empty literal keeps a null
    // buffer out of the string constructor.
    return std::string(saver.GetBuffer() ? saver.GetBuffer() : "", saver.GetBufferSize());
}
