// Requests to the product server: the configuration-file download and the
// error-event queue.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class CGIInfoHelper {
public:
    // Performs one form POST and answers the body; *status gets the HTTP status
    // (0 when the transfer failed). Replaceable so that a test can take over.
    using Fetcher = std::function<QByteArray(const QUrl &url, const QByteArray &postBody, int timeoutSeconds, int *status)>;
    static void setFetcher(Fetcher fetcher);   // an empty fetcher restores the built-in one
    // The built-in fetcher: the program's transfer layer (Platform/HttpTransfer.h:
    // http and https only, TLS verification on, its extra certificate authority);
    // an answer larger than 128 MB gives nothing.
    static QByteArray defaultFormPost(const QUrl &url, const QByteArray &postBody, int timeoutSeconds, int *status);

    // The backend's base address: the setting "HiddenOptionBackendURL", else the product server.
    static QUrl backendURL();

    // Posts "configfile.cgi" (b: build number, u: machine identifier; 20 s) and answers
    // the response body whatever its status, or a null array when no answer came.
    // Blocks; call it from a background queue.
    static QByteArray downloadConfigFile();

    // Queues one error event in the setting "ErrorEvents" when error reports are
    // allowed ("AllowErrorreports"); an event whose details equal an earlier one's
    // is queued once. Any thread; never fails towards the caller.
    static void collectErrorEvent(int code, const QVariantMap &info);

    // The machine identifier sent with requests: SHA-1 of the network hardware
    // address, else of the machine id, computed once.
    static QString uniqueIdentifierForDB();

    // The form body of fields joined with "&", percent-encoded as a URL query with
    // "+" written as "%2B".
    static QByteArray encodedFormBody(const QList<std::pair<QString, QString>> &fields);
};
