// Out-of-line destructors of the outside channel interfaces, so that their
// type information lives in enginecore alone and casts across modules agree.
#include "Ixo_AutoLoadChannel.h"
#include "Ixo_DirectoryChannel.h"
#include "Ixo_FileDialogChannel.h"
#include "Ixo_FileLoaderChannel.h"
#include "Ixo_FileSaverChannel.h"
#include "Ixo_TranslatorChannel.h"

Ixo_AutoLoadChannel::~Ixo_AutoLoadChannel() = default;
Ixo_DirectoryChannel::~Ixo_DirectoryChannel() = default;
Ixo_FileDialogChannel::~Ixo_FileDialogChannel() = default;
Ixo_FileLoaderChannel::~Ixo_FileLoaderChannel() = default;
Ixo_FileSaverChannel::~Ixo_FileSaverChannel() = default;
Ixo_TranslatorChannel::~Ixo_TranslatorChannel() = default;
