#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(TextReader, SkipsAByteOrderMarkAtTheStartOnly) {
    TempFolder dir;
    const std::string path = dir.File("marked.txt");
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } const cases[] = {
        {mark + "KAPO\r\nb", {"KAPO", "b"}},
        {mark, {}},
        {"a\r\n" + mark + "b", {"a", mark + "b"}},
    };
    for (const Case& c : cases) {
        WriteBytes(path, c.bytes);
        EXPECT_EQ(ReadAllLines(path), c.lines) << c.bytes;
    }
}

// A file chosen by mistake (one long line without an end) must not fill the
// memory: a line longer than 1 MiB is refused with the file's name.
TEST(TextReader, RefusesALineLongerThanOneMiBNamingTheFile) {
    TempFolder dir;
    const std::string path = dir.File("large.bin");
    const std::size_t limit = 1024 * 1024;
    WriteBytes(path, "first\r\n" + std::string(limit, 'x') + "\r\nlast");
    const std::vector<std::string> lines = ReadAllLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].size(), limit);

    for (const std::string& tail : {std::string("\n"), std::string()}) {
        WriteBytes(path, "first\r\n" + std::string(limit + 1, 'x') + tail);
        TextReader reader;
        reader.Open(path);
        std::string line;
        EXPECT_TRUE(reader.ReadLine(line));
        try {
            reader.ReadLine(line);
            ADD_FAILURE() << "a line of more than 1 MiB was read";
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Message(), "Error reading file " + path + ". A line is longer than 1 MiB.");
        }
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

// The replace by rename is for regular files: a device or a pipe (also behind
// a link) would be replaced by a regular file, so it is refused and left alone.
TEST(SafeFileWriter, RefusesDevicesAndPipes) {
    namespace fs = std::filesystem;
    TempFolder dir;
    const std::string fifo = dir.File("pipe.out");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.File("link.out");
    fs::create_symlink(fifo, link);
    for (const std::string& name : {fifo, link, std::string("/dev/null")}) {
        const fs::file_type type = fs::status(name).type();
        SafeFileWriter writer;
        try {
            writer.Create(name);
            ADD_FAILURE() << name;
        } catch (const EInOutError& e) {
            EXPECT_STREQ(e.what(), msg::NotARegularFile) << name;
        }
        EXPECT_THROW(writer.Append(name), EInOutError) << name;
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_EQ(fs::status(name).type(), type) << name;
    }
    EXPECT_EQ(dir.EntryCount(), 2);  // no temporary file left
}

// Where the system allows it (here: as the superuser) the replaced file keeps
// its owner, and always its mode.
TEST(SafeFileWriter, KeepsTheOwnerOfTheFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file another owner";
    TempFolder dir;
    const std::string path = dir.File("out.txt");
    WriteBytes(path, "old");
    const uid_t uid = 65534;
    const gid_t gid = 65534;
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SafeFileWriter writer;
    writer.Create(path);
    writer.Write("new");
    writer.Commit();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(path), "new");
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

// A name is used whole: cut at 255 characters it would name another file,
// which a write would replace.
TEST(FileNames, AreUsedWhole) {
    TempFolder dir;
    std::string other = dir.File("");
    other += std::string(255 - other.size(), 'p');
    const std::string name = other + ".par";
    WriteBytes(other, "other");

    SafeFileWriter writer;
    writer.Create(name);
    writer.Write("x");
    writer.Commit();
    EXPECT_EQ(ReadBytes(name), "x");
    EXPECT_EQ(ReadBytes(other), "other");
    writer.Append(name);
    writer.Write("y");
    writer.Commit();
    EXPECT_EQ(ReadBytes(name), "xy");
    EXPECT_EQ(ReadBytes(other), "other");

    TextReader reader;
    reader.Open(name);
    std::string line;
    EXPECT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "xy");
    EXPECT_THROW(reader.Open(other + ".drr"), EInOutError);  // missing, not the other file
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

// What a command writes is never one of its inputs, nor another file it
// writes: by the file system for a file that exists, by the resolved name for
// one not made yet.
TEST(FileNames, AWrittenFileIsNeitherAnInputNorAnotherWrittenFile) {
    namespace fs = std::filesystem;
    TempFolder dir;
    const std::string par = dir.File("p.out.json"), drr = dir.File("d.drr");
    WriteBytes(par, "p");
    WriteBytes(drr, "d");
    fs::create_directory(dir.Path() / "sub");
    fs::create_symlink(dir.Path(), dir.File("sub/up"));
    const std::vector<CommandFile> inputs = {{"parameter file", par}, {"driver file", drr}};
    auto refusal = [&](const std::vector<CommandFile>& written) -> std::string {
        try {
            CheckWrittenFiles(written, inputs);
        } catch (const Exception& e) {
            return e.what();
        }
        return "";
    };
    const std::string out = dir.File("p.out"), description = out + ".json";
    struct Case {
        const char* name;
        std::vector<CommandFile> written;
        std::string refusal;
    } const cases[] = {
        {"new files",
         {{"output file", dir.File("a.out")}, {"run description", dir.File("a.out.json")}},
         ""},
        {"no file named", {{"output file", ""}, {"end-states file", ""}}, ""},
        {"a description over the parameter file",
         {{"output file", out}, {"run description", description, "output file"}},
         "The run description \"" + description + "\" is the parameter file \"" + par +
             "\". Choose another name for the output file."},
        {"the driver file through a linked folder",
         {{"output file", dir.File("sub/up/d.drr")}},
         "The output file \"" + dir.File("sub/up/d.drr") + "\" is the driver file \"" + drr +
             "\". Choose another name for the output file."},
        {"two written files, neither made yet",
         {{"output file", dir.File("e.out")},
          {"run description", dir.File("e.out.json"), "output file"},
          {"end-states file", dir.File("./sub/../e.out.json")}},
         "The end-states file \"" + dir.File("./sub/../e.out.json") +
             "\" is the run description \"" + dir.File("e.out.json") +
             "\". Choose another name for the end-states file."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.written), c.refusal) << c.name;
    EXPECT_EQ(ReadBytes(par), "p");
}

// A name longer than its folder allows would pass a probe by a short
// temporary name and fail only at the end of the write, as a disk error.
TEST(SafeFileWriter, RefusesANameTooLongForItsFolderBeforeWriting) {
    TempFolder dir;
    const std::string name = dir.File(std::string(256, 'n'));
    SafeFileWriter writer;
    try {
        writer.Create(name);
        ADD_FAILURE() << "created";
    } catch (const EInOutError& e) {
        EXPECT_STREQ(e.what(), msg::InvalidFileName);
    }
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_THROW(CheckCanCreate(name), EInOutError);
    EXPECT_EQ(dir.EntryCount(), 0);
    CheckCanCreate(dir.File(std::string(255, 'n')));  // the longest name is fine
}

// In a folder with the sticky bit only a file's owner (or the folder's, or
// the superuser) may replace it, although others may write to it: such a file
// is refused before writing, not at the rename that ends the write.
TEST(SafeFileWriter, RefusesAFileItCouldNotReplaceInAStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as another user";
    TempFolder dir;
    const std::string folder = dir.File("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const std::string theirs = folder + "/theirs.out";
    WriteBytes(theirs, "theirs");
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    // As another user, in a child process: 0 when refused as access denied.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        try {
            CheckCanCreate(theirs);
        } catch (const EInOutError& e) {
            ::_exit(std::string(e.what()) == msg::FileAccessDenied ? 0 : 1);
        }
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: accepted, 3: no other user";
    EXPECT_EQ(ReadBytes(theirs), "theirs");
}

}  // namespace
}  // namespace simvane
