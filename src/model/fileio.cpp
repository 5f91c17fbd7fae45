#include "fileio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <random>
#include <string_view>
#include <system_error>

#include "equations.h"
#include "modeldata.h"
#include "numtext.h"

namespace simvane {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Messages for the platform's error codes.

const char* OpenReadMessage(int err) {
    switch (err) {
        case ENOENT:
            return msg::FileNotFound;
        case ENOTDIR:
            return msg::PathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return msg::FileAccessDenied;
        case EMFILE:
        case ENFILE:
            return msg::TooManyOpenFiles;
        case ENAMETOOLONG:
            return msg::InvalidFileName;
        default:
            return msg::DiskReadError;
    }
}

const char* OpenWriteMessage(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return msg::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return msg::FileAccessDenied;
        case EMFILE:
        case ENFILE:
            return msg::TooManyOpenFiles;
        case ENAMETOOLONG:
            return msg::InvalidFileName;
        case ENOSPC:
            return msg::DiskFull;
        default:
            return msg::DiskWriteError;
    }
}

const char* WriteMessage(int err) {
    return err == ENOSPC ? msg::DiskFull : msg::DiskWriteError;
}

bool IsDirectory(const std::string& name) {
    std::error_code ec;
    return fs::is_directory(fs::path(name), ec);
}

// Blanks and control characters, as the system's trimming removes them.
bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string msg::ParamValueOverrun(std::size_t lineNumber) {
    return "Error reading parameter file. The value on line " + std::to_string(lineNumber) +
           " runs past its field.";
}

std::string msg::ParamValueEarly(std::size_t lineNumber) {
    return "Error reading parameter file. The value on line " + std::to_string(lineNumber) +
           " starts before its field.";
}

std::string msg::DriverRowOrder(std::size_t lineNumber) {
    return "Error reading driver file. The time on line " + std::to_string(lineNumber) +
           " is earlier than the time of the row before it.";
}

std::string msg::LineTooLong(const std::string& fileName) {
    return "Error reading file " + fileName + ". A line is longer than 1 MiB.";
}

bool FileExists(const std::string& name) {
    std::error_code ec;
    const fs::file_status st = fs::status(fs::path(name), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

std::optional<FileStamp> StampOf(const std::string& name) {
    std::error_code ec;
    FileStamp stamp;
    stamp.size = fs::file_size(name, ec);
    if (ec) return std::nullopt;
    const fs::file_time_type modified = fs::last_write_time(name, ec);
    if (ec) return std::nullopt;
    stamp.modified = static_cast<std::int64_t>(modified.time_since_epoch().count());
    return stamp;
}

namespace {

// The name with every folder on the way resolved; the name itself when the
// system cannot say.
std::string ResolvedName(const std::string& name) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(name), ec);
    if (ec) return name;
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : resolved.string();
}

}  // namespace

bool SameFileOrName(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    return SameFile(a, b) || ResolvedName(a) == ResolvedName(b);
}

void CheckWrittenFiles(const std::vector<CommandFile>& written,
                       const std::vector<CommandFile>& inputs) {
    for (std::size_t i = 0; i < written.size(); ++i) {
        const CommandFile& w = written[i];
        const CommandFile* other = nullptr;
        for (const CommandFile& input : inputs)
            if (!other && SameFileOrName(w.name, input.name)) other = &input;
        for (std::size_t j = 0; j < i && !other; ++j)
            if (SameFileOrName(w.name, written[j].name)) other = &written[j];
        if (!other) continue;
        throw Exception("The " + w.role + " \"" + w.name + "\" is the " + other->role + " \"" +
                        other->name + "\". Choose another name for the " +
                        (w.namedBy.empty() ? w.role : w.namedBy) + ".");
    }
}

// ---------------------------------------------------------------------------
// TextReader

TextReader::~TextReader() {
    Close();
}

void TextReader::Open(const std::string& fileName) {
    Close();
    // A folder opens on some systems and then fails at the first read.
    if (IsDirectory(fileName)) throw EInOutError(msg::FileAccessDenied);
    errno = 0;
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr) throw EInOutError(OpenReadMessage(errno));
    fileName_ = fileName;
    Start(f);
}

