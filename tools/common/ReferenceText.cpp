#include "ReferenceText.h"

#include "BlockTable.h"
#include "TypeNames.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace orvtools {

namespace {

constexpr const char* kAllTypes = "11111111-1111-1111-1111-111111111111";

std::string Code(const std::string& text) {
    return "`" + text + "`";
}

// Table cells hold no line breaks or unescaped bars.
std::string Cell(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += ' ';
        } else if (c == '|') {
            out += "\\|";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Text(const json& description, const char* key) {
    if (!description.is_object() || !description.contains(key)) return "";
    const json& value = description[key];
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string joined;
        for (const json& line : value)
            if (line.is_string()) joined += (joined.empty() ? "" : " ") + line.get<std::string>();
        return joined;
    }
    return "";
}

// A field of a description object keyed by a text (a link position's index, a block tag).
std::string Keyed(const json& description, const char* section, const std::string& key) {
    if (!description.is_object() || !description.contains(section)) return "";
    const json& map = description[section];
    if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return "";
    return map[key].get<std::string>();
}

// "vector (`DAF2...`)" for a type GUID, with the short name or display name when known.
std::string TypeLabel(const std::string& guidText, const ReferenceInput& input,
                      const std::string& fallbackName = "") {
    if (guidText == kAllTypes) return "any type";
    GUID guid;
    std::string name;
    if (GuidFromString(guidText.c_str(), &guid)) name = NameOfType(guid);
    if (name.empty())
        for (const ModuleInfo& module : input.modules)
            if (module.typeGuid == guidText) {
                name = ShortNameOf(module);
                if (name.empty()) name = module.name;
            }
    if (name.empty()) name = fallbackName;
    return name.empty() ? Code(guidText) : Code(name) + " (" + Code(guidText) + ")";
}

std::string FieldText(const Field& field) {
    const std::string n = std::to_string(field.size);
    switch (field.kind) {
    case FieldKind::Int32: return "integer";
    case FieldKind::UInt32: return "unsigned integer";
    case FieldKind::Float32: return "number";
    case FieldKind::Flag: return "true/false";
    case FieldKind::Byte: return "0 to 255";
    case FieldKind::Guid: return "GUID or short name";
    case FieldKind::Text:
    case FieldKind::BareText: return "text";
    case FieldKind::FixedText: return "text of at most " + std::to_string(field.size - 1) + " bytes";
    case FieldKind::Int32s: return n + " integers";
    case FieldKind::Float32s: return n + " numbers";
    case FieldKind::Hex: return "hex bytes";
    case FieldKind::Reserved: return "reserved";
    case FieldKind::Float32Rows: return "rows of " + n + " numbers";
    case FieldKind::UInt16s: return "integers 0 to 65535";
    case FieldKind::Colors: return "\"AARRGGBB\" texts";
    }
    return "";
}

void Table(std::string* out, const std::vector<std::string>& columns,
           const std::vector<std::vector<std::string>>& rows) {
    std::string line = "|", rule = "|";
    for (const std::string& column : columns) {
        line += " " + column + " |";
        rule += "---|";
    }
    *out += line + "\n" + rule + "\n";
    for (const auto& row : rows) {
        std::string text = "|";
        for (std::size_t i = 0; i < columns.size(); ++i)
            text += " " + Cell(i < row.size() ? row[i] : "") + " |";
        *out += text + "\n";
    }
    *out += "\n";
}

std::string CellText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return value.dump();
}

