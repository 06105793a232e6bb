// Programs the benchmarks start and measure from outside: the processor time
// they have used so far (every thread's, the ended ones' included), their
// resident memory at its peak and now, and their threads.
//
//   MeasuredProcess child({program, "arg"}, {"HOME=/tmp/x"});   // the environment: the bench's, these set over it
//   ... child.cpuSeconds(), child.peakResidentMiB() ...
//   child.terminate();   // SIGTERM, then waits
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

class MeasuredProcess {
public:
    // Starts the program with the bench's environment, the given "NAME=value"
    // entries replacing or adding to it; stdout goes to `output` when given.
    MeasuredProcess(const QStringList &arguments, const QStringList &environment, const QString &output = QString())
    {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const QString &set : environment) replaced |= set.section(QLatin1Char('='), 0, 0).toStdString() == name;
            if (!replaced) env.push_back(entry);
        }
        for (const QString &set : environment) env.push_back(QFile::encodeName(set).toStdString());
        std::vector<std::string> args;
        for (const QString &a : arguments) args.push_back(QFile::encodeName(a).toStdString());
        std::vector<char *> argv, envp;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.isEmpty())
            posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        m_start = std::chrono::steady_clock::now();
        if (m_pid > 0) ::clock_getcpuclockid(m_pid, &m_clock);
    }
    ~MeasuredProcess() { terminate(); }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    double secondsSinceStart() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

    // Processor time used so far, user and system, of every thread the process had.
    double cpuSeconds() const
    {
        timespec ts{};
        if (m_pid <= 0 || ::clock_gettime(m_clock, &ts) != 0) return m_endedCpu;
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    // "VmHWM" / "VmRSS" of /proc/<pid>/status in MiB; 0 when gone.
    double peakResidentMiB() const { return statusKiB("VmHWM:") / 1024.0; }
    double residentMiB() const { return statusKiB("VmRSS:") / 1024.0; }
    int threads() const { return int(statusKiB("Threads:")); }

    // Waits for the end; its exit status, or -1 when it did not end normally.
    int wait()
    {
        if (m_pid <= 0) return m_status;
        int status = 0;
        rusage usage{};
        if (::wait4(m_pid, &status, 0, &usage) == m_pid) {
            m_endedCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                         + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
            m_endedPeakMiB = double(usage.ru_maxrss) / 1024.0;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        m_pid = 0;
        return m_status;
    }
    // After wait(): the whole run's processor time and peak memory.
    double endedCpuSeconds() const { return m_endedCpu; }
    double endedPeakMiB() const { return m_endedPeakMiB; }

    int terminate()
    {
        if (m_pid > 0) ::kill(m_pid, SIGTERM);
        return wait();
    }

private:
    double statusKiB(const char *field) const
    {
        QFile file(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (m_pid <= 0 || !file.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith(field)) return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble();
        return 0;
    }

    pid_t m_pid = 0;
    clockid_t m_clock{};
    std::chrono::steady_clock::time_point m_start;
    double m_endedCpu = 0;
    double m_endedPeakMiB = 0;
    int m_status = -1;
};
