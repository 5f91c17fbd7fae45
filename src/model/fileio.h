// The model's files: the parameter file, the driver file with its forward
// walk, and the output file reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stypes.h"

namespace simvane {

struct ModelData;

// Where the core shows a message box of its own (the missing driver file):
// the desktop program answers with a modal error box, the command line with a
// line on standard error.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ErrorMessage(const std::string& text) = 0;
};

namespace msg {
inline constexpr const char* ParamIncompatible =
    "The parameter file selected is not compatible with this model. No parameters read.";
inline constexpr const char* ParamCountDiffers =
    "Model and parameter file have a different number of parameters.";
inline constexpr const char* DriverMissing = "Cannot read driver file. File does not exist.";
inline constexpr const char* DriverNoComma = "Error reading driver file. Comma not found.";
inline constexpr const char* DriverEmpty = "Error reading driver file. File is empty. Run aborted.";

// Input/output failures of the file layer besides "File not found" and "Invalid input".
inline constexpr const char* FileNotOpen = "File not open";
inline constexpr const char* PathNotFound = "Path not found";
inline constexpr const char* FileAccessDenied = "File access denied";
inline constexpr const char* TooManyOpenFiles = "Too many open files";
inline constexpr const char* InvalidFileName = "Invalid file name";
inline constexpr const char* DiskFull = "Disk full";
inline constexpr const char* DiskReadError = "Disk read error";
inline constexpr const char* DiskWriteError = "Disk write error";
inline constexpr const char* NotARegularFile =
    "The file is a device or a pipe, not a regular file. Nothing was written.";

// "Error reading parameter file. The value on line <n> runs past its field."
std::string ParamValueOverrun(std::size_t lineNumber);
// "Error reading parameter file. The value on line <n> starts before its field."
std::string ParamValueEarly(std::size_t lineNumber);
// "Error reading driver file. The time on line <n> is earlier than the time of the row before it."
std::string DriverRowOrder(std::size_t lineNumber);
// "Error reading file <name>. A line is longer than 1 MiB."
std::string LineTooLong(const std::string& fileName);
}  // namespace msg

// True when a file (not a folder) of that name exists.
bool FileExists(const std::string& name);

// True when both names lead to one existing file, however they are spelt
// (relative, through a link, a hard link): judged by the file system.
bool SameFile(const std::string& a, const std::string& b);

// What tells whether a file changed between two looks at it: its size and
// the time it was last written. Empty when the file cannot be looked at.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;  // in the file system's own clock ticks
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> StampOf(const std::string& name);

// True when both names lead to one file: the same existing file (as SameFile
// judges), or, for a file not made yet, the same name once the folders on the
// way are resolved (links and spellings such as "./" or "a/../").
bool SameFileOrName(const std::string& a, const std::string& b);

// A file that a command reads or writes, with what it is to the command
// ("parameter file", "run description").
struct CommandFile {
    std::string role;
    std::string name;  // empty: the command has no such file
    // For a file whose name follows from another's (a run description from its
    // output file): the role of the file whose name the user gives.
    std::string namedBy = {};
};

// Refuses (Exception), before anything runs, a file that a command would write
// when it is one of the command's inputs or another file that it writes, by
// SameFileOrName. The message names both files and the name to change:
// The run description "p.out.json" is the parameter file "p.out.json".
// Choose another name for the output file.
void CheckWrittenFiles(const std::vector<CommandFile>& written,
                       const std::vector<CommandFile>& inputs);

