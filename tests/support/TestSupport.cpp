/*
 * Gives the tests their folders, files, event loops, child programs and temporary process limits.
 * The folders come from environment variables that must be set before a call here, and nothing in
 * this code caches them. Child programs share one path: runProgram and runProgramWithOutput both
 * go through runWithModifier, and reranWithoutRootRights starts its copy with runProgram. The
 * scoped classes change state of the whole process (TZ, the file size limit, a signal handler) and
 * put it back in their destructors, so objects of one class must end in the reverse order of their
 * creation.
 */
#include "tests/support/TestSupport.h"
#include "tests/support/WithoutRootRights.h"

#include "Marlolib/Marlolib/Termination.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <ctime>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace TestSupport {

QString homeDir() { return QString::fromLocal8Bit(std::getenv("HOME")); }
QString rootDir() { return QString::fromLocal8Bit(std::getenv("VELKORA_ROOT")); }

QString makeTempDir(const QString &name)
{
    static int counter = 0;
    const QString base = QString::fromLocal8Bit(std::getenv("VELKORA_TEST_TMP"));
    // The counter runs through the whole process and is shared by all names: "t" and then "log"
    // give t-1 and log-2, so two calls never get the same folder.
    const QString path = QStringLiteral("%1/%2-%3").arg(base, name).arg(++counter);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

bool runEventLoopUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        // The predicate is asked once more after the time-out, since the last round of events may
        // just have made it true.
        if (timer.elapsed() > timeoutMs) return predicate();
        // The 20 ms only cap a busy round; with nothing pending this returns at once, and the
        // sleep below keeps the loop from using a full processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void clearTerminationHandler()
{
    // A termination request is a call posted to the main thread (deferred deletes
    // stay where they are).
    QCoreApplication::sendPostedEvents();
    marlo::setTerminationHandler({});
}

void runEventLoopFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

int execAndQuitApplication()
{
    // The timer fires only once exec runs its loop; a quit called before exec would have no loop
    // to end.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer refused;
    refused.setSingleShot(true);
    // A window may refuse to close and so stop the quit. This exit asks no window, so the test
    // gets 1 instead of hanging.
    QObject::connect(&refused, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    refused.start(10000);
    const int result = QCoreApplication::exec();
    // The windows the quit closed ask for a quit of their own once the last one
    // is gone: handled later, outside exec, it would mark the thread as quitting,
    // and every loop started after it (a modal alert's) would end at once.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    return result;
}

QString capturedOutput(const std::function<void()> &work)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    work();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    return QString::fromStdString(err + out);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are made first, so a test may name a file in a folder that does not exist
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty; a caller that must tell the two apart has to
    // check that the file exists.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QByteArray gzipped(const QByteArray &bytes)
{
    z_stream stream{};
    // Window bits of 15 are zlib's largest window; the added 16 asks for a gzip header and trailer
    // instead of zlib's own.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the stream is set up, so it counts the gzip wrapper too. With
    // that much room a single deflate call with Z_FINISH completes the stream, and the buffer is
    // then cut to the bytes really written.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QList<QByteArray> linesWith(const QByteArray &text, const QByteArray &part)
{
    QList<QByteArray> found;
    for (const QByteArray &line : text.split('\n'))
        if (line.contains(part)) found << line;
    return found;
}

FileOpenCounter::FileOpenCounter(const QString &path)
{
    // Non-blocking, because opens() reads until nothing is left and would otherwise wait there for
    // the next event; close-on-exec, so that programs a test starts do not inherit the descriptor.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes are watched too: the kernel merges an event into an identical one
    // still unread, so two opens in a row would count once.
    if (m_fd >= 0) m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE);
}

FileOpenCounter::~FileOpenCounter()
{
    if (m_fd >= 0) ::close(m_fd);
}

int FileOpenCounter::opens()
{
    // The events of opens that have returned are queued already.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // An empty queue makes read fail with EAGAIN, which ends the loop, as does a counter that
        // never got its descriptor. The total is kept in m_opens, since an event that has been
        // read does not come again.
        const ssize_t n = m_fd < 0 ? -1 : ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN) ++m_opens;
            // Events vary in length: a name of `len` bytes follows the fixed part when the watched
            // path is a folder. The kernel hands out whole events only, so the step always lands
            // on the next one.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_opens;
}

QList<InotifyWatch> inotifyWatches(qint64 pid)
{
    // "inotify wd:1 ino:52a3e2 sdev:fe00000 mask:fc6 ignored_mask:0 ..." (hexadecimal)
    QList<InotifyWatch> watches;
    const QString fdinfo = QStringLiteral("/proc/%1/fdinfo").arg(pid);
    for (const QString &fd : QDir(fdinfo).entryList(QDir::Files)) {
        // A descriptor closed since the listing reads as empty and adds no watch.
        for (const QByteArray &line : readFile(fdinfo + QLatin1Char('/') + fd).split('\n')) {
            if (!line.startsWith("inotify ")) continue;
            InotifyWatch watch;
            for (const QByteArray &field : line.split(' ')) {
                const qsizetype colon = field.indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = field.left(colon), value = field.mid(colon + 1);
                // Names are compared whole, so "ignored_mask" does not overwrite "mask". The
                // values are hexadecimal without a prefix: "ino:52a3e2" gives inode 5415906.
                if (name == "ino") watch.inode = value.toULongLong(nullptr, 16);
                else if (name == "sdev") watch.device = value.toULongLong(nullptr, 16);
                else if (name == "mask") watch.mask = value.toUInt(nullptr, 16);
            }
            watches << watch;
        }
    }
    return watches;
}

QString probePath(const QString &name)
{
    return QStringLiteral(VELKORA_BUILD_DIR "/tests/probes/") + name;
}

namespace {

// Starts the program, waits for it and collects its output. The exit code stays -1 when it does
// not start, runs past the time-out or dies from a signal; in the first two cases the output is
// empty as well.
ProcessResult runWithModifier(const QString &program, const QStringList &args, const QStringList &env, int timeoutMs,
                              const std::function<void()> &inChild)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env) {
        // Splits at the first '=', so "A=b=c" sets A to "b=c". An entry without '=' removes that
        // variable from the child's environment.
        const int eq = kv.indexOf(QLatin1Char('='));
        if (eq > 0) e.insert(kv.left(eq), kv.mid(eq + 1));
        else e.remove(kv);
    }
    p.setProcessEnvironment(e);
    // Runs in the child between fork and exec, after QProcess has set up the standard channels, so
    // it can replace them. Only async-signal-safe calls such as dup2 and close belong in it.
    if (inChild) p.setChildProcessModifier(inChild);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(10000)) return r;
    // The child sees the end of its standard input at once, so a program that reads it does not
    // wait until the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

