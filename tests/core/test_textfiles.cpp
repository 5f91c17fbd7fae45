#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileio.h"
#include "tempfolder.h"

namespace simvane {
namespace {

std::vector<std::string> ReadAllLines(const std::string& fileName) {
    TextReader reader;
    reader.Open(fileName);
    std::vector<std::string> lines;
    for (std::string line; reader.ReadLine(line);) lines.push_back(line);
    EXPECT_TRUE(reader.AtEnd());
    return lines;
}

TEST(TextReader, AcceptsEveryLineEnd) {
    TempFolder dir;
    const std::string path = dir.File("lines.txt");
    const std::string longLine(TextReader::BufferSize - 1, 'x');
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } const cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"\r\n\r\n", {"", ""}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\r\n", {"", ""}},
        {"", {}},
        // A CR LF pair, and a CR alone, split by the end of the buffer.
        {longLine + "\r\ny", {longLine, "y"}},
        {longLine + "\ry", {longLine, "y"}},
        {longLine + "x" + longLine + "\r\n", {longLine + "x" + longLine}},
    };
    for (const Case& c : cases) {
        WriteBytes(path, c.bytes);
        EXPECT_EQ(ReadAllLines(path), c.lines) << c.bytes.substr(0, 20);
    }
}

TEST(TextReader, MissingOrClosedFileIsAnInputOutputError) {
    TempFolder dir;
    TextReader reader;
    try {
        reader.Open(dir.File("missing.txt"));
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), msg::FileNotFound);
    }
    std::string line;
    EXPECT_THROW(reader.ReadLine(line), EInOutError);
    EXPECT_THROW(reader.AtEnd(), EInOutError);
    EXPECT_THROW(reader.Open(dir.Path().string()), EInOutError);  // a folder
}

TEST(SafeFileWriter, ReplacesTheTargetOnlyOnCommit) {
    TempFolder dir;
    const std::string path = dir.File("out.txt");
    WriteBytes(path, "previous\r\n");
    {
        SafeFileWriter writer;
        writer.Create(path);
        writer.WriteLine("first");
        writer.Write("second");
        EXPECT_EQ(ReadBytes(path), "previous\r\n");
        writer.Commit();
        EXPECT_FALSE(writer.IsOpen());
    }
    EXPECT_EQ(ReadBytes(path), "first\r\nsecond");
    EXPECT_EQ(dir.EntryCount(), 1);
}

TEST(SafeFileWriter, AbandonedWriteLeavesThePreviousFile) {
    TempFolder dir;
    const std::string path = dir.File("out.txt");
    WriteBytes(path, "previous\r\n");
    {
        SafeFileWriter writer;
        writer.Create(path);
        writer.WriteLine(std::string(1 << 20, 'z'));  // more than any buffer
        EXPECT_EQ(dir.EntryCount(), 2);
    }  // destroyed midway, as when an exception passes
    EXPECT_EQ(ReadBytes(path), "previous\r\n");
    EXPECT_EQ(dir.EntryCount(), 1);

    SafeFileWriter writer;
    writer.Create(dir.File("new.txt"));
    writer.Write("partial");
    writer.Abandon();
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.txt")));
    EXPECT_EQ(dir.EntryCount(), 1);
    EXPECT_THROW(writer.Commit(), EInOutError);
    EXPECT_THROW(writer.Write("more"), EInOutError);
}

TEST(SafeFileWriter, MissingFolderFailsAndCreatesNothing) {
    TempFolder dir;
    SafeFileWriter writer;
    try {
        writer.Create(dir.File("missing/out.txt"));
        ADD_FAILURE();
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), msg::PathNotFound);
    }
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(dir.EntryCount(), 0);
    EXPECT_THROW(writer.Create(dir.Path().string()), EInOutError);  // a folder as target
}

TEST(SafeFileWriter, AppendContinuesTheFileInPlace) {
    TempFolder dir;
    const std::string path = dir.File("out.txt");
    WriteBytes(path, "rows 1\r\n");
    SafeFileWriter writer;
    writer.Append(path);
    writer.WriteLine("rows 2");
    writer.Commit();
    EXPECT_EQ(ReadBytes(path), "rows 1\r\nrows 2\r\n");
}

TEST(SafeFileWriter, KeepsThePermissionsOfTheFileItReplaces) {
    namespace fs = std::filesystem;
    TempFolder dir;
    const std::string path = dir.File("out.txt");
    WriteBytes(path, "old");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    SafeFileWriter writer;
    writer.Create(path);
    writer.Write("new");
    writer.Commit();
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(SafeFileWriter, WritesTheFileALinkPointsToAndKeepsTheLink) {
    namespace fs = std::filesystem;
    TempFolder dir;
    const std::string real = dir.File("real.par");
    const std::string link = dir.File("link.par");
    WriteBytes(real, "old");
    fs::create_symlink(real, link);
    SafeFileWriter writer;
    writer.Create(link);
    writer.Write("new");
    writer.Commit();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), "new");
    EXPECT_EQ(dir.EntryCount(), 2);
}

TEST(FileNames, AreUsedUpToTheir255thCharacter) {
    EXPECT_EQ(UsableFileName(std::string(300, 'n')), std::string(255, 'n'));
    EXPECT_EQ(UsableFileName("short.par"), "short.par");

    TempFolder dir;
    std::string name = dir.File("");
    name += std::string(255 - name.size(), 'p');
    SafeFileWriter writer;
    writer.Create(name + ".par and more");
    writer.Write("x");
    writer.Commit();
    EXPECT_EQ(ReadBytes(name), "x");
    TextReader reader;
    reader.Open(name + ".anything");
    std::string line;
    EXPECT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "x");
}

}  // namespace
}  // namespace simvane

namespace simvane {
namespace {

TEST(FileNames, SameFileIsJudgedByTheFileSystemNotByTheText) {
    namespace fs = std::filesystem;
    TempFolder dir;
    const std::string a = dir.File("a.drr"), b = dir.File("b.drr");
    WriteBytes(a, "a");
    WriteBytes(b, "b");
    fs::create_directory(dir.Path() / "sub");
    fs::create_symlink(a, dir.File("link.drr"));
    fs::create_hard_link(a, dir.File("hard.drr"));
    struct Case {
        std::string other;
        bool same;
    } const cases[] = {
        {a, true},
        {dir.File("sub/../a.drr"), true},
        {dir.File("./a.drr"), true},
        {dir.File("link.drr"), true},
        {dir.File("hard.drr"), true},
        {b, false},
        {dir.File("missing.drr"), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameFile(a, c.other), c.same) << c.other;
        EXPECT_EQ(SameFile(c.other, a), c.same) << c.other;
    }
    // A name that leads nowhere is no file, also when the texts match.
    EXPECT_FALSE(SameFile(dir.File("missing.drr"), dir.File("missing.drr")));
}

}  // namespace
}  // namespace simvane
