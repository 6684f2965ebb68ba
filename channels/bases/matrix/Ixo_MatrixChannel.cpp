/*
 * Holds one 4x4 matrix, reached through the pointer `matrix`, and stores it as a single block of
 * sixteen floats. Loading replaces it only when a complete block could be read.
 */
#include "Ixo_MatrixChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "ValueRecord.h"

namespace record = orv::value_record;

Ixo_MatrixChannel::Ixo_MatrixChannel() : matrix(&matrixStorage) {
    // Writes through the pointer, which the initialiser list has already aimed at the channel's
    // own storage.
    D3DXMatrixIdentity(matrix);
    SetChannelName(kMatrixChannelName);
}

// Out of line: the class's key function (see Ixo_FloatChannel).
Ixo_MatrixChannel::~Ixo_MatrixChannel() = default;

void Ixo_MatrixChannel::CallChannel() {
    GetMatrix();
}

D3DXMATRIX Ixo_MatrixChannel::GetMatrix() {
    return *matrix;
}

void Ixo_MatrixChannel::SetMatrix(const D3DXMATRIX& value) {
    *matrix = value;
}

bool Ixo_MatrixChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    // The rows lie one after the other, so m[r][c] is float 4r + c of the block: m[3][0] is number
    // 12.
    record::SaveFloats(saver, "MMAT", &matrix->m[0][0], 16);
    return true;
}

bool Ixo_MatrixChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    float values[16];
    // Without the block, or with a damaged one, the matrix stays as it was and the load still
    // succeeds.
    if (loader.GetInfoIfTag("MMAT")) {
        if (record::LoadFloats(loader, values, 16))
            *matrix = D3DXMATRIX(values);
        else if (engine)
            engine->showErrorMessage(
                "Ixo_MatrixChannel::LoadChannel: the matrix block has the wrong size",
                GetChannelName());
    }
    return true;
}

ORV_CHANNEL_MODULE(Ixo_MatrixChannel, kMatrixChannelName, kMatrixChannelGuid, kMatrixChannelGuid, 0)
