// A stand-in file manager ("org.freedesktop.FileManager1") on the session bus.
// It records the items each ShowItems call asked it to show selected (and the
// folders of ShowFolders), as file URIs. It runs on a thread of its own, so
// blocking calls to it work from anywhere.
#pragma once

#include <QList>
#include <QStringList>

#include <memory>

namespace TestSupport {

class FakeFileManager {
public:
    // Connects to the session bus and takes the service name.
    FakeFileManager();
    ~FakeFileManager();
    bool isRunning() const;

    // The URIs of each ShowItems call, in order.
    QList<QStringList> shownItems() const;
    // The URIs of each ShowFolders call, in order.
    QList<QStringList> shownFolders() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace TestSupport