void TextReader::OpenText(std::string text) {
    Close();
    text_ = std::move(text);
    // A stream of no bytes is refused by some systems; a lone line end reads
    // as no line too.
    if (text_.empty()) text_ = "\n";
    std::FILE* f = fmemopen(text_.data(), text_.size(), "rb");
    if (f == nullptr) throw EInOutError(msg::InvalidInput);
    fileName_.clear();
    Start(f);
}

void TextReader::Start(std::FILE* f) {
    if (!buffer_) buffer_ = std::make_unique<char[]>(BufferSize);
    file_ = f;
    pos_ = 0;
    len_ = 0;
    lineNumber_ = 0;
    static constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
    if (Fill() && len_ >= 3 && std::memcmp(buffer_.get(), ByteOrderMark, 3) == 0) pos_ = 3;
}

void TextReader::Close() noexcept {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    pos_ = 0;
    len_ = 0;
}

bool TextReader::Fill() {
    pos_ = 0;
    len_ = std::fread(buffer_.get(), 1, BufferSize, file_);
    if (len_ == 0 && std::ferror(file_)) throw EInOutError(msg::DiskReadError);
    return len_ > 0;
}

bool TextReader::AtEnd() {
    if (file_ == nullptr) throw EInOutError(msg::FileNotOpen);
    return pos_ == len_ && !Fill();
}

namespace {

// The first CR or LF in [begin, end), or end. memchr is much faster than a
// loop over the characters; searching in short pieces keeps a file with only
// one kind of line end from scanning the whole buffer for the other at every line.
const char* LineEnd(const char* begin, const char* end) {
    constexpr std::size_t Piece = 256;
    for (const char* p = begin; p != end;) {
        const std::size_t size = std::min(Piece, static_cast<std::size_t>(end - p));
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size));
        const std::size_t beforeLf = lf != nullptr ? static_cast<std::size_t>(lf - p) : size;
        if (const void* cr = std::memchr(p, '\r', beforeLf)) return static_cast<const char*>(cr);
        if (lf != nullptr) return lf;
        p += size;
    }
    return end;
}

}  // namespace

bool TextReader::ReadLine(std::string& line, std::size_t maxLength) {
    line.clear();
    if (AtEnd()) return false;
    for (;;) {
        const char* begin = buffer_.get() + pos_;
        const char* end = buffer_.get() + len_;
        const char* p = LineEnd(begin, end);
        const std::size_t room = maxLength - std::min(maxLength, line.size());
        if (static_cast<std::size_t>(p - begin) > room) {
            line.append(begin, room + 1);
            pos_ += room + 1;
            ++lineNumber_;
            return true;
        }
        line.append(begin, p);
        if (line.size() > MaxLineLength) throw EFileError(msg::LineTooLong(fileName_));
        if (p != end) {
            pos_ = static_cast<std::size_t>(p - buffer_.get()) + 1;
            // The LF of a CR LF pair may lie in the next buffer load.
            if (*p == '\r' && (pos_ < len_ || Fill()) && buffer_[pos_] == '\n') ++pos_;
            ++lineNumber_;
            return true;
        }
        pos_ = len_;
        if (!Fill()) {  // the last line has no line end
            ++lineNumber_;
            return true;
        }
    }
}

// ---------------------------------------------------------------------------
// SafeFileWriter

SafeFileWriter::~SafeFileWriter() {
    Abandon();
}

