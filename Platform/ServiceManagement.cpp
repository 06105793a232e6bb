/*
 * Installs a privileged service by running its tool with elevated rights, and reads back the
 * property list that marks it as installed. SMJobBless is the side of the asking program: it
 * launches the tool, collects its output and then relies on SMJobCopyDictionary to confirm the
 * result. SMLoadJob is the side of the installation: it writes a systemd unit and drives
 * systemctl. Both sides are tied together by the label alone, from which the file paths are built.
 */
#include "Platform/ServiceManagement.h"

#include "Platform/AtomicFile.h"
#include "Platform/ChildProcess.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/XPCConnection.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

namespace Platform {

QString SMJobPropertyListPath(const QString &label)
{
    return macPath(QStringLiteral("/Library/LaunchDaemons/") + label + QStringLiteral(".plist"));
}

QString SMPrivilegedToolPath(const QString &label)
{
    return macPath(QStringLiteral("/Library/PrivilegedHelperTools/") + label);
}

// Ownership is tested before the file is parsed, so contents that are not root-controlled are not
// used. The label inside must match too: a file "a.plist" whose Label is "b" gives nothing.
std::optional<QVariantMap> SMJobCopyDictionary(const QString &label)
{
    const QString path = SMJobPropertyListPath(label);
    if (label.isEmpty() || !isRootControlledFile(path)) return std::nullopt;
    const QVariant job = plistFromFile(path);
    if (job.typeId() != QMetaType::QVariantMap || job.toMap().value(QStringLiteral("Label")).toString() != label)
        return std::nullopt;
    return job.toMap();
}

SMJobLoad SMLoadJob(const QString &label, const QString &description, const QStringList &programArguments,
                    QString *report)
{
    // Cleared first, so that the returns below that set no text leave an empty report.
    report->clear();
    // The directory /run/systemd/system exists only on a machine booted with systemd; an installed
    // but inactive systemd does not count.
    if (!macRoot().isEmpty() || !QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) return SMJobLoad::NotNeeded;
    const QString unit = QStringLiteral("/etc/systemd/system/") + label + QStringLiteral(".service");
    QByteArrayList command;
    for (const QString &argument : programArguments) command << QFile::encodeName(argument);
    const QByteArray text = "[Unit]\nDescription=" + description.toUtf8() + "\n\n[Service]\nExecStart=" + command.join(' ')
                            + "\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n";
    if (writeFileAtomically(unit, text, 0644) != 0) {
        *report = QStringLiteral("cannot write ") + unit;
        return SMJobLoad::Failed;
    }
    const QString service = label + QStringLiteral(".service");
    // The order matters: systemd must reread its unit files before it can enable the new one.
    // "restart" also starts a stopped service, and on a reinstallation it replaces the process
    // that still runs the old program.
    for (const QStringList &step : {QStringList{QStringLiteral("daemon-reload")}, QStringList{QStringLiteral("enable"), service},
                                    QStringList{QStringLiteral("restart"), service}}) {
        ChildProcess p;
        if (!p.start(QStringList{QStringLiteral("/bin/systemctl")} << step, ChildProcess::Output::Merged, nullptr,
                     ChildProcess::Input::Null))
            return SMJobLoad::Failed;
        p.readOutput(ChildProcess::ReadUntil::Exit, {}, {});
        if (p.exitStatus() != 0) {
            *report = QStringLiteral("systemctl %1 failed").arg(step.join(QLatin1Char(' ')));
            return SMJobLoad::Failed;
        }
    }
    *report = QStringLiteral("started ") + service;
    return SMJobLoad::Started;
}

std::optional<Error> SMJobBless(const SMJobBlessRequest &request, Authorization *authorization, QString *output,
                                int timeLimitMs)
{
    const QString domain = QString::fromLatin1(kSMErrorDomainLaunchd);
    if (!authorization) return Error::withDescription(domain, 4, QStringLiteral("no authorization"));
    if (!QFileInfo(request.bundledToolPath).isExecutable())
        return Error::withDescription(domain, 5, QStringLiteral("The helper tool is missing: ") + request.bundledToolPath);
    std::unique_ptr<ChildProcess> process;
    const OSStatus status = authorization->executeWithPrivileges(
        request.bundledToolPath, QStringList{QStringLiteral("--install")} << request.installArguments, &process,
        Authorization::ToolCheck::AuthorizedInstallation);
    if (status != errAuthorizationSuccess)
        return Error(domain, 4, {{Error::kLocalizedDescriptionKey,
                                  QStringLiteral("The helper could not be installed (%1).").arg(status)}});
    QByteArray text;
    const bool ended =
        process->readOutput(ChildProcess::ReadUntil::Exit, [&](int, const QByteArray &b) { text += b; }, {}, timeLimitMs);
    // Added to the text itself, so the note appears both in *output and in the error's
    // description.
    if (!ended) text += "\n(no answer within the time limit)";
    // Filled before the result is judged, so a failed installation still hands its output back.
    // The earlier returns leave *output untouched.
    if (output) *output = QString::fromUtf8(text);
    // The exit status means something only once the process has ended by itself, hence the order
    // of the tests.
    if (!ended || process->wasSignalled() || process->exitStatus() != 0)
        return Error(domain, 2, {{Error::kLocalizedDescriptionKey,
                                  QStringLiteral("The helper's installation failed: ") + QString::fromUtf8(text).trimmed()}});
    // Exit status 0 is not enough: a tool that wrote no valid job property list is still reported
    // as a failure.
    if (!SMJobCopyDictionary(request.label))
        return Error::withDescription(domain, 8, QStringLiteral("The helper's job is missing after its installation."));
    return std::nullopt;
}

} // namespace Platform
