#pragma once
// A float channel whose value is a formula over the float channels linked at its "Variables"
// position, such as `speed * dt` or `clamp(x, 0, 1)`: the n-th name of its variable list
// stands for the n-th child. It computes the formula once per frame. A formula that does not
// parse is reported once, naming the channel and the place of the fault, and the value is 0.
// The record keeps the formula and the variable names.
#include "Ixo_FloatChannel.h"

#include <memory>
#include <string>
#include <vector>

// {F7901F0F-D9B6-4C57-8BB3-C7D803049432} "Expression".
constexpr GUID kExpressionChannelGuid = {
    0xF7901F0F, 0xD9B6, 0x4C57, {0x8B, 0xB3, 0xC7, 0xD8, 0x03, 0x04, 0x94, 0x32}};
inline constexpr const char* kExpressionChannelName = "Expression";

class ORV_EXPORT Ixo_ExpressionChannel : public Ixo_FloatChannel {
public:
    enum LinkPosition : int {
        kVariablesLink = 0, // a list of float channels, named in order by the variable list
    };
    // Formulas and name lists longer than this are refused (and cut when loaded).
    static constexpr std::size_t kMaxTextLength = 4096;

    Ixo_ExpressionChannel();
    ~Ixo_ExpressionChannel() override;

    float GetFloat() override;
    // The channel record, then the formula and the variable names.
    bool SaveChannel(KryFileSaver& saver) override;
    bool LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) override;

    // Sets the formula and the names of the children it reads (in link order, separated by
    // blanks or commas), and prepares it; false, after a message, when the formula does not
    // parse, uses a name that is not given, or a name is not a valid variable name. An empty
    // formula is valid and yields 0.
    virtual bool SetFormula(const char* formula, const char* variableNames);
    virtual const char* GetFormula();
    virtual const char* GetVariableNames();
    // Why the formula could not be prepared ("" when it could), and the 0-based character
    // of the formula where that was found (-1 when no place applies).
    virtual const char* GetFormulaError();
    virtual int GetFormulaErrorPosition();

protected:
    // Parses the formula with the current names; reports a failure through the engine.
    bool Prepare();

    struct Compiled; // the parser, kept out of this header
    std::unique_ptr<Compiled> compiled;
    std::string formula;
    std::string variableNames;
    std::vector<std::string> names;
    std::vector<double> values; // the variables the parser reads, one per name
    std::string error;
    int errorPosition = -1;
};