namespace {

// A name in the target's folder that no other file has: hidden, short enough
// for any target name, and tried until one is free.
std::string TemporaryName(const fs::path& target, std::uint32_t salt) {
    static const char* const hex = "0123456789abcdef";
    std::string suffix(8, '0');
    for (int i = 7; i >= 0; --i, salt >>= 4) suffix[static_cast<std::size_t>(i)] = hex[salt & 15u];
    const std::string base = target.filename().string().substr(0, 64);
    return (target.parent_path() / ("." + base + "." + suffix + ".tmp")).string();
}

// The file a write replaces: a symbolic link is followed, so that the linked
// file is written and the link kept.
fs::path ReplacedFile(const std::string& target) {
    std::error_code ec;
    if (fs::is_symlink(fs::path(target), ec)) {
        fs::path resolved = fs::weakly_canonical(fs::path(target), ec);
        if (!ec) return resolved;
    }
    return fs::path(target);
}

// Refuses a file that could not be opened for writing in place (a
// write-protected file), as writing it directly would have.
void CheckWritable(const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(target, ec)) return;
    errno = 0;
    std::FILE* f = std::fopen(target.string().c_str(), "r+b");  // neither truncates nor creates
    if (f == nullptr) throw EInOutError(OpenWriteMessage(errno));
    std::fclose(f);
}

// Only regular files are replaced or continued: under the rename a device or
// a pipe would become a regular file, and appending to a pipe waits for a
// reader, so anything else that exists is refused.
void CheckRegular(const fs::path& target) {
    std::error_code ec;
    const fs::file_status st = fs::status(target, ec);
    if (!ec && fs::exists(st) && !fs::is_regular_file(st)) throw EInOutError(msg::NotARegularFile);
}

// A name longer than its folder allows would pass the probe's short
// temporary name and fail only at the rename that completes the write.
void CheckNameLength(const fs::path& target) {
    const std::string name = target.filename().string();
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // A folder the system cannot ask (a missing one) is left to the open to refuse.
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && name.size() > static_cast<std::size_t>(longest))
        throw EInOutError(msg::InvalidFileName);
}

// In a folder with the sticky bit (such as /tmp) only a file's owner, the
// folder's owner or the superuser may rename over a file: a file of another
// user could be opened for writing but not replaced.
void CheckReplaceable(const fs::path& target) {
    struct stat file {};
    if (::lstat(target.c_str(), &file) != 0) return;
    fs::path folderPath = target.parent_path();
    if (folderPath.empty()) folderPath = ".";
    struct stat folder {};
    if (::stat(folderPath.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return;
    const uid_t me = ::geteuid();
    if (me != 0 && me != file.st_uid && me != folder.st_uid)
        throw EInOutError(msg::FileAccessDenied);
}

// The new file takes the owner and mode of the file it replaces where the
// system allows: only the superuser gives a file another owner. A set-id bit
// is kept only with the owner or group it belongs to.
void TakeOwnerAndMode(std::FILE* f, const fs::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return;
    const int fd = ::fileno(f);
    const bool ownerKept = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    const bool groupKept = ownerKept || ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0;
    mode_t mode = st.st_mode & 07777;
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!groupKept) mode &= ~static_cast<mode_t>(S_ISGID);
    ::fchmod(fd, mode);
}

}  // namespace

void SafeFileWriter::Create(const std::string& fileName) {
    Abandon();
    if (IsDirectory(fileName)) throw EInOutError(msg::FileAccessDenied);
    const fs::path targetPath = ReplacedFile(fileName);
    CheckNameLength(targetPath);
    CheckRegular(targetPath);
    CheckWritable(targetPath);
    CheckReplaceable(targetPath);

    std::random_device random;
    std::FILE* f = nullptr;
    std::string temp;
    for (int attempt = 0; f == nullptr; ++attempt) {
        temp = TemporaryName(targetPath, random());
        errno = 0;
        f = std::fopen(temp.c_str(), "wbx");  // x: never reuse an existing file
        if (f == nullptr && (errno != EEXIST || attempt == 100))
            throw EInOutError(OpenWriteMessage(errno));
    }

    TakeOwnerAndMode(f, targetPath);
    UseBuffer(f);

    file_ = f;
    target_ = targetPath.string();
    temp_ = temp;
}

void SafeFileWriter::Append(const std::string& fileName) {
    Abandon();
    if (IsDirectory(fileName)) throw EInOutError(msg::FileAccessDenied);
    CheckRegular(fileName);
    errno = 0;
    std::FILE* f = std::fopen(fileName.c_str(), "ab");
    if (f == nullptr) throw EInOutError(OpenWriteMessage(errno));
    UseBuffer(f);
    file_ = f;
    target_ = fileName;
    temp_.clear();
}

