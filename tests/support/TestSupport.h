// Helpers every test program shares.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace TestSupport {

// The process's own home folder and Mac root (fresh temporary folders made at start).
QString homeDir();
QString rootDir();

// A fresh, empty folder below the test process's temporary area.
QString makeTempDir(const QString &name = QStringLiteral("t"));

// Runs the main event loop until the predicate holds or the time-out (in
// milliseconds) passes; answers the predicate's last value.
bool runEventLoopUntil(const std::function<bool()> &predicate, int timeoutMs = 5000);
// Runs the main event loop for the given time.
void runEventLoopFor(int ms);
// Runs the application's own loop (exec) and quits it at once, as a program ends;
// answers exec's value, 1 when the quit did not end the loop within ten seconds.
// Nothing of the quit is left for later tests, whose loops it would end.
int execAndQuitApplication();

// Ends a test's own termination handler: first runs the termination requests
// still waiting in the event queue (each calls the handler it was made with), so
// none of them calls into a fixture that is gone; then removes the handler.
void clearTerminationHandler();

// Everything the work wrote to standard error and standard output (in that order).
QString capturedOutput(const std::function<void()> &work);

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// The bytes as one gzip member (members may follow one another in one stream).
QByteArray gzipped(const QByteArray &bytes);
// The lines of the text (a log, a program's output) that hold the part.
QList<QByteArray> linesWith(const QByteArray &text, const QByteArray &part);
// The names of the files (hidden ones too, no folders) in a folder, sorted.
QStringList fileNames(const QString &folder);
// Makes a chain of `levels` folders, each named "d", below <folder>/<name>
// (which is made too), one level at a time through descriptors, so that no
// path grows with it; whether it was made whole.
bool makeChain(const QString &folder, const QString &name, int levels);
// Lets this process open at least `wanted` descriptors, where its hard limit
// allows; whether it may.
bool allowDescriptors(unsigned long wanted);

// The local time zone is the given one (TZ) while it lives, then what it was.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const char *zone = "UTC");
    ~LocalTimeZone();
    LocalTimeZone(const LocalTimeZone &) = delete;
    LocalTimeZone &operator=(const LocalTimeZone &) = delete;

private:
    QByteArray m_previous;
    bool m_had = false;
};

// While alive, no file of this process may grow past `bytes`: a write beyond that
// fails with EFBIG (SIGXFSZ is ignored meanwhile). Makes a file write fail midway.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool active() const { return m_active; }

private:
    unsigned long long m_savedSoft = 0;
    void (*m_savedHandler)(int) = nullptr;
    bool m_active = false;
};

// One inotify watch of a process, as /proc/<pid>/fdinfo tells it: the watched
// inode, its device and the events asked for.
struct InotifyWatch {
    quint64 inode = 0;
    quint64 device = 0;
    quint32 mask = 0;
    bool operator==(const InotifyWatch &) const = default;
};
// Every inotify watch the process holds (empty when it cannot be read).
QList<InotifyWatch> inotifyWatches(qint64 pid);

// Counts how often a file is opened (by any process) while the counter lives.
class FileOpenCounter {
public:
    explicit FileOpenCounter(const QString &path);
    ~FileOpenCounter();
    FileOpenCounter(const FileOpenCounter &) = delete;
    FileOpenCounter &operator=(const FileOpenCounter &) = delete;
    bool watching() const { return m_watch >= 0; }
    // The opens so far.
    int opens();

private:
    int m_fd = -1;
    int m_watch = -1;
    int m_opens = 0;
};

// Path of a program built for the tests (tests/probes) or of a built program.
QString probePath(const QString &name);

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program with extra environment settings ("NAME=value") and waits for it.
ProcessResult runProgram(const QString &program, const QStringList &args, const QStringList &env = {},
                         int timeoutMs = 30000);

// Where a program's standard output goes when it cannot be read back.
enum class BrokenOutput {
    ReaderGone,   // a pipe whose reading end is closed before the program starts
    Closed,       // no standard output at all
    DiskFull,     // /dev/full: every write fails for lack of space
};
// Runs the program like runProgram with its standard output there (the result's
// `out` stays empty); standard error is read as usual.
ProcessResult runProgramWithOutput(BrokenOutput output, const QString &program, const QStringList &args,
                                   const QStringList &env = {}, int timeoutMs = 30000);

} // namespace TestSupport