ProcessResult runProgram(const QString &program, const QStringList &args, const QStringList &env, int timeoutMs)
{
    return runWithModifier(program, args, env, timeoutMs, {});
}

ProcessResult runProgramWithOutput(BrokenOutput output, const QString &program, const QStringList &args,
                                   const QStringList &env, int timeoutMs)
{
    // The descriptor the child takes as its standard output (-1: none); opened
    // close-on-exec here, so that only the child's copy stays.
    int target = -1;
    if (output == BrokenOutput::ReaderGone) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        ::close(ends[0]);
        target = ends[1];
    } else if (output == BrokenOutput::DiskFull) {
        target = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (target < 0) return {};
    }
    const ProcessResult r = runWithModifier(program, args, env, timeoutMs, [target] {
        // The copy made by dup2 lacks the close-on-exec flag and so survives the start of the
        // program, while the original descriptor closes. BrokenOutput::Closed leaves the target at
        // -1 and ends up in the other branch.
        if (target >= 0) ::dup2(target, STDOUT_FILENO);
        else ::close(STDOUT_FILENO);
    });
    if (target >= 0) ::close(target);
    return r;
}

QStringList fileNames(const QString &folder)
{
    // QDir::System adds what QDir::Files alone leaves out, such as FIFOs, sockets and broken
    // links.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool makeChain(const QString &folder, const QString &name, int levels)
{
    const QByteArray top = QFile::encodeName(folder + QLatin1Char('/') + name);
    // An existing folder of that name is a failure too, so a chain is never laid into an older
    // one. With two levels the result is <name>/d/d.
    if (::mkdir(top.constData(), 0755) != 0) return false;
    int at = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && at >= 0; ++level) {
        // Only the descriptor of the deepest folder stays open. A failed step gives -1, which ends
        // the loop; the folders made so far remain.
        const int next = ::mkdirat(at, "d", 0755) == 0 ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = next;
    }
    if (at < 0) return false;
    ::close(at);
    return true;
}

bool allowDescriptors(unsigned long wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // The soft limit is only ever raised, and stays so for the rest of the process. With a soft
    // limit of 1024 and a hard one of 4096, asking for 2000 sets 2000, while asking for 5000
    // changes nothing and answers false.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    }
    return true;
}

// m_had is needed because qgetenv answers an empty value both for an unset TZ and for one set to
// nothing, and the C library treats these differently.
LocalTimeZone::LocalTimeZone(const char *zone) : m_previous(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", zone);
    ::tzset();
}

LocalTimeZone::~LocalTimeZone()
{
    if (m_had) qputenv("TZ", m_previous);
    else qunsetenv("TZ");
    ::tzset();
}

FileSizeLimit::FileSizeLimit(long long bytes)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    m_savedSoft = limit.rlim_cur;
    // Ignored before the limit drops: the signal's default action would end the process at the
    // first write past it.
    m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes. A lowered hard limit could not be raised again without
    // privileges.
    limit.rlim_cur = rlim_t(bytes);
    m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_active) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // The limit goes back up before the signal handler returns, so no write in between can
        // raise the signal.
        limit.rlim_cur = rlim_t(m_savedSoft);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, m_savedHandler ? m_savedHandler : SIG_DFL);
}

// Answers whether the test has been dealt with here, in which case the caller must return at once.
// Without root rights it answers false and the caller runs the test body itself; the copy started
// below takes that same way, so it does not start another.
bool reranWithoutRootRights()
{
    if (::geteuid() != 0) return false;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
    // The link gives the program's absolute path, whatever relative path or working folder it was
    // started with.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // The copy makes its own home and temporary folders; nothing of this process's
    // session (run-time folder, session bus) is its to use.
    const ProcessResult r = runProgram(QStringLiteral("setpriv"),
                                       {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                        program, QStringLiteral("--gtest_filter=") + filter},
                                       {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                        QStringLiteral("VELKORA_KEEP_TEST_HOME")},
                                       120000);
    const QString output = QString::fromLocal8Bit(r.out + r.err);
    // 126 and 127 are the usual codes for a command that could not be executed or was not found;
    // below zero, setpriv itself did not start or the run was cut short.
    if (r.exitCode < 0 || r.exitCode == 126 || r.exitCode == 127) {
        // GTEST_SKIP returns without a value, which a function answering bool cannot do; the
        // lambda takes that return.
        [&] { GTEST_SKIP() << "the test could not run as the user nobody here: " << output.toStdString(); }();
        return true;
    }
    EXPECT_EQ(r.exitCode, 0) << output.toStdString();
    // An exit code of 0 is not enough: a run whose filter matches nothing, or whose test skips
    // itself, ends with 0 too.
    EXPECT_TRUE(r.out.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return true;
}

} // namespace TestSupport
