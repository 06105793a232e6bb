// The product server's double as a process of its own, for the benchmarks that
// download from it (VELKORA_PRODUCT_SERVER names the built program), and the
// checksum of what it serves.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// Starts it serving the folder; answers its address ("http://127.0.0.1:<port>"),
// or an empty text when it did not start. *pid receives its process.
inline QString startProductServer(const QString &folder, pid_t *pid)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return QString();
    *pid = ::fork();
    if (*pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execl(VELKORA_PRODUCT_SERVER, VELKORA_PRODUCT_SERVER, QFile::encodeName(folder).constData(), "0", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    QFile out;
    out.open(pipeFds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const QByteArray line = out.readLine().trimmed();
    return line.startsWith("url ") ? QString::fromLatin1(line.mid(4)) : QString();
}

inline void stopProductServer(pid_t pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// The SHA-256 of the file as lower-case hexadecimal digits (what a cask names).
inline QString sha256OfFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}
