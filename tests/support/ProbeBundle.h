// The probe program (tests/probes/marlolib_probe) laid out as an application
// bundle, so that it has a name, an identifier and resources.
#pragma once

#include "tests/support/TestSupport.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace TestSupport {

// Lays out "<dir>/Probe.app" (name "Probe", identifier "com.example.Probe",
// version 2.1 (210)) with a copy of the probe as its executable; `extraInfo` is
// merged into its Info.plist. Answers the executable's path.
QString makeProbeBundle(const QString &dir, const QVariantMap &extraInfo = {});

// The alerts a child process showed through the scripted presenter
// (VELKORA_SCRIPTED_ALERTS=<file>), one JSON object each.
QList<QJsonObject> recordedAlerts(const QString &file);

// The probe bundle with a home folder and Mac root of its own, run as a child
// process that answers alerts from a script and hands URLs to a browser stand-in.
class ProbeApp {
public:
    explicit ProbeApp(const QVariantMap &extraInfo = {});

    // Runs the probe with the arguments; `answers` are the buttons its alerts get.
    ProcessResult run(const QStringList &args, const QList<int> &answers = {}, const QStringList &env = {}) const;

    QString dir() const { return m_dir; }
    QString executable() const { return m_exe; }
    QString home() const { return m_dir + QStringLiteral("/home"); }
    QString root() const { return m_dir + QStringLiteral("/root"); }
    QString resources() const;
    QString settingsFile() const;
    // Everything it showed and opened so far, over all runs.
    QList<QJsonObject> alerts() const;
    QStringList openedURLs() const;
    QVariantMap settings() const;

private:
    QString m_dir;
    QString m_exe;
};

} // namespace TestSupport
