#pragma once
// The fuzz installation with the value operator and the modules it reads (float, vector,
// matrix, text, timing), for the value operator's harness and seed maker.
#include "FuzzInstallation.h"

#include <string>
#include <vector>

inline const std::vector<std::string>& ValueOperatorModules() {
    static const std::vector<std::string> modules = {
        "EB46D8CC-28E9-4492-A60F-4753064D0166.dll", // float
        "DAF2E386-9717-42DA-B579-CD48A0DEEEA1.dll", // vector
        "8DCD4A5E-55AF-40F4-93B3-F3E85FD2D628.dll", // matrix
        "6E6FB247-4627-4FBE-8973-48344F23881E.dll", // text
        "5FE055B0-4269-4B25-9F31-157C835EC678.dll", // timing
        "00C0376A-81D5-4654-9C75-4B1C5938AFA2.dll", // value operator
    };
    return modules;
}