// A text file read line by line; lines end with CR LF, LF or CR alone. Reads
// through its own buffer, so a driver file of many thousand rows is cheap. A
// UTF-8 byte-order mark at the start of the file is skipped.
class TextReader {
public:
    static constexpr std::size_t BufferSize = 64 * 1024;
    // No file of the program has longer lines; a longer one is refused
    // (EFileError naming the file) before it can fill the memory.
    static constexpr std::size_t MaxLineLength = 1024 * 1024;

    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Opens for reading (closing any file open before); a missing file raises
    // EInOutError "File not found".
    void Open(const std::string& fileName);
    // Opens a text held in memory (a table a script hands over), read as a
    // file holding it would be.
    void OpenText(std::string text);
    void Close() noexcept;
    bool IsOpen() const noexcept { return file_ != nullptr; }
    // True when no character is left. AtEnd and ReadLine on a reader that is
    // not open raise EInOutError "File not open".
    bool AtEnd();
    // Reads the next line without its end; false at the end of the file.
    bool ReadLine(std::string& line) { return ReadLine(line, std::string::npos); }
    // The same with a bound: a line longer than maxLength stops the read after
    // maxLength + 1 characters (line.size() > maxLength shows it), leaving the
    // rest of that line unread, so an endless line costs no more than the bound.
    bool ReadLine(std::string& line, std::size_t maxLength);
    // How many lines were read since Open: the number of the last line read.
    std::size_t LineNumber() const noexcept { return lineNumber_; }

private:
    bool Fill();

    void Start(std::FILE* f);