void SafeFileWriter::UseBuffer(std::FILE* f) {
    constexpr std::size_t WriteBufferSize = 1 << 16;
    if (!buffer_) buffer_ = std::make_unique<char[]>(WriteBufferSize);
    // Before any output, as the stream requires; should it refuse, it keeps its own.
    std::setvbuf(f, buffer_.get(), _IOFBF, WriteBufferSize);
}

void SafeFileWriter::Write(const char* data, std::size_t size) {
    if (file_ == nullptr) throw EInOutError(msg::FileNotOpen);
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        const int err = errno;
        Abandon();
        throw EInOutError(WriteMessage(err));
    }
}

void SafeFileWriter::WriteLine(const std::string& text) {
    Write(text);
    Write("\r\n", 2);
}

void SafeFileWriter::Commit() {
    if (file_ == nullptr) throw EInOutError(msg::FileNotOpen);
    std::FILE* f = file_;
    file_ = nullptr;
    errno = 0;
    bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
    int err = errno;
    if (std::fclose(f) != 0 && written) {
        written = false;
        err = errno;
    }
    if (written && !temp_.empty()) {
        std::error_code ec;
        fs::rename(temp_, target_, ec);
        if (ec) {
            // Refused by the folder, not a failed write: said as opening would say it.
            Abandon();
            throw EInOutError(OpenWriteMessage(ec.value()));
        }
    }
    if (!written) {
        Abandon();
        throw EInOutError(WriteMessage(err));
    }
    temp_.clear();
    target_.clear();
}

void SafeFileWriter::Abandon() noexcept {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) std::remove(temp_.c_str());
    temp_.clear();
    target_.clear();
}

void CheckCanCreate(const std::string& fileName) {
    if (fileName.empty()) throw EInOutError(msg::InvalidFileName);
    SafeFileWriter probe;
    probe.Create(fileName);
    probe.Abandon();
}

std::uintmax_t FreeSpaceFor(const std::string& fileName) {
    fs::path folder = fs::path(fileName).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    return ec ? std::numeric_limits<std::uintmax_t>::max() : space.available;
}

// ---------------------------------------------------------------------------
// Parameter file.

namespace {

constexpr std::size_t FieldWidth = 25;
constexpr std::size_t FieldStride = FieldWidth + 1;  // the field and its blank
constexpr int ResidualDigits = 17;
constexpr double UnknownResidual = 999;
constexpr const char* ColumnTitles = "Units                     Holdconstant              Reset";
constexpr std::size_t ColumnTitlesWidth = 77;
constexpr const char* ResidualTitle = "Total Residual ";

std::string PadRight(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, width));
    s.resize(width, ' ');
    return s;
}

// Fields of FieldWidth characters, separated by one blank.
std::string FieldLine(std::initializer_list<std::string_view> fields) {
    std::string line;
    for (const std::string_view field : fields) {
        if (!line.empty()) line += ' ';
        line += PadRight(field, FieldWidth);
    }
    return line;
}

const char* FlagText(bool flag) {
    return flag ? "True" : "False";
}

// Field k (from 1) of a parameter file line: 26 characters from column
// 26(k-1)+1, shorter or empty where the line is.
std::string_view ParamField(std::string_view line, int k) {
    const std::size_t start = FieldStride * static_cast<std::size_t>(k - 1);
    if (start >= line.size()) return {};
    return line.substr(start, FieldStride);
}

