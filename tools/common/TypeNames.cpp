/*
 * Translates between short names and type GUIDs, in both directions, by linear search over two
 * lists: a fixed table that keeps GUIDs as text, and a process-wide list that AddTypeName extends
 * at run time. Lookups try the fixed table first. AddTypeName runs both lookups before it stores
 * anything, so an added name cannot shadow an earlier one. A name has to be added before the
 * lookups that depend on it.
 */
#include "TypeNames.h"

#include <strings.h>

namespace orvtools {

const std::vector<std::pair<std::string, std::string>>& KnownTypeNames() {
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"null", "00000000-0000-0000-0000-000000000000"},
        {"alltypes", "11111111-1111-1111-1111-111111111111"},
        {"fileloader", "0D762706-382C-4BDD-A1C7-E9554B9F8BA7"},
        {"filesaver", "108C5C2D-560A-49D1-8370-DA8DB8E28B1C"},
        {"directory", "41041BCD-4A0A-4FB9-95FB-3E228B4B2223"},
        {"filedialog", "EBD84E0B-137A-45E2-A63E-EC1D98852828"},
        {"autoload", "0DE141BF-025D-4313-94AF-BE13150C6458"},
        {"zlibtranslator", "FC41DA1C-5138-43D6-A60D-3C3D62BEFA95"},
        {"float", "EB46D8CC-28E9-4492-A60F-4753064D0166"},
        {"vector", "DAF2E386-9717-42DA-B579-CD48A0DEEEA1"},
        {"matrix", "8DCD4A5E-55AF-40F4-93B3-F3E85FD2D628"},
        {"deviceuse", "510C813D-F6FA-456E-B18E-4919C9484BCE"},
        {"motion", "3CF24E5B-2C2B-452F-A378-1EEED3A7D733"},
        {"directgraphics", "2668A955-F910-43C3-A99B-3AE3EC1EAD33"},
        {"objectdata", "4189B74A-C0C6-40A0-9D5B-8E971AB46D48"},
        {"object", "10C20C0A-7A55-4084-8676-95E5699BCEC2"},
        {"objectpart", "3237CF29-DB73-47D8-B4B9-A6CE2E1E60F1"},
        {"timing", "5FE055B0-4269-4B25-9F31-157C835EC678"},
        {"text", "6E6FB247-4627-4FBE-8973-48344F23881E"},
        {"dinputmanager", "B973720E-2CC1-4F5C-A35A-33A152E2453E"},
        {"valueoperator", "00C0376A-81D5-4654-9C75-4B1C5938AFA2"},
        {"userinput", "C9B8785C-C2E3-4878-9086-D5E07A18E12F"},
        {"collisionresponse", "786B9BA8-6020-4A91-A41D-42BBD26647E3"},
        {"composedvector", "564319B4-F9BC-49B2-8C75-916E10259F98"},
        {"render", "FD1D5E57-EDD8-490B-AE12-490DCF327DE2"},
        {"camera", "A5EBB1F3-5160-4F54-89D8-820E24FBCA4C"},
        {"light", "E009F372-9A54-4AE1-A544-B4E46FF2D17A"},
        {"expression", "F7901F0F-D9B6-4C57-8BB3-C7D803049432"},
        {"label", "AC567602-1746-4BD6-ADE6-819D70506A01"},
        {"texture", "2F451660-0A36-49F4-839F-C740601FB1BC"},
    };
    return names;
}

namespace {
// Built on first use and shared by the whole process. GUIDs are stored already parsed here, unlike
// the text of the fixed table.
std::vector<std::pair<std::string, GUID>>& AddedNames() {
    static std::vector<std::pair<std::string, GUID>> names;
    return names;
}
} // namespace

bool GuidFromName(const std::string& text, GUID* guid) {
    // A match in the fixed table ends the search with the result of parsing its text. When neither
    // list has the name, *guid is left untouched.
    for (const auto& [name, value] : KnownTypeNames())
        if (strcasecmp(name.c_str(), text.c_str()) == 0) return GuidFromString(value.c_str(), guid);
    for (const auto& [name, value] : AddedNames())
        if (strcasecmp(name.c_str(), text.c_str()) == 0) {
            *guid = value;
            return true;
        }
    return false;
}

std::string BuiltInNameOf(const GUID& guid) {
    for (const auto& [name, value] : KnownTypeNames()) {
        GUID known;
        // Compares parsed values, not spelling; a row that does not parse is passed over.
        if (GuidFromString(value.c_str(), &known) && known == guid) return name;
    }
    return "";
}

std::string NameOfType(const GUID& guid) {
    std::string name = BuiltInNameOf(guid);
    if (!name.empty()) return name;
    for (const auto& [added, value] : AddedNames())
        if (value == guid) return added;
    return "";
}

bool AddTypeName(const std::string& name, const GUID& guid) {
    GUID existing;
    // Adding "Motion" for a new GUID fails because the name is taken; adding a new name for the
    // GUID of "motion" fails because the type has one. `existing` only receives output that is not
    // used.
    if (name.empty() || GuidFromName(name, &existing) || !NameOfType(guid).empty()) return false;
    // A name must not read as a GUID or be mistaken for one.
    if (GuidFromString(name.c_str(), &existing)) return false;
    AddedNames().emplace_back(name, guid);
    return true;
}

} // namespace orvtools
