// Every glTF 2.0 and OBJ model of Debian's assimp-testmodels goes the whole way a user's model
// goes: orvane-import, orvane-build for the model's group and a group that shows it, and one
// frame of orvane-play. A model either renders without an error message or is refused with
// the file and the reason, writing nothing. The refusals are listed: a model that starts to be
// refused, or one that starts to import, is a change to look at.
#include "PngImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef ORVANE_CORPUS_STRIDE
// A build can define a larger step to run a sample. It must be at least 1, because CorpusModels
// adds it to its loop index.
#define ORVANE_CORPUS_STRIDE 1
#endif

namespace {

namespace fs = std::filesystem;

// Parameters and the keys of kRefused are paths relative to this directory.
const fs::path kCorpus = "/usr/share/assimp/models";

// The models that are refused, each for a reason of the file (broken on purpose in the test
// set, or holding nothing but points and lines), with a word of the reason given.
const std::vector<std::pair<std::string, std::string>> kRefused = {
    {"OBJ/box_UTF16BE.obj", "mNumMeshes is 0"},
    {"OBJ/point_cloud.obj", "no faces"},
    {"OBJ/testline.obj", "No meshes remaining"},
    {"OBJ/testpoints.obj", "No meshes remaining"},
    {"glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", "no faces"},
    {"glTF2/MissingBin/BoxTextured.gltf", "BoxTextured0.bin"},
    {"glTF2/RecursiveNodes/RecursiveNodes.gltf", "recursive reference"},
    {"glTF2/SchemaFailures/sceneWrongType.gltf", "not of type"},
    {"glTF2/TestNoRootNode/NoScene.gltf", "No scene"},
    {"glTF2/TestNoRootNode/SceneWithoutNodes.gltf", "incomplete"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_00.gltf", "No meshes"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_01.gltf", "No meshes"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_02.gltf", "No meshes"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_03.gltf", "No meshes"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_07.gltf", "No meshes"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_08.gltf", "No meshes"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_09.gltf", "No meshes"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_10.gltf", "No meshes"},
    {"glTF2/issue_3269/texcoord_crash.gltf", "TEXCOORD_1"},
    {"glTF2/wrongTypes/badArray.gltf", "not of type"},
    {"glTF2/wrongTypes/badExtension.gltf", "not of type"},
    {"glTF2/wrongTypes/badNumber.gltf", "not of type"},
    {"glTF2/wrongTypes/badObject.gltf", "not of type"},
    {"glTF2/wrongTypes/badString.gltf", "not of type"},
    {"glTF2/wrongTypes/badUint.gltf", "not of type"},
    {"invalid/empty.obj", "too small"},
    {"invalid/malformed.obj", "Invalid face index"},
};

// The cast to unsigned char is needed because std::tolower is undefined for negative char values
// other than EOF.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Lists the models as sorted relative paths. Directory iteration has no fixed order, so without
// the sort the stride could pick different models from run to run.
std::vector<std::string> CorpusModels() {
    std::vector<std::string> models;
    std::error_code code;
    // This runs while googletest registers the tests. Without the directory the list is empty and
    // nothing is thrown.
    if (!fs::is_directory(kCorpus, code)) return models;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus, code)) {
        const std::string relative = fs::relative(entry.path(), kCorpus).string();
        const std::string extension = Lower(entry.path().extension().string());
        // rfind with position 0 can match only at the start, so it is a prefix test. A .gltf
        // outside glTF2/ is left out, while an .obj counts from any directory.
        const bool gltf2 = relative.rfind("glTF2/", 0) == 0 &&
                           (extension == ".gltf" || extension == ".glb");
        if ((gltf2 || extension == ".obj") && entry.is_regular_file()) models.push_back(relative);
    }
    std::sort(models.begin(), models.end());
    std::vector<std::string> chosen;
    // With a stride of 3 this takes the models at 0, 3, 6 and so on.
    for (std::size_t i = 0; i < models.size(); i += ORVANE_CORPUS_STRIDE)
        chosen.push_back(models[i]);
    return chosen;
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a caller
// that looks for the absence of a word must also check that something was written.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The project that plays the viewer group: every module the imported groups use.
constexpr const char* kProject = R"({
  "kind": "project", "editorVersion": 1, "startGroup": "main.cgr", "engineVersion": 100005,
  "modules": [
    {"type": "render", "version": [1, 43, 1], "checksum": "FD1D5E57-EDD8-490B-AE12-490DCF327DE2.dll"},
    {"type": "camera", "version": [1, 43, 1], "checksum": "A5EBB1F3-5160-4F54-89D8-820E24FBCA4C.dll"},
    {"type": "light", "version": [1, 43, 1], "checksum": "E009F372-9A54-4AE1-A544-B4E46FF2D17A.dll"},
    {"type": "object", "version": [1, 43, 1], "checksum": "10C20C0A-7A55-4084-8676-95E5699BCEC2.dll"},
    {"type": "objectpart", "version": [1, 43, 1], "checksum": "3237CF29-DB73-47D8-B4B9-A6CE2E1E60F1.dll"},
    {"type": "objectdata", "version": [1, 43, 1], "checksum": "4189B74A-C0C6-40A0-9D5B-8E971AB46D48.dll"},
    {"type": "texture", "version": [1, 43, 1], "checksum": "2F451660-0A36-49F4-839F-C740601FB1BC.dll"},
    {"type": "motion", "version": [1, 43, 1], "checksum": "3CF24E5B-2C2B-452F-A378-1EEED3A7D733.dll"},
    {"type": "vector", "version": [1, 43, 1], "checksum": "DAF2E386-9717-42DA-B579-CD48A0DEEEA1.dll"},
    {"type": "matrix", "version": [1, 43, 1], "checksum": "8DCD4A5E-55AF-40F4-93B3-F3E85FD2D628.dll"}
  ]
})";