// The value of a state or parameter line. The value field lies between the
// blank that ends the name field and the blank before the units field: a
// value that runs into either blank was shifted out of its field, and the part
// inside the field would read as another number. Text that only reaches the
// first blank, such as a long name, leaves the field's first column blank.
// The text is the file's, with the full stop; a file written by an older
// version under a locale with another separator has that one, which its
// fixed-width fields can hold, so the locale's own is taken too.
double LineValue(std::string_view line, std::size_t lineNumber, const NumFormat& locale) {
    const std::size_t startColumn = FieldStride;
    if (line.size() > startColumn && !IsBlankOrControl(line[startColumn - 1]) &&
        !IsBlankOrControl(line[startColumn]))
        throw EFileError(msg::ParamValueEarly(lineNumber));
    const std::size_t endColumn = 2 * FieldStride - 1;
    if (line.size() > endColumn && !IsBlankOrControl(line[endColumn]))
        throw EFileError(msg::ParamValueOverrun(lineNumber));
    const std::string_view field = ParamField(line, 2);
    double value = 0;
    if (TryStrToFloat(field, FileNumFormat, value)) return value;
    return StrToFloat(field, locale);
}

bool FlagField(std::string_view field) {
    const std::string_view text = Trim(field);
    return !text.empty() && (text.front() == 'T' || text.front() == 't');
}

std::string WithoutSpaces(std::string_view text) {
    std::string s;
    for (const char c : text)
        if (c != ' ') s += c;
    return s;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
        return up(x) == up(y);
    });
}

// The version of a header line: its own when the name is the model's,
// "Unknown" otherwise.
std::string HeaderVersion(const TModelDef& def, std::string_view header) {
    const std::string name = WithoutSpaces(Trim(header.substr(0, FieldStride)));
    if (!SameTextIgnoringCase(name, WithoutSpaces(def.ModelName))) return "Unknown";
    std::string_view version = header.size() > FieldStride ? header.substr(FieldStride) : "";
    version = Trim(version);
    return std::string(version.substr(0, version.find(' ')));
}

bool IsTokenBlank(char c) {
    return c == ' ' || c == '\t';
}

// The residual number: the line's first 26 characters skipped, then blanks
// and line ends, then one token; the rest of the token's line is skipped. As
// for the values, a token with the locale's own separator (an older file) is
// taken too.
double ReadResidual(TextReader& reader, const NumFormat& locale) {
    std::string line;
    if (!reader.ReadLine(line)) throw EInOutError(msg::InvalidInput);
    std::size_t pos = std::min(FieldStride, line.size());
    for (;;) {
        while (pos < line.size() && IsTokenBlank(line[pos])) ++pos;
        if (pos < line.size()) break;
        if (!reader.ReadLine(line)) throw EInOutError(msg::InvalidInput);
        pos = 0;
    }
    std::size_t end = pos;
    while (end < line.size() && !IsTokenBlank(line[end])) ++end;
    const std::string_view token = std::string_view(line).substr(pos, end - pos);
    double value = 0;
    if (locale.DecimalSeparator != '.' && TryStrToFloat(token, locale, value)) return value;
    return ReadPlainNumber(token);
}

}  // namespace

bool ReadParamFile(ModelData& md, const std::string& FileName, int /*NPar*/, paramarray& PArray,
                   int /*NStat*/, statearray& SArray, double& TResid) {
    md.NeedToSavePar = false;
    TextReader reader;  // closed on every path by its destructor
    reader.Open(FileName);

    std::string line;
    reader.ReadLine(line);  // an empty file gives an empty header, which no model matches
    if (HeaderVersion(md.ModelDef, line) != md.ModelDef.VersionNumber)
        throw EFileError(msg::ParamIncompatible);

    const int numstate = md.ModelDef.numstate;
    const int numparam = md.ModelDef.numparam;
    int i = 0;
    bool statesRead = false;
    bool paramsRead = false;
    while (!reader.AtEnd()) {
        ++i;
        reader.ReadLine(line);
        // Values are taken by position: the names and units in the file are not compared.
        if (!statesRead && i <= numstate) {
            SArray[i].value = LineValue(line, reader.LineNumber(), md.numfmt);
            SArray[i].HoldConstant = FlagField(ParamField(line, 4));
            SArray[i].Reset = FlagField(ParamField(line, 5));
            if (i == numstate) {
                statesRead = true;
                i = 0;
            }
        }
        if (statesRead && i > 0) {
            const double value = LineValue(line, reader.LineNumber(), md.numfmt);
            if (i <= numparam) PArray[i].value = value;
            if (i == numparam) paramsRead = true;
        }
        if (statesRead && paramsRead) {
            const double resid = ReadResidual(reader, md.numfmt);
            TResid = resid == 0 ? UnknownResidual : resid;
        }
    }
    if (i != numparam) throw Exception(msg::ParamCountDiffers);
    return true;
}

