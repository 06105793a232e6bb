// A connection to a service (Platform/XPCConnection.h) that the service closes:
// what becomes of the request that waits, against a service of the test's own on
// a socket in a folder of the test.
#include "Platform/XPCConnection.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using Platform::XPCEvent;

namespace {

// A listening socket of the test's, its connections greeted as the service greets them.
class Service {
public:
    Service()
    {
        path = folder.path() + QStringLiteral("/service.sock");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path) - 1);
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (listener >= 0 && (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(listener, 4) != 0)) {
            ::close(listener);
            listener = -1;
        }
    }
    ~Service()
    {
        if (listener >= 0) ::close(listener);
    }

    // The next connection, greeted; -1 when none comes within 30 seconds.
    int acceptGreeted() const
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1) return -1;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) Platform::writeXPCMessage(fd, {{QStringLiteral("type"), QStringLiteral("hello")}});
        return fd;
    }
    // Reads the request and answers it with the number.
    static void answer(int fd, qint64 number)
    {
        if (Platform::readXPCMessage(fd))
            Platform::writeXPCMessage(fd, {{QStringLiteral("type"), QStringLiteral("reply")}, {QStringLiteral("answer"), number}});
    }

    QTemporaryDir folder;
    QString path;
    int listener = -1;
};

// What reached the handlers, each as "answer <n>" or the error's type.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    QStringList replies;
    QStringList events;

    static QString text(const XPCEvent &event)
    {
        return event.isError() ? event.typeName() : QStringLiteral("answer %1").arg(event.dictionary.value(QStringLiteral("answer")).toLongLong());
    }
    void add(QStringList Heard::*list, const XPCEvent &event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        (this->*list) << text(event);
        changed.notify_all();
    }
    // Waits until the list holds the count (30 seconds at most); whether it does.
    bool waitFor(QStringList Heard::*list, qsizetype count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return (this->*list).size() >= count; });
    }
};

const QString kInterrupted = QStringLiteral("XPC_TYPE_ERROR:XPC_ERROR_CONNECTION_INTERRUPTED");
const QString kInvalid = QStringLiteral("XPC_TYPE_ERROR:XPC_ERROR_CONNECTION_INVALID");

} // namespace

// Where the service closed a connection that had no request under way, or closed
// it without reading the request that waits, the request goes on a new
// connection and is answered, with no error. A connection closed after the
// service took the request fails it as interrupted, and one closed before the
// greeting as invalid (a refusal), as before.
TEST(XPCConnection, ARequestTheServiceNeverTookGoesOnANewConnection)
{
    struct Case {
        const char *name;
        std::function<void(const Service &)> serve;
        int requests;   // sent one after another, each after the reply before it
        QStringList replies;
        QStringList events;
    };
    const std::vector<Case> cases = {
        {"closed while no request was under way",
         [](const Service &service) {
             const int first = service.acceptGreeted();
             Service::answer(first, 1);
             ::close(first);
             const int second = service.acceptGreeted();
             Service::answer(second, 2);
             Platform::readXPCMessage(second);   // until the client goes away
             ::close(second);
         },
         2, {QStringLiteral("answer 1"), QStringLiteral("answer 2")}, {}},
        {"closed with the request unread",
         [](const Service &service) {
             const int first = service.acceptGreeted();
             pollfd waiting{first, POLLIN, 0};
             ::poll(&waiting, 1, 30000);
             ::close(first);
             const int second = service.acceptGreeted();
             Service::answer(second, 1);
             Platform::readXPCMessage(second);
             ::close(second);
         },
         1, {QStringLiteral("answer 1")}, {}},
        {"closed after the service read the request",
         [](const Service &service) {
             const int first = service.acceptGreeted();
             Platform::readXPCMessage(first);
             ::close(first);
         },
         1, {kInterrupted}, {kInterrupted}},
        {"closed before the greeting",
         [](const Service &service) {
             pollfd waiting{service.listener, POLLIN, 0};
             if (::poll(&waiting, 1, 30000) == 1) ::close(::accept(service.listener, nullptr, nullptr));
         },
         1, {kInvalid}, {kInvalid}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Service service;
        ASSERT_GE(service.listener, 0);
        std::thread serving([&] { c.serve(service); });
        Heard heard;
        const auto connection = Platform::XPCConnection::createMachService(QStringLiteral("test"), service.path, false);
        connection->setEventHandler([&heard](const XPCEvent &event) { heard.add(&Heard::events, event); });
        connection->activate();
        for (int i = 0; i < c.requests; ++i) {
            connection->sendMessageWithReply({{QStringLiteral("type"), QStringLiteral("ask")}},
                                             [&heard](const XPCEvent &event) { heard.add(&Heard::replies, event); });
            EXPECT_TRUE(heard.waitFor(&Heard::replies, i + 1));
        }
        EXPECT_TRUE(heard.waitFor(&Heard::events, c.events.size()));
        connection->cancel();
        serving.join();
        std::lock_guard<std::mutex> lock(heard.mutex);
        EXPECT_EQ(heard.replies.join(QStringLiteral(", ")).toStdString(), c.replies.join(QStringLiteral(", ")).toStdString());
        EXPECT_EQ(heard.events.join(QStringLiteral(", ")).toStdString(), c.events.join(QStringLiteral(", ")).toStdString());
    }
}
