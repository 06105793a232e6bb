// The connection test window ("ConnectionTestWindow"): one row per service
// (backend, product website, Mac App Store, vendor feeds) with a success or
// failure picture, a text and a button. testConnection() runs the four checks of
// ConnectionTest in parallel on the background queue; each result comes back
// on the main thread and fills its row. A window closed before the results
// come drops them. Main thread.
#pragma once

#include "Shell/ConnectionTest.h"

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class Velkora;

class ConnectionTestHelper : public QWidget {
    Q_OBJECT
public:
    // The feeds are taken from the engine's list and configuration (none: no feeds).
    explicit ConnectionTestHelper(Velkora *engine, QWidget *parent = nullptr);
    ~ConnectionTestHelper() override;

    // Every row without picture, saying "please wait…".
    void reset();
    // Starts the four checks; each row changes when its answer is there.
    void testConnection();

    // The feeds tried by the last feed check, one line each.
    QString appCastConnectionStatus() const;

    // The pictures of the rows: "success" and "failure".
    static QImage statusImage(bool success);

    // The checks' time-outs and random numbers (tests shorten and fix them).
    ConnectionTest::TimeOuts timeOuts;
    ConnectionTest::RandomNumber random;

    // The rows: product website, backend, vendor feeds, Mac App Store.
    QLabel *VKIV = nullptr, *VKL = nullptr;
    QLabel *GHIV = nullptr, *GHL = nullptr;
    QLabel *APIV = nullptr, *APL = nullptr;
    QLabel *MASIV = nullptr, *MASL = nullptr;
    QPushButton *vkButton = nullptr, *ghButton = nullptr, *apButton = nullptr, *masButton = nullptr;

    // The property of a row's picture that names it ("success", "failure", or empty).
    static constexpr const char *kImageNameProperty = "imageName";

public slots:
    // The website's test page in the browser.
    void vkClicked();
    // The backend's check address in the browser.
    void ghClicked();
    // The App Store lookup in the browser.
    void masClicked();
    // The feeds tried, in an alert.
    void miClicked();

signals:
    // A row got its answer.
    void rowFinished(QLabel *label);

private:
    struct FeedStatus {
        mutable QMutex mutex;
        QString text;
    };
    void setRow(QLabel *image, QLabel *label, const ConnectionTest::Result &result);

    QPointer<Velkora> m_engine;
    std::shared_ptr<FeedStatus> m_feedStatus;
};