void WriteParamFile(ModelData& md, const std::string& FileName, int NPar, const paramarray& PArray,
                    int NStat, const statearray& SArray, double TResid) {
    SafeFileWriter file;  // an unfinished file never replaces the previous one
    file.Create(FileName);
    file.WriteLine(FieldLine({md.ModelDef.ModelName, md.ModelDef.VersionNumber}) + ' ' +
                   PadRight(ColumnTitles, ColumnTitlesWidth));
    for (int i = 1; i <= NStat; ++i) {
        const Tstatevariable& s = SArray[i];
        file.WriteLine(FieldLine({s.name, FormatScientific(s.value, FileNumFormat), s.units,
                                  FlagText(s.HoldConstant), FlagText(s.Reset)}));
    }
    for (int i = 1; i <= NPar; ++i) {
        const Tparamvariable& p = PArray[i];
        file.WriteLine(FieldLine({p.name, FormatScientific(p.value, FileNumFormat), p.units}));
    }
    file.WriteLine(
        FieldLine({ResidualTitle, FormatGeneral(TResid, ResidualDigits, FileNumFormat)}));
    file.Commit();
    md.NeedToSavePar = false;
}

void LoadParamFileWhole(ModelData& md, const std::string& FileName, double& TResid) {
    paramarray par = md.par;
    statearray stat = md.stat;
    double resid = TResid;
    const bool needToSave = md.NeedToSavePar;
    try {
        ReadParamFile(md, FileName, md.ModelDef.numparam, par, md.ModelDef.numstate, stat, resid);
    } catch (...) {
        // Nothing was taken, so edits not yet saved are still unsaved.
        md.NeedToSavePar = needToSave;
        throw;
    }
    md.par = std::move(par);
    md.stat = std::move(stat);
    TResid = resid;
}

// ---------------------------------------------------------------------------
// Driver file.

namespace {

void AppendNumber(std::string& line, double value) {
    char buf[MaxNumTextLength];
    line.append(buf, FormatGeneralTo(buf, value, DriverDigits, FileNumFormat));
}

// Opens the driver file (or the rows in memory) at its first row.
void OpenRows(DriverWalk& walk) {
    if (walk.memory) {
        walk.memoryRow = 0;
        walk.rowRead = false;
        return;
    }
    walk.reader.Open(walk.fileName);
    std::string line;
    walk.reader.ReadLine(line);
    walk.reader.ReadLine(line);
    walk.rowRead = false;
}

// Copies only the values: names, units and symbols of a table stay its own.
// The count is checked once, so the loop runs on the plain entries.
// The driver walk copies rows at every step of a run, so the copies of the
// model's own count are unrolled whole: the tables' rows are far apart.
void CopyValues(const drivearray& from, drivearray& to, int count) {
    if (count > drivearray::Size) throw ERangeError();
    const Tparamvariable* source = from.data();
    Tparamvariable* target = to.data();
    if (count == NumDrive) {
#pragma GCC unroll 32
        for (int i = 0; i < NumDrive; ++i) target[i].value = source[i].value;
        return;
    }
    for (int i = 0; i < count; ++i) target[i].value = source[i].value;
}

// The next of the rows in memory, checked as a file's rows are.
bool ReadMemoryRow(DriverWalk& walk, double& DriveTime, int NumDrive, drivearray& DArray) {
    const DriverRows& rows = *walk.memory;
    const std::size_t row = walk.memoryRow;
    if (row >= rows.times.size()) return false;
    const std::size_t width = static_cast<std::size_t>(NumDrive);
    if (rows.values.size() < (row + 1) * width) throw EFileError(msg::DriverNoComma);
    DriveTime = rows.times[row];
    // Numbered as the lines of a file holding these rows after its header lines.
    if (walk.rowRead && std::fabs(DriveTime) < std::fabs(walk.rowTime))
        throw EFileError(msg::DriverRowOrder(row + 3));
    walk.rowRead = true;
    walk.rowTime = DriveTime;
    const double* values = rows.values.data() + row * width;
    for (int j = 1; j <= NumDrive; ++j) DArray[j].value = values[j - 1];
    walk.memoryRow = row + 1;
    return true;
}

}  // namespace

