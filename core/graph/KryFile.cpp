// The tagged block file front ends: each forwards to a channel of its type.
#include "KryFileLoader.h"
#include "KryFileSaver.h"

#include "EngineGlobals.h"
#include "EngineInterface.h"
#include "LittleEndian.h"

// Takes the global engine as it is now; a later change of globalEngine does not reach this object.
KryFileLoader::KryFileLoader() : engine(globalEngine) {
    Create("File loader class not found");
}

KryFileLoader::KryFileLoader(EngineInterface* e) : engine(e) {
    Create("KryFileLoader::KryFileLoader: File loader class not found");
}

// Leaves loader null on failure, which the forwarding methods test before each call. Without an
// engine there is nothing to show the message with, so that case is silent.
void KryFileLoader::Create(const char* failureMessage) {
    if (!engine) return;
    Kry_Channel* channel = engine->InitChannelFromType(kFileLoaderChannelGuid, nullptr, false);
    // The engine returns the general channel type. If the object is of another class the cast
    // gives null, and the channel must be deleted here because only loader would have kept it for
    // the destructor.
    loader = dynamic_cast<Ixo_FileLoaderChannel*>(channel);
    if (!loader) {
        delete channel;
        engine->showErrorMessage(failureMessage);
    }
}

KryFileLoader::~KryFileLoader() {
    delete loader;
}

// False both when there is no loader and when loading fails; IsUsable tells the two apart.
bool KryFileLoader::LoadFile(const char* path) {
    return loader && loader->LoadFile(path);
}
void KryFileLoader::SetBlockSize(DWORD size) {
    if (loader) loader->SetBlockSize(size);
}
void KryFileLoader::SetBuffer(char* data, int size, bool own) {
    if (loader) loader->SetBuffer(data, size, own);
}
const char* KryFileLoader::GetTagData() {
    return loader ? loader->GetTagData() : nullptr;
}
void KryFileLoader::CopyTagDataToPointer(void* destination) {
    if (loader) loader->CopyTagDataToPointer(destination);
}
bool KryFileLoader::CheckHeader(const char* tag, bool consume) {
    return loader && loader->CheckHeader(tag, consume);
}
bool KryFileLoader::GotoTag(const char* tag, int flags) {
    return loader && loader->GotoTag(tag, flags);
}
bool KryFileLoader::GetInfoIfTag(const char* tag) {
    return loader && loader->GetInfoIfTag(tag);
}
DWORD KryFileLoader::GetSizeDataBlock(bool move) {
    return loader ? loader->GetSizeDataBlock(move) : 0;
}
void KryFileLoader::ResetPosition() {
    if (loader) loader->ResetPosition();
}
const char* KryFileLoader::GetBuffer() {
    return loader ? loader->GetBuffer() : nullptr;
}
int KryFileLoader::GetBufferSize() {
    return loader ? loader->GetBufferSize() : 0;
}
void KryFileLoader::AddBufferPos(int count) {
    if (loader) loader->AddBufferPos(count);
}
bool KryFileLoader::GetIfEndOfFile() {
    // Without a loader this reports the end, so a loop that reads until the end of the file stops
    // at once.
    return !loader || loader->GetIfEndOfFile();
}
bool KryFileLoader::SkipCurrentTag() {
    return loader && loader->SkipCurrentTag();
}
int KryFileLoader::GetCRC() {
    return loader ? loader->GetCRC() : 0;
}
DWORD KryFileLoader::GetAttributes() {
    return loader ? loader->GetAttributes() : 0;
}
bool KryFileLoader::CopyTagDataToField(void* destination, DWORD capacity) {
    return loader && loader->CopyTagDataToField(destination, capacity);
}
int KryFileLoader::GetBufferPosition() {
    return loader ? loader->GetBufferPosition() : 0;
}

bool KryFileLoader::ReadInt(std::int32_t* value) {
    // The size is tested first because CopyTagDataToField accepts chunks shorter than the field,
    // which would leave some of the four bytes unset.
    if (!loader || !value || loader->GetSizeDataBlock(false) != 4) return false;
    // Read as bytes and then assembled, so the result does not depend on the byte order of the
    // machine: 1, 2, 0, 0 gives 513.
    unsigned char bytes[4];
    if (!loader->CopyTagDataToField(bytes, 4)) return false;
    *value = GetInt32LE(bytes);
    return true;
}

// ---------------------------------------------------------------------------

KryFileSaver::KryFileSaver() : engine(globalEngine) {
    Create("File loader class not found");
}

KryFileSaver::KryFileSaver(EngineInterface* e) : engine(e) {
    Create("KryFileSaver::KryFileSaver: File loader class not found");
}

// Works as KryFileLoader::Create does, with the saver's type: saver is either a channel of the
// right class, owned by this object, or null.
void KryFileSaver::Create(const char* failureMessage) {
    if (!engine) return;
    Kry_Channel* channel = engine->InitChannelFromType(kFileSaverChannelGuid, nullptr, false);
    saver = dynamic_cast<Ixo_FileSaverChannel*>(channel);
    if (!saver) {
        delete channel;
        engine->showErrorMessage(failureMessage);
    }
}

KryFileSaver::~KryFileSaver() {
    delete saver;
}

void KryFileSaver::OpenMemory() {
    if (saver) saver->OpenMemory();
}
void KryFileSaver::CloseMemory() {
    if (saver) saver->CloseMemory();
}
char* KryFileSaver::GetBuffer() {
    return saver ? saver->GetBuffer() : nullptr;
}
DWORD KryFileSaver::GetBufferSize() {
    return saver ? saver->GetBufferSize() : 0;
}
bool KryFileSaver::OpenSaveFile(const char* path, bool flags) {
    return saver && saver->OpenSaveFile(path, flags);
}
int KryFileSaver::SaveTag(const char* tag) {
    // Without a saver the result is 0 and nothing is written.
    return saver ? saver->SaveTag(tag) : 0;
}
int KryFileSaver::SaveBlockSize(DWORD size) {
    return saver ? saver->SaveBlockSize(size) : 0;
}
int KryFileSaver::SaveDataToFile(const void* data, DWORD size) {
    return saver ? saver->SaveDataToFile(data, size) : 0;
}
bool KryFileSaver::CloseSaveFile() {
    // Also false without a saver, so a caller that checks only this result still learns that no
    // file was written.
    return saver && saver->CloseSaveFile();
}
const char* KryFileSaver::GetSaveingFileName() {
    return saver ? saver->GetSaveingFileName() : nullptr;
}

// Tag, size and data must go out in this order, as they form one block. The results of the single
// steps are not passed on.
void KryFileSaver::SaveBlock(const char* tag, const void* data, DWORD size) {
    SaveTag(tag);
    SaveBlockSize(size);
    // An empty block still has its tag and a size of 0; data is not used then and may be null.
    if (size) SaveDataToFile(data, size);
}

void KryFileSaver::SaveInt(const char* tag, std::int32_t value) {
    // The counterpart of ReadInt: 513 is stored as the bytes 1, 2, 0, 0.
    unsigned char bytes[4];
    PutInt32LE(bytes, value);
    SaveBlock(tag, bytes, 4);
}
