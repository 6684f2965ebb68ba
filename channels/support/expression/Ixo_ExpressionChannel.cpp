#include "Ixo_ExpressionChannel.h"

#include "BaseTypes.h"
#include "ChannelModule.h"
#include "EngineInterface.h"
#include "KryFileLoader.h"
#include "KryFileSaver.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>

namespace {

// The formula and the variable names, each as its bytes without a terminator.
constexpr const char* kFormulaTag = "EXPR";
constexpr const char* kNamesTag = "EXVN";

double Clamp(double value, double low, double high) {
    // Like the value operator's clamp: the lower bound wins when the bounds cross.
    return std::max(std::min(value, high), low);
}

double Lerp(double from, double to, double share) {
    return from + (to - from) * share;
}

// The parser's message without the place it names: the channel's message names it once, in
// characters counted from 1.
std::string WithoutPosition(std::string message) {
    const std::string marker = " at position ";
    const std::size_t at = message.rfind(marker);
    if (at == std::string::npos) return message;
    std::size_t end = at + marker.size();
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    if (end == at + marker.size()) return message;
    message.erase(at, end - at);
    return message;
}

std::vector<std::string> SplitNames(const std::string& text) {
    std::vector<std::string> names;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
            if (!current.empty()) names.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) names.push_back(std::move(current));
    return names;
}

// Reads a text block of at most `limit` bytes; false when it is damaged or too long.
bool LoadText(KryFileLoader& loader, std::size_t limit, std::string* text) {
    const DWORD size = loader.GetSizeDataBlock(false);
    if (size > limit) return false;
    std::string bytes(size, '\0');
    if (size > 0 && !loader.CopyTagDataToField(bytes.data(), size)) return false;
    // A zero inside would end the text where the parser reads it, not where it was saved.
    if (bytes.find('\0') != std::string::npos) return false;
    *text = std::move(bytes);
    return true;
}

} // namespace

struct Ixo_ExpressionChannel::Compiled {
    mu::Parser parser;
};

Ixo_ExpressionChannel::Ixo_ExpressionChannel() {
    SetChannelName(kExpressionChannelName);
    SetChildCreationCount(1);
    SetChildCreateType(ChildCreation("Variables", kFloatChannelGuid, kFloatChannelName, -1),
                       kVariablesLink);
}

Ixo_ExpressionChannel::~Ixo_ExpressionChannel() = default;

float Ixo_ExpressionChannel::GetFloat() {
    if (!CheckRenderCount()) return floatValue;
    if (!compiled) {
        floatValue = 0.0f;
        return floatValue;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = 0.0;
        Kry_Channel* child = GetChildFromLinkPosition(kVariablesLink, static_cast<int>(i));
        if (!child) continue;
        // The position accepts the float family only, but a public call may stand in with a
        // channel of another type: that variable reads 0.
        const ChannelType type = child->GetChannelType();
        if (type.typeGuid == kFloatChannelGuid || type.baseTypeGuid == kFloatChannelGuid)
            values[i] = static_cast<Ixo_FloatChannel*>(child)->GetFloat();
    }
    try {
        floatValue = static_cast<float>(compiled->parser.Eval());
    } catch (const mu::Parser::exception_type&) {
        floatValue = 0.0f;
    }
    return floatValue;
}

bool Ixo_ExpressionChannel::SetFormula(const char* text, const char* nameList) {
    std::string nextFormula = text ? text : "";
    std::string nextNames = nameList ? nameList : "";
    if (nextFormula.size() > kMaxTextLength || nextNames.size() > kMaxTextLength) {
        formula.clear();
        variableNames.clear();
        names.clear();
        values.clear();
        compiled.reset();
        error = "the formula or the name list is longer than " + std::to_string(kMaxTextLength) +
                " characters";
        errorPosition = -1;
        if (engine)
            engine->showErrorMessage(("Expression channel \"" + std::string(GetChannelName()) +
                                      "\": " + error)
                                         .c_str());
        return false;
    }
    formula = std::move(nextFormula);
    variableNames = std::move(nextNames);
    names = SplitNames(variableNames);
    return Prepare();
}

const char* Ixo_ExpressionChannel::GetFormula() {
    return formula.c_str();
}

const char* Ixo_ExpressionChannel::GetVariableNames() {
    return variableNames.c_str();
}

const char* Ixo_ExpressionChannel::GetFormulaError() {
    return error.c_str();
}

int Ixo_ExpressionChannel::GetFormulaErrorPosition() {
    return errorPosition;
}

bool Ixo_ExpressionChannel::Prepare() {
    compiled.reset();
    error.clear();
    errorPosition = -1;
    // The parser keeps the addresses of the variables: the vector is sized once here.
    values.assign(names.size(), 0.0);
    if (formula.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    auto next = std::make_unique<Compiled>();
    try {
        next->parser.DefineFun("clamp", Clamp);
        next->parser.DefineFun("lerp", Lerp);
        for (std::size_t i = 0; i < names.size(); ++i)
            next->parser.DefineVar(names[i], &values[i]);
        next->parser.SetExpr(formula);
        next->parser.Eval(); // parses now, so that a fault shows when the formula is set
    } catch (const mu::Parser::exception_type& fault) {
        error = WithoutPosition(fault.GetMsg());
        // The parser counts the end of the formula one past its last character.
        const int length = static_cast<int>(formula.size());
        errorPosition = std::min(fault.GetPos(), length);
        if (engine) {
            std::string message = "Expression channel \"" + std::string(GetChannelName()) +
                                  "\": the formula \"" + formula + "\" does not work";
            if (errorPosition == length)
                message += " (at its end)";
            else if (errorPosition >= 0)
                message += " (at character " + std::to_string(errorPosition + 1) + ")";
            message += ": " + error;
            engine->showErrorMessage(message.c_str());
        }
        return false;
    }
    compiled = std::move(next);
    return true;
}

bool Ixo_ExpressionChannel::SaveChannel(KryFileSaver& saver) {
    if (!Kry_Channel::SaveChannel(saver)) return false;
    saver.SaveBlock(kFormulaTag, formula.data(), static_cast<DWORD>(formula.size()));
    saver.SaveBlock(kNamesTag, variableNames.data(), static_cast<DWORD>(variableNames.size()));
    return true;
}

bool Ixo_ExpressionChannel::LoadChannel(KryFileLoader& loader, Kry_ChannelGroup* group) {
    if (!Kry_Channel::LoadChannel(loader, group)) return false;
    std::string loadedFormula, loadedNames;
    bool damaged = false;
    if (loader.GetInfoIfTag(kFormulaTag)) damaged |= !LoadText(loader, kMaxTextLength, &loadedFormula);
    if (loader.GetInfoIfTag(kNamesTag)) damaged |= !LoadText(loader, kMaxTextLength, &loadedNames);
    if (damaged) {
        // Half a record would compute something else than what was saved: none of it counts.
        loadedFormula.clear();
        loadedNames.clear();
        if (engine)
            engine->showErrorMessage(("Expression channel \"" + std::string(GetChannelName()) +
                                      "\": the formula or name block is damaged or too long")
                                         .c_str());
    }
    formula = std::move(loadedFormula);
    variableNames = std::move(loadedNames);
    names = SplitNames(variableNames);
    Prepare();
    return true;
}

ORV_CHANNEL_MODULE(Ixo_ExpressionChannel, kExpressionChannelName, kExpressionChannelGuid,
                   kFloatChannelGuid, 0)