// The driver routines take the number of drivers as a parameter named like
// the model's constant it usually is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
void OpenDriverFile(ModelData& md, const std::string& FileName, int NumDrive,
                    const drivearray& DArray, TAction Action, MessageSink& sink) {
    DriverWalk& walk = md.walk;
    walk.reader.Close();
    walk.writer.Abandon();  // only CloseDriverFile completes a written driver file
    walk.memory.reset();
    walk.fileName = FileName;

    if (Action == TAction::flRead && md.DriverMemory) {
        walk.memory = md.DriverMemory;
        OpenRows(walk);
        return;
    }
    if (Action == TAction::flRead) {
        if (!FileExists(walk.fileName)) {
            sink.ErrorMessage(msg::DriverMissing);
            return;
        }
        OpenRows(walk);
        return;
    }

    walk.writer.Create(walk.fileName);
    std::string names = "Time";
    std::string units = md.ModelDef.TimeUnit;
    for (int i = 1; i <= NumDrive; ++i) {
        names += ", " + DArray[i].name;
        units += ", " + DArray[i].units;
    }
    walk.writer.WriteLine(names);
    walk.writer.WriteLine(units);
}

bool ReadDriverFile(ModelData& md, double& DriveTime, int NumDrive, drivearray& DArray) {
    DriverWalk& walk = md.walk;
    if (walk.memory) return ReadMemoryRow(walk, DriveTime, NumDrive, DArray);
    TextReader& reader = walk.reader;
    if (reader.AtEnd()) return false;
    std::string line;
    reader.ReadLine(line);

    // Each value is stored as soon as it is parsed, as the row is cut.
    std::string_view rest(line);
    std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) throw EFileError(msg::DriverNoComma);
    DriveTime = StrToFloat(Trim(rest.substr(0, comma)), FileNumFormat);
    if (walk.rowRead && std::fabs(DriveTime) < std::fabs(walk.rowTime))
        throw EFileError(msg::DriverRowOrder(reader.LineNumber()));
    walk.rowRead = true;
    walk.rowTime = DriveTime;
    rest.remove_prefix(comma + 1);
    for (int j = 1; j <= NumDrive - 1; ++j) {
        comma = rest.find(',');
        if (comma == std::string_view::npos) throw EFileError(msg::DriverNoComma);
        DArray[j].value = StrToFloat(rest.substr(0, comma), FileNumFormat);
        rest.remove_prefix(comma + 1);
    }
    if (!rest.empty() && rest.back() == ',') rest.remove_suffix(1);
    DArray[NumDrive].value = StrToFloat(rest, FileNumFormat);
    return true;
}

bool WriteDriverFile(ModelData& md, double DriveTime, int NumDrive, const drivearray& DArray) {
    SafeFileWriter& writer = md.walk.writer;
    if (!writer.IsOpen()) throw EInOutError(msg::FileNotOpen);
    std::string line;
    AppendNumber(line, DriveTime);
    for (int i = 1; i <= NumDrive; ++i) {
        line += ", ";
        AppendNumber(line, DArray[i].value);
    }
    writer.WriteLine(line);
    return true;
}
#pragma GCC diagnostic pop

void CloseDriverFile(ModelData& md) {
    DriverWalk& walk = md.walk;
    if (walk.memory) {
        walk.memory.reset();
    } else if (walk.writer.IsOpen()) {
        walk.writer.Commit();
    } else if (walk.reader.IsOpen()) {
        walk.reader.Close();
    } else {
        throw EInOutError(msg::FileNotOpen);
    }
}

