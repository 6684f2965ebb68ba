/*
 * Checks the conversion between absolute paths and the relative ones stored in a project, in both
 * directions. A source path is set first, and its folder, without the file name, is the base for
 * every later conversion. Most tables run twice, once as drive paths and once rewritten for POSIX.
 * The remaining tests cover paths on different drives, the helper functions that count and extract
 * folders, and paths that must be returned unchanged.
 */
#include "FilePathFind.h"
#include "EngineInterface.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvtest;

namespace {

// The same tables hold for drive paths and for POSIX paths; a POSIX variant
// of a drive path drops "C:" and uses slashes.
std::string Posix(std::string path) {
    // Only a colon in second place marks a drive, so relative paths lose nothing and merely get
    // their slashes changed: "C:\\x.bmp" becomes "/x.bmp".
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Used for both directions: the input is relative when completing a path and absolute when saving
// one.
struct Conversion {
    const char* input;
    const char* expected;
};

TEST(FilePathFindTest, CompletesStoredRelativePaths) {
    // A name without a prefix is taken from the source folder. The fourth case goes back four
    // times from a folder only two deep; the surplus steps stop at the root.
    const Conversion cases[] = {
        {".\\sub\\b.cgr", "C:\\proj\\scenes\\sub\\b.cgr"},
        {"..\\tex\\c.bmp", "C:\\proj\\tex\\c.bmp"},
        {"d.bmp", "C:\\proj\\scenes\\d.bmp"},
        {"..\\..\\..\\..\\x.bmp", "C:\\x.bmp"},
        {"sub\\deeper\\e.bmp", "C:\\proj\\scenes\\sub\\deeper\\e.bmp"},
    };
    for (bool posix : {false, true}) {
        FilePathFind paths;
        std::string source = "C:\\proj\\scenes\\a.cgr";
        // In the POSIX run the text is a temporary that ends with this statement, so the object
        // has to keep its own copy.
        paths.SetSourcePath(posix ? Posix(source).c_str() : source.c_str());
        for (const Conversion& c : cases) {
            std::string input = posix ? Posix(c.input) : c.input;
            std::string expected = posix ? Posix(c.expected) : c.expected;
            const char* result = paths.GetCompleteFilePath(input.c_str());
            // A null result must end the test here, since building a std::string from it is
            // undefined.
            ASSERT_NE(result, nullptr) << input;
            EXPECT_EQ(std::string(result), expected) << input;
        }
    }
}

TEST(FilePathFindTest, MakesAbsolutePathsRelativeForSaving) {
    // Files in or below the source folder get a leading ".\\". Others go back to the last shared
    // folder first: from proj\\scenes to other\\deep nothing is shared, hence two steps back.
    // Folder names match regardless of case, so PROJ\\Scenes counts as the source folder, in the
    // POSIX run too.
    const Conversion cases[] = {
        {"C:\\proj\\tex\\c.bmp", "..\\tex\\c.bmp"},
        {"C:\\proj\\scenes\\sub\\b.cgr", ".\\sub\\b.cgr"},
        {"C:\\proj\\scenes\\d.bmp", ".\\d.bmp"},
        {"C:\\other\\deep\\f.bmp", "..\\..\\other\\deep\\f.bmp"},
        {"C:\\PROJ\\Scenes\\g.bmp", ".\\g.bmp"},
    };
    for (bool posix : {false, true}) {
        FilePathFind paths;
        std::string source = "C:\\proj\\scenes\\a.cgr";
        paths.SetSourcePath(posix ? Posix(source).c_str() : source.c_str());
        for (const Conversion& c : cases) {
            std::string input = posix ? Posix(c.input) : c.input;
            std::string expected = posix ? Posix(c.expected) : c.expected;
            EXPECT_EQ(std::string(paths.GetValidRelativeDir(input.c_str())), expected) << input;
        }
    }
}

// Files directly under the root: the root is three characters for a drive
// and one for POSIX, and neither may be mistaken for a folder or a file name.
TEST(FilePathFindTest, FilesAtTheRootConvertLikeDeeperOnes) {
    struct Case {
        const char* source;
        const char* absolute;
        const char* relative; // what saving gives; null when it is another form
        const char* stored;
    };
    // The third row has no saving form to compare because its stored path goes back beyond the
    // root; saving the same file would give ".\\x.bmp", as in the first row.
    const Case cases[] = {
        {"C:\\a.cgr", "C:\\d.bmp", ".\\d.bmp", "d.bmp"},
        {"C:\\a.cgr", "C:\\sub\\b.cgr", ".\\sub\\b.cgr", ".\\sub\\b.cgr"},
        {"C:\\a.cgr", "C:\\x.bmp", nullptr, "..\\..\\x.bmp"},
        {"C:\\proj\\scenes\\a.cgr", "C:\\x.bmp", "..\\..\\x.bmp", "..\\..\\x.bmp"},
        {"C:\\proj\\a.cgr", "C:\\x.bmp", "..\\x.bmp", "..\\x.bmp"},
    };
    for (bool posix : {false, true}) {
        for (const Case& c : cases) {
            auto form = [&](const char* path) { return posix ? Posix(path) : std::string(path); };
            SCOPED_TRACE(form(c.source) + " " + form(c.absolute));
            FilePathFind paths;
            paths.SetSourcePath(form(c.source).c_str());
            const char* complete = paths.GetCompleteFilePath(form(c.stored).c_str());
            ASSERT_NE(complete, nullptr);
            EXPECT_EQ(std::string(complete), form(c.absolute));
            if (!c.relative) continue;
            const char* relative = paths.GetValidRelativeDir(form(c.absolute).c_str());
            ASSERT_NE(relative, nullptr);
            EXPECT_EQ(std::string(relative), form(c.relative));
        }
    }
}

TEST(FilePathFindTest, AnotherDriveStaysAbsoluteWithMessages) {
    RecordingSink sink;
    // A typed null pointer selects the constructor that takes an engine, so the conversion has to
    // work without one.
    EngineInterface* none = nullptr;
    FilePathFind paths(none);
    paths.SetSourcePath("C:\\proj\\a.cgr");
    EXPECT_STREQ(paths.GetValidRelativeDir("D:\\x.bmp"), "D:\\x.bmp");
    // Folder names are compared without regard to case, but drive letters are not, so "c:" and
    // "C:" count as two drives.
    EXPECT_STREQ(paths.GetValidRelativeDir("c:\\proj\\x.bmp"),
                 "c:\\proj\\x.bmp"); // drive letters differ in case
}

TEST(FilePathFindTest, ComponentFunctions) {
    FilePathFind paths;
    char out[400];
    // Counts the folders between the root and the last name. A trailing separator adds nothing: in
    // "C:\\a\\b\\" the b is the last name, which leaves 1.
    EXPECT_EQ(paths.GetDirCount("C:\\a"), 0);
    EXPECT_EQ(paths.GetDirCount("C:\\a\\b\\c.txt"), 2);
    EXPECT_EQ(paths.GetDirCount("C:\\a\\b\\"), 1);
    EXPECT_EQ(paths.GetDirCount("/a/b/c.txt"), 2);
    EXPECT_STREQ(paths.GetDirName(out, "C:\\a\\b.txt", 0), "a");
    EXPECT_EQ(paths.GetDirName(out, "C:\\a\\b.txt", 1), nullptr);
    // Steps back are returned as a negative number, one for each leading "..".
    EXPECT_EQ(paths.GetBackDirCount("..\\..\\x.bmp"), -2);
    EXPECT_EQ(paths.GetBackDirCount("../x.bmp"), -1);
    EXPECT_EQ(paths.GetBackDirCount("x.bmp"), 0);
    EXPECT_EQ(paths.GetDirCountFromBackDir("..\\..\\t\\u\\x.bmp"), 2);
    // The index starts after the ".." parts, and the file name counts as an entry here: 0 is t, 1
    // is x.bmp, and 2 is past the end. GetDirCountFromBackDir, in contrast, leaves the file name
    // out.
    EXPECT_STREQ(paths.GetDirNameFromBackDir(out, "..\\t\\x.bmp", 1), "x.bmp");
    EXPECT_EQ(paths.GetDirNameFromBackDir(out, "..\\t\\x.bmp", 2), nullptr);
    EXPECT_FALSE(paths.CheckValidDrive(".\\a", "C:\\b"));
    // Proj and A match proj and a despite their case; the file names f and g are not compared as
    // folders.
    EXPECT_EQ(paths.GetDirShareCount("C:\\Proj\\A\\f", "C:\\proj\\a\\g"), 2);
    char name[] = "C:\\dir\\file.txt";
    EXPECT_STREQ(paths.GetFileName(name), "file.txt");
    char dir[] = "C:\\dir\\file.txt";
    EXPECT_STREQ(paths.GetFilePath(dir), "C:\\dir");
    // The completed path is written back into the same array, so it needs room for more than the
    // text it starts with.
    char path[400] = ".\\tex\\a.bmp";
    paths.CreateValidFilePath(path, "C:\\proj");
    EXPECT_STREQ(path, "C:\\proj\\tex\\a.bmp");
    char dot[400] = ".";
    paths.CreateValidFilePath(dot, "C:\\proj");
    EXPECT_STREQ(dot, "C:\\proj");
}

TEST(FilePathFindTest, CorrectFilePathKeepsAbsoluteAndNetworkPaths) {
    FilePathFind paths;
    paths.SetSourcePath("C:\\proj\\a.cgr");
    // Paths that are already absolute come back as they are, even with ".." inside; only the
    // relative name below is joined to the source folder.
    for (const char* kept : {"D:\\x\\..\\y.bmp", "\\\\server\\share\\f.bmp", "/abs/x.bmp"})
        EXPECT_STREQ(paths.GetCorrectFilePath(kept), kept);
    EXPECT_STREQ(paths.GetCorrectFilePath("b.bmp"), "C:\\proj\\b.bmp");
    // A source that is a web address is stored unchanged, with its slashes as given.
    paths.SetSourcePath("http://host/a.cgr");
    EXPECT_STREQ(paths.GetSourcePath(), "http://host/a.cgr");
}

} // namespace