    std::FILE* file_ = nullptr;
    std::string fileName_;
    std::string text_;  // the text that OpenText reads
    std::size_t lineNumber_ = 0;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// A whole-file write that replaces its target only when complete: text goes
// to a temporary file in the same folder, renamed over the target on Commit.
// Destroying an uncommitted writer removes the temporary file and leaves the
// target as it was.
class SafeFileWriter {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Starts a new file (EInOutError when the folder cannot be written, or the
    // file it replaces could not be opened for writing or is not a regular
    // file: a device or a pipe is refused). The temporary file takes the mode
    // and, where the system allows, the owner of the file it will replace; a
    // symbolic link is followed, so the linked file is replaced and the link kept.
    void Create(const std::string& fileName);
    // Continues an existing file in place (appending): no temporary file. A
    // device or a pipe is refused here too.
    void Append(const std::string& fileName);
    // A failed write abandons the file and raises EInOutError; writing to a
    // writer that is not open raises EInOutError "File not open".
    void Write(const char* data, std::size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void WriteLine(const std::string& text);  // text and CR LF
    // Flushes, closes and (for Create) renames over the target. On failure the
    // temporary file is removed, the target stays as it was, and EInOutError is raised.
    void Commit();
    void Abandon() noexcept;
    bool IsOpen() const noexcept { return file_ != nullptr; }

private:
    void UseBuffer(std::FILE* f);

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temp_;
    // The stream's buffer, larger than the system's default, so a large file
    // goes out in fewer writes; it outlives every stream it serves.
    std::unique_ptr<char[]> buffer_;
};

// Raises EInOutError, as a whole-file write would, when a file of that name
// could not be written at all: an empty name ("Invalid file name"), a missing
// folder ("Path not found"), a folder or a folder or file that cannot be
// written ("File access denied"). Tries by creating and removing a temporary
// file beside it, so it leaves nothing behind and changes no file.
void CheckCanCreate(const std::string& fileName);

// Bytes free for an ordinary user on the disk that holds (or would hold) the
// file; the largest value when the system cannot say.
std::uintmax_t FreeSpaceFor(const std::string& fileName);

// ---------------------------------------------------------------------------
// Parameter file.

// Reads values, hold and reset flags into the tables as the file is read (a
// failure part-way leaves the lines before it stored). Counts come from
// md.ModelDef; NPar and NStat are accepted and not consulted. Clears
// md.NeedToSavePar first. Returns true; every failure is an exception.
bool ReadParamFile(ModelData& md, const std::string& FileName, int NPar, paramarray& PArray,
                   int NStat, statearray& SArray, double& TResid);

// Writes the whole file (through a temporary file); clears md.NeedToSavePar
// only when written.
void WriteParamFile(ModelData& md, const std::string& FileName, int NPar, const paramarray& PArray,
                    int NStat, const statearray& SArray, double TResid);

// All-or-nothing load into md.par and md.stat: reads into scratch copies and
// takes them, with the residual, only when the whole file was read. A refused
// file changes nothing, md.NeedToSavePar included.
void LoadParamFileWhole(ModelData& md, const std::string& FileName, double& TResid);

// ---------------------------------------------------------------------------
// Driver file and the driver walk.

// Driver rows held in memory in place of a driver file (a scenario a script
// makes): the rows as a file's would read, each row's time (a negative time
// is reached by a ramp from the row before) and its values.
struct DriverRows {
    std::vector<double> times;
    std::vector<double> values;  // row by row, the model's count of drivers a row
};

// The open driver file and the walk's two-row window. last_time = next_time = 0
// is the not-started marker: the next lookup reads the file from its top.
struct DriverWalk {
    double last_time = 0;
    double next_time = 0;
    drivearray last_drive;
    drivearray next_drive;

    std::string fileName;   // as given to the latest OpenDriverFile
    TextReader reader;      // open for reading between Open and Close
    SafeFileWriter writer;  // open for writing between Open(flWrite) and Close

    // The time of the row read last since the reader was opened, against
    // which the next row's order is checked.
    bool rowRead = false;
    double rowTime = 0;

    // Rows in memory that the walk reads in place of the file, and the next
    // of them; set while open.
    std::shared_ptr<const DriverRows> memory;
    std::size_t memoryRow = 0;
};

// flRead: a missing file is reported through the sink and nothing is opened;
// otherwise the file is open at its first row. With md.DriverMemory set, the
// walk reads those rows instead, and no file is opened. flWrite: a new file with the two
// header lines, which replaces the old one at CloseDriverFile. Any file still
// open is closed first (an unclosed written file is abandoned).
void OpenDriverFile(ModelData& md, const std::string& FileName, int NumDrive,
                    const drivearray& DArray, TAction Action, MessageSink& sink);
// Reads the next row. A row whose time is smaller in size than the previous
// row's raises EFileError naming its line: rows come in increasing order.
// Rows in memory are taken as they are, as the lines after a file's two
// header lines.
bool ReadDriverFile(ModelData& md, double& DriveTime, int NumDrive, drivearray& DArray);
bool WriteDriverFile(ModelData& md, double DriveTime, int NumDrive, const drivearray& DArray);
// Closes the file; a file opened for writing is committed. Closing a file that
// is not open raises EInOutError.
void CloseDriverFile(ModelData& md);
// Sets CurrDrivers[1..numdrive].value to the drivers at CurrTime, walking the
// file forward. Under a step every table receives the last row passed, also a
// table other than the one whose lookup passed it.
void GetCurrentDrivers(ModelData& md, double CurrTime, drivearray& CurrDrivers);
// The same walk into the driver values alone (row[i - 1] for driver i).
void GetCurrentDrivers(ModelData& md, double CurrTime, DriverRow& CurrDrivers);
// The drivers at CurrTime from the two rows the walk holds, without moving
// it: for times from the last row passed up to the next row's time.
void DriversInWindow(const ModelData& md, double CurrTime, DriverRow& CurrDrivers);

}  // namespace simvane

namespace simvane {

// ---------------------------------------------------------------------------
// Output file reader (for viewing an earlier output file).

struct OutputFile {
    TextReader reader;
    std::string line;  // the line being cut into fields, reused from line to line
};

// Opens FileName for reading and skips its first two lines (flRead only).
void OpenOutputFile(OutputFile& OutFile, const std::string& FileName, TAction Action);
// False at the end of the file; otherwise reads the next line into Time and
// the value fields of drivers 1..numdrive, states 1..NumStat and processes
// numstate+1..NumProc (fields cut at commas, each through the value parser).
bool ReadOutputFile(const ModelData& md, OutputFile& OutFile, double& Time, int NumDrive,
                    drivearray& DArray, int NumStat, statearray& SArray, int NumProc,
                    processarray& PArray);
void CloseOutputFile(OutputFile& OutFile);

}  // namespace simvane