class ModelCorpusTest : public ::testing::TestWithParam<std::string> {
protected:
    orvtest::TempDir dir;
    // Handed to each program the test starts, and separate from `dir`, so models share no state
    // through it.
    orvtest::TempDir registry;
    const std::string stage = orvtest::StageDir();

    // Runs a program of the stage directory and returns its exit code. `errors` is the path of the
    // file whose text the test quotes when a step fails.
    int Run(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& errors) {
        return orvtest::RunProgram(stage + "/" + program, arguments, registry.Path(), errors);
    }
};

// Takes one of two ways, chosen by whether the model is listed in kRefused. A listed model must
// fail in the importer; the others go through import, three builds and one played frame, each step
// reading files that the one before wrote.
TEST_P(ModelCorpusTest, RendersOrIsRefusedWithItsReason) {
    const std::string model = (kCorpus / GetParam()).string();
    const auto refused = std::find_if(kRefused.begin(), kRefused.end(),
                                      [&](const auto& entry) { return entry.first == GetParam(); });
    // The importer's results get a directory of their own. import.txt lies beside it, so the
    // emptiness check for refused models sees nothing but what the importer wrote.
    const fs::path out = fs::path(dir.Path()) / "out";
    fs::create_directories(out);
    // Writes two groups: the model's, and a viewer that refers to it as model.cgr. The build step
    // below has to use that same file name.
    const int imported = Run("orvane-import",
                             {model, "-o", (out / "model.group.json").string(), "--name", "model",
                              "--viewer", (out / "main.group.json").string(), "--model-file",
                              "model.cgr", "--quiet"},
                             dir.File("import.txt"));
    const std::string importErrors = Read(dir.File("import.txt"));
    if (refused != kRefused.end()) {
        // The code must be exactly 1, so a crash or another exit code does not pass as a refusal.
        EXPECT_EQ(imported, 1);
        EXPECT_NE(importErrors.find(model + ": "), std::string::npos) << importErrors;
        // The listed word ties the refusal to its expected cause; failing for another reason is a
        // failure here.
        EXPECT_NE(importErrors.find(refused->second), std::string::npos) << importErrors;
        EXPECT_TRUE(fs::is_empty(out)) << "a refused model wrote files";
        return;
    }
    // Fatal, because the following steps need the files of a successful import.
    ASSERT_EQ(imported, 0) << importErrors;
    ASSERT_EQ(Run("orvane-build", {(out / "model.group.json").string(), "-o", (out / "model.cgr").string()},
                  dir.File("build.txt")),
              0)
        << Read(dir.File("build.txt"));
    // The three builds share build.txt. That works because the text is read only when an assertion
    // fails, and the test then stops before the next build overwrites it.
    ASSERT_EQ(Run("orvane-build", {(out / "main.group.json").string(), "-o", (out / "main.cgr").string()},
                  dir.File("build.txt")),
              0)
        << Read(dir.File("build.txt"));
    // The temporary stream closes at the end of this statement, so the file is complete before
    // orvane-build opens it.
    std::ofstream(out / "view.project.json") << kProject;
    // The project names main.cgr as its start group, which the step before wrote into the same
    // directory.
    ASSERT_EQ(Run("orvane-build", {(out / "view.project.json").string(), "-o",
                                   (out / "view.orv").string(), "-L", stage + "/channels"},
                  dir.File("build.txt")),
              0)
        << Read(dir.File("build.txt"));
    // The log holds every message the engine showed, one a line, by kind.
    const int played = Run("orvane-play", {(out / "view.orv").string(), "--headless", "--frames", "1",
                                           "--log", dir.File("log.txt")},
                           dir.File("play.txt"));
    // Read before the exit code is checked, as its contents matter even when the player reports
    // success.
    const std::string log = Read(dir.File("log.txt"));
    EXPECT_EQ(played, 0) << Read(dir.File("play.txt"));
    // A missing log reads as an empty string, which would pass the search for "error" below. This
    // word shows that the log was really written.
    EXPECT_NE(log.find("installed"), std::string::npos) << "no log was written";
    // Any occurrence of the lower-case word fails the test, and the whole log is then printed.
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(AssimpTestModels, ModelCorpusTest, ::testing::ValuesIn(CorpusModels()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters are replaced: OBJ/testline.obj becomes OBJ_testline_obj.
                             std::string name;
                             for (char c : info.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
// Where the models are not installed the suite has no cases, which googletest would otherwise
// report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ModelCorpusTest);

} // namespace

namespace {

// The crate example, imported from glTF with its embedded picture, shows wood in the middle
// of the frame.
TEST(CrateExample, ShowsTheTexturedModel) {
    // Takes the place of both directories of the corpus test: screenshot and log go here, and it
    // is also the directory handed to the player.
    orvtest::TempDir dir;
    const std::string stage = orvtest::StageDir();
    // Plays the crate project from the stage directory; nothing is imported or built in this test.
    ASSERT_EQ(orvtest::RunProgram(stage + "/orvane-play",
                                  {stage + "/examples/crate/crate.orv", "--headless", "--frames", "1",
                                   "--screenshot", dir.File("crate.png"), "--log", dir.File("log.txt")},
                                  dir.Path()),
              0);
    EXPECT_EQ(Read(dir.File("log.txt")).find("error"), std::string::npos) << Read(dir.File("log.txt"));
    PngPicture picture;
    // Fatal, since the pixel lookup below needs a loaded picture.
    ASSERT_TRUE(LoadPng(dir.File("crate.png"), &picture));
    // Pixels are stored row by row, so the middle is half the height in full rows plus half a row.
    // At 640 by 480 that is 240 * 640 + 320 = 153920.
    const std::uint32_t middle =
        picture.pixels[static_cast<std::size_t>(picture.height / 2 * picture.width + picture.width / 2)];
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    const int r = (middle >> 16) & 0xFF, g = (middle >> 8) & 0xFF, b = middle & 0xFF;
    // Planks: brown, red over green over blue; the sky behind is blue over red.
    EXPECT_GT(r, 60) << std::hex << middle;
    // Both comparisons are strict, so a grey pixel, with its three values equal, fails even if it
    // is bright enough.
    EXPECT_GT(r, g) << std::hex << middle;
    EXPECT_GT(g, b) << std::hex << middle;
}

} // namespace