namespace {

void SetValue(drivearray& table, int i, double value) {
    table[i].value = value;
}
void SetValue(DriverRow& row, int i, double value) {
    row[static_cast<std::size_t>(i - 1)] = value;
}

void CopyRow(const drivearray& from, drivearray& to, int count) {
    CopyValues(from, to, count);
}
void CopyRow(const drivearray& from, DriverRow& to, int count) {
    if (count > static_cast<int>(to.size())) throw ERangeError();
    const Tparamvariable* source = from.data();
    if (count == NumDrive) {
#pragma GCC unroll 32
        for (int i = 0; i < NumDrive; ++i) to[static_cast<std::size_t>(i)] = source[i].value;
        return;
    }
    for (int i = 0; i < count; ++i) to[static_cast<std::size_t>(i)] = source[i].value;
}

template <class Drivers>
void WindowValues(const DriverWalk& walk, int numdrive, double CurrTime, Drivers& CurrDrivers);

template <class Drivers>
void WalkTo(ModelData& md, double CurrTime, Drivers& CurrDrivers) {
    DriverWalk& walk = md.walk;
    const int numdrive = md.ModelDef.numdrive;

    if (walk.last_time == 0 && walk.next_time == 0) {
        walk.writer.Abandon();
        OpenRows(walk);
        if (!ReadDriverFile(md, walk.next_time, numdrive, walk.next_drive))
            throw EFileError(msg::DriverEmpty);
        walk.last_time = walk.next_time;
        CopyValues(walk.next_drive, walk.last_drive, numdrive);
        CopyRow(walk.last_drive, CurrDrivers, numdrive);
    }

    while (CurrTime >= std::fabs(walk.next_time)) {
        walk.last_time = walk.next_time;
        CopyValues(walk.next_drive, walk.last_drive, numdrive);
        CopyRow(walk.last_drive, CurrDrivers, numdrive);
        if (!ReadDriverFile(md, walk.next_time, numdrive, walk.next_drive)) {
            // Beyond the last row its values hold: the end marker lies past any run time.
            walk.next_time = 2 * md.time_stop;
            break;
        }
    }

    WindowValues(walk, numdrive, CurrTime, CurrDrivers);
}

// The drivers at CurrTime from the walk's two rows: the ramp between them, or
// under a step the last row passed.
template <class Drivers>
void WindowValues(const DriverWalk& walk, int numdrive, double CurrTime, Drivers& CurrDrivers) {
    double lastAbs = std::fabs(walk.last_time);
    double nextAbs = std::fabs(walk.next_time);
    if (walk.next_time < 0 && lastAbs != nextAbs) {
        // Checked like the model's arithmetic: a ramp between huge values ends
        // the lookup with its fault, the table as it was, rather than handing
        // on an infinity or a NaN.
        std::array<double, MaxDrive> ramp;
        FpClear(CurrTime, lastAbs, nextAbs);
        const double f = (CurrTime - lastAbs) / (nextAbs - lastAbs);
        for (int i = 1; i <= numdrive; ++i) {
            const double last = walk.last_drive[i].value;
            ramp[static_cast<std::size_t>(i - 1)] = last + (walk.next_drive[i].value - last) * f;
        }
        FpCheckAfter(ramp);
        for (int i = 1; i <= numdrive; ++i)
            SetValue(CurrDrivers, i, ramp[static_cast<std::size_t>(i - 1)]);
    } else {
        // Under a step every caller gets the last row passed, also when that
        // row was passed by a lookup on another table (the integrator's
        // halfway copy).
        CopyRow(walk.last_drive, CurrDrivers, numdrive);
    }
}

}  // namespace

void GetCurrentDrivers(ModelData& md, double CurrTime, drivearray& CurrDrivers) {
    WalkTo(md, CurrTime, CurrDrivers);
}

void GetCurrentDrivers(ModelData& md, double CurrTime, DriverRow& CurrDrivers) {
    WalkTo(md, CurrTime, CurrDrivers);
}

void DriversInWindow(const ModelData& md, double CurrTime, DriverRow& CurrDrivers) {
    WindowValues(md.walk, md.ModelDef.numdrive, CurrTime, CurrDrivers);
}

}  // namespace simvane