// The description's own tables: {"title", "text", "columns": [...], "rows": [[...], ...]}.
void ExtraTables(std::string* out, const json& description) {
    if (!description.is_object() || !description.contains("tables")) return;
    for (const json& table : description["tables"]) {
        if (!table.is_object()) continue;
        if (table.contains("title")) *out += "**" + CellText(table["title"]) + ".** ";
        std::string text = Text(table, "text");
        *out += text.empty() ? "\n\n" : text + "\n\n";
        if (!table.contains("columns") || !table["columns"].is_array()) continue;
        std::vector<std::string> columns;
        for (const json& column : table["columns"])
            columns.push_back(CellText(column));
        std::vector<std::vector<std::string>> rows;
        for (const json& row : table.value("rows", json::array())) {
            std::vector<std::string> cells;
            for (const json& cell : row)
                cells.push_back(CellText(cell));
            rows.push_back(std::move(cells));
        }
        Table(out, columns, rows);
    }
}

std::string Heading(const ModuleInfo& module) {
    const std::string shortName = ShortNameOf(module);
    return shortName.empty() ? module.name : shortName + ": " + module.name;
}

std::string Anchor(const std::string& heading) {
    std::string anchor;
    for (char c : heading) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ' || c == '-')
            anchor += '-';
    }
    return anchor;
}

} // namespace

std::string ReferenceSection(const ModuleInfo& module, const ReferenceInput& input) {
    const json& d = module.description;
    const std::string shortName = ShortNameOf(module);
    std::string out = "## " + Heading(module) + "\n\n";
    const std::string summary = Text(d, "summary");
    if (!summary.empty()) {
        out += summary + "\n\n";
    } else {
        out += "*No description is installed beside this module (" +
               Code(module.file.substr(0, module.file.size() - 4) + ".json") +
               "; in the sources, `description.json` in the module's folder).*\n\n";
    }
    std::vector<std::vector<std::string>> facts;
    facts.push_back({"short name", shortName.empty() ? "none: write the type GUID" : Code(shortName)});
    facts.push_back({"type", Code(module.typeGuid)});
    facts.push_back({"base type", module.baseGuid == module.typeGuid
                                      ? "its own type (derives from no value type)"
                                      : TypeLabel(module.baseGuid, input)});
    facts.push_back({"module", Code(module.file) + ", version " + std::to_string(module.version[0]) +
                                   "." + std::to_string(module.version[1]) + "." +
                                   std::to_string(module.version[2])});
    if (module.isChannel && !module.createdName.empty())
        facts.push_back({"a new channel's name", Code(module.createdName)});
    Table(&out, {"", ""}, facts);

    if (std::string value = Text(d, "value"); !value.empty()) {
        value[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        out += "**Value.** " + value + "\n\n";
    }

    if (module.isChannel) {
        if (module.links.empty()) {
            out += "**Links.** None: it reads no children.\n\n";
        } else {
            out += "**Links.** `\"position\"` in a link is the index below. A single position takes "
                   "one child; a list position takes any number, in slots 0, 1, ...\n\n";
            std::vector<std::vector<std::string>> rows;
            for (const LinkPositionInfo& link : module.links) {
                std::string defaultChild = "none";
                if (link.defaultChild) {
                    GUID childType;
                    std::string name;
                    if (GuidFromString(link.defaultChildType.c_str(), &childType))
                        name = NameOfType(childType);
                    defaultChild = "a new " + (name.empty() ? Code(link.defaultChildType) : Code(name));
                }
                std::string purpose = Keyed(d, "links", std::to_string(link.index));
                rows.push_back({std::to_string(link.index), link.name.empty() ? "" : Code(link.name),
                                link.list ? "list" : "single",
                                TypeLabel(link.acceptedType, input, link.acceptedTypeName),
                                defaultChild, purpose});
            }
            Table(&out, {"position", "name", "takes", "accepts", "default child", "for"}, rows);
        }
    }

    GUID type;
    std::vector<std::vector<std::string>> blockRows;
    if (GuidFromString(module.typeGuid.c_str(), &type)) {
        for (const BlockLayout& row : KnownBlocks()) {
            GUID rowType;
            if (!GuidFromString(row.channelType.c_str(), &rowType) || rowType != type) continue;
            std::string fields;
            for (const Record& chunk : row.chunks)
                for (const Field& field : chunk) {
                    if (field.kind == FieldKind::Reserved) continue;
                    if (!fields.empty()) fields += ", ";
                    fields += Code("\"" + field.name + "\"") + ": " + FieldText(field);
                }
            blockRows.push_back({Code(row.tag), fields, Keyed(d, "blocks", row.tag)});
        }
    }
    if (blockRows.empty()) {
        out += "**Record blocks.** None that the tools know by name.\n\n";
    } else {
        out += "**Record blocks.** Written in `\"blocks\"` as `{\"tag\": \"...\", field: value}`.\n\n";
        Table(&out, {"tag", "fields", "meaning"}, blockRows);
    }

    ExtraTables(&out, d);

    if (d.is_object() && d.value("keyCodes", false) && !input.keyNames.empty()) {
        out += "**Key codes.** For the keyboard, the info value is the key's code (the key's scan "
               "code on a US keyboard). The names are those that input scripts accept.\n\n";
        std::map<int, std::string> byCode;
        for (const auto& [name, code] : input.keyNames) {
            std::string& names = byCode[code];
            names += (names.empty() ? "" : ", ") + Code(name);
        }
        std::vector<std::vector<std::string>> rows;
        for (const auto& [code, names] : byCode) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%02X", code);
            rows.push_back({std::string(hex) + " (" + std::to_string(code) + ")", names});
        }
        Table(&out, {"code", "key"}, rows);
    }

    if (const std::string notes = Text(d, "notes"); !notes.empty()) out += notes + "\n\n";
    return out;
}

