#pragma once
// The file-dialog channel: asks the user for a file to open. With a display and a chooser
// program (zenity, else kdialog) on PATH it runs the chooser; otherwise, when standard input
// is a terminal, it asks there; otherwise the choice counts as cancelled.
#include "Ixo_FileDialogChannel.h"

#include <string>
#include <vector>

// {EBD84E0B-137A-45E2-A63E-EC1D98852828}
constexpr GUID kFileDialogChannelGuid = {
    0xEBD84E0B, 0x137A, 0x45E2, {0xA6, 0x3E, 0xEC, 0x1D, 0x98, 0x85, 0x28, 0x28}};

class FileDialogChannel : public Ixo_FileDialogChannel {
public:
    static constexpr std::size_t kPathCapacity = 260;

    FileDialogChannel();
    void ShowOpenFileDialog(const char* filterLabel, const char* defaultExtension,
                            char* path) override;

private:
    // The chosen path, or empty when cancelled; `ran` tells whether a chooser was started.
    std::string RunChooser(const std::vector<std::string>& arguments, bool* ran);
    std::string AskOnTerminal(const std::string& label, const std::string& extension);
};
