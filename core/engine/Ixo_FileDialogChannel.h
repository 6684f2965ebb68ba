#pragma once
// The operation of the file-dialog channel type: let the user choose a file to
// open. The channel lives in its own module.
#include "Kry_Channel.h"

class ORV_EXPORT Ixo_FileDialogChannel : public Kry_Channel {
public:
    ~Ixo_FileDialogChannel() override;
    // Writes the chosen path (at most 259 characters) into `path`, a buffer
    // of 260, or leaves it empty when the user cancels.
    virtual void ShowOpenFileDialog(const char* filterLabel, const char* defaultExtension,
                                    char* path) = 0;
};
