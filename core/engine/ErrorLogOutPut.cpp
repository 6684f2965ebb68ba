/*
 * Formats a debug message and sends it on in a fixed order: log file, message box, host sink. The
 * constructor settles once whether the file is written, so a later change of the setting does not
 * affect an existing object. useDebug gates all three outputs, while writeErrorLog gates only the
 * file.
 */
#include "ErrorLogOutPut.h"

#include "EngineInterface.h"
#include "EngineInterfaceExt.h"
#include "Files.h"
#include "MessageBox.h"
#include "StateFolder.h"
#include "Time.h"

#include <cstring>
#include <string>
#include <strings.h>

ErrorLogOutPut::ErrorLogOutPut(EngineInterface* engineInterface) : engine(engineInterface) {
    if (!engine || !engine->interfaceExt) return;
    char value[100] = {};
    // Any stored value except "No", compared without regard to case, turns the log on.
    if (engine->interfaceExt->GetRegData("WriteErrorLog", value, 99)) {
        writeErrorLog = strcasecmp(value, "No") != 0;
    } else {
        // A fresh installation writes no log, and the setting is created so
        // the user finds the switch.
        engine->interfaceExt->SetRegData("WriteErrorLog", "No");
        writeErrorLog = false;
    }
}

void ErrorLogOutPut::ShowDebugMessage(DebugMessage* message) {
    if (!useDebug || !message || !message->GetDebugMessage()) return;
    const char* text = message->GetDebugMessage();

    char time[20] = {};
    char date[20] = {};
    FormatLocalTime(time, sizeof time);
    FormatLocalDate(date, sizeof date);

    const char* prefix = "";
    switch (message->GetMessageType()) {
    case DEBUGMESSAGE_DEBUG:
        prefix = "Debug: ";
        break;
    case DEBUGMESSAGE_ERROR:
        prefix = "Error: ";
        break;
    case DEBUGMESSAGE_INFO:
        prefix = "Info : ";
        break;
    default:
        break;
    }

    // Without an engine there is no install directory to ask for, so nothing is logged even though
    // the flag then keeps its initial true.
    if (writeErrorLog && engine) {
        const char* installDir = engine->GetInstallDir();
        std::string dir;
        if (installDir && *installDir)
            dir.assign(installDir, strnlen(installDir, 299));
        else
            dir.assign(".");
        std::string file = EngineStateFolder(dir.c_str());
        file.push_back(kPathSeparator);
        file.append("error.log");
        std::string line;
        line.reserve(64 + std::strlen(text));
        line.append(date).append(" ").append(time).append(" ").append(prefix).append(text).append(
            "\r\n");
        // A line that finds the log held by another writer is dropped.
        AppendToFileExclusively(file.c_str(), line.data(), line.size());
    }

    if (message->GetMessageType() == DEBUGMESSAGE_MESSAGEBOX)
        MessageBoxA(nullptr, text, "Message", MB_OK);
    // The comparison with this prevents endless recursion when this same object is installed as
    // the host sink.
    if (DebugOutPut* host = hostDebugOutPut; host && host != this) host->ShowDebugMessage(message);
}