std::string ReferenceDocument(const ReferenceInput& input) {
    std::vector<const ModuleInfo*> sorted;
    for (const ModuleInfo& module : input.modules)
        sorted.push_back(&module);
    std::sort(sorted.begin(), sorted.end(), [](const ModuleInfo* a, const ModuleInfo* b) {
        return strcasecmp(Heading(*a).c_str(), Heading(*b).c_str()) < 0;
    });
    std::string out =
        "# Channel reference\n\n"
        "<!-- Generated by `orvane-catalog --reference` from the installed channel modules and the\n"
        "     description file beside each; do not edit. Regenerate with\n"
        "     `cmake --build build --target channels-doc`. -->\n\n"
        "Every channel type of the installation: what its value is, where children link to it,\n"
        "and the blocks its record holds in a group file. `docs/projects.md` shows how a group\n"
        "file is written; `orvane-catalog TYPE` prints one of these sections.\n\n"
        "A child is accepted at a position when its type, or its base type, is the type the\n"
        "position accepts (a composed vector is accepted wherever a vector is). A link to a\n"
        "position the type does not have places the child by its type instead, which\n"
        "`orvane-build` refuses.\n\n";
    std::vector<std::vector<std::string>> index;
    for (const ModuleInfo* module : sorted) {
        const std::string shortName = ShortNameOf(*module);
        index.push_back({"[" + (shortName.empty() ? module->name : shortName) + "](#" +
                             Anchor(Heading(*module)) + ")",
                         module->name,
                         module->baseGuid == module->typeGuid ? "none"
                                                              : TypeLabel(module->baseGuid, input)});
    }
    Table(&out, {"type", "display name", "base type"}, index);
    for (const ModuleInfo* module : sorted)
        out += ReferenceSection(*module, input);
    while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
        out.pop_back();
    return out;
}

const ModuleInfo* FindModule(const std::vector<ModuleInfo>& modules, const std::string& what) {
    for (const ModuleInfo& module : modules) {
        const std::string file = module.file.substr(module.file.rfind('/') + 1);
        if (strcasecmp(ShortNameOf(module).c_str(), what.c_str()) == 0 ||
            strcasecmp(module.typeGuid.c_str(), what.c_str()) == 0 ||
            strcasecmp(module.name.c_str(), what.c_str()) == 0 ||
            strcasecmp(file.c_str(), what.c_str()) == 0)
            return &module;
    }
    return nullptr;
}

} // namespace orvtools
