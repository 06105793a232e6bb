// The web views as the windows use them: the release-notes view (information
// sheet, popover) and the Discover view. Their code and the web engine it needs
// live in a module of their own that is loaded the first time a window asks for
// a web view, so that a program that never shows a web page never loads the
// web engine.
//
//   ReleaseNotesView *view = WebViews::makeReleaseNotesView(parent);
//   layout->addWidget(view->widget());
//   view->loadReleaseNotesURL(url);
//
// Without a module (none set, or it cannot be loaded) a view says so in its
// place and ignores what it is asked to show. Main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QProcessEnvironment;
class ReleaseNotesTarget;

// The release-notes view: pages made by the program, and release notes from
// outside made safe before they are shown.
class ReleaseNotesView {
public:
    virtual ~ReleaseNotesView();
    virtual QWidget *widget() = 0;
    // The next pages are reduced to their text (true) or shown as they are.
    virtual void enableReadability(bool flag) = 0;
    // Release notes from outside: HTML, or an address; whether the notes
    // themselves are shown.
    virtual bool loadReleaseNotesHTML(const QString &html) = 0;
    virtual bool loadReleaseNotesURL(const QUrl &url) = 0;
    // A page the program made.
    virtual void loadHTMLString(const QString &html) = 0;
    // The target of one opening of the information sheet: its pages go to this
    // view while the view still shows that opening's notes.
    virtual std::shared_ptr<ReleaseNotesTarget> makeReleaseNotesTarget(std::function<void(const QString &)> showOverlay) = 0;
};

// The Discover view: the product website's pages of applications.
class DiscoverView {
public:
    virtual ~DiscoverView();
    virtual QWidget *widget() = 0;
    // The website's address as the window knows it.
    virtual void setVelkoraWebsite(const QString &address) = 0;
    virtual void loadURL(const QUrl &url) = 0;
    virtual void loadHTMLString(const QString &html) = 0;
    // 0 fully transparent to 1 opaque.
    virtual void setAlphaValue(double alpha) = 0;
};

// The name of the function the module hands itself over with.
#define VELKORA_WEB_VIEWS_MODULE_ENTRY velkoraWebViewsModule

// What the module hands over.
struct WebViewsModule {
    ReleaseNotesView *(*makeReleaseNotesView)(QWidget *parent) = nullptr;
    DiscoverView *(*makeDiscoverView)(QWidget *parent) = nullptr;
};

class WebViews {
public:
    // How the module is found: called once, on the first web view; null with
    // *error set when there is none.
    using ModuleLoader = std::function<const WebViewsModule *(QString *error)>;
    static void setModuleLoader(ModuleLoader loader);
    static bool hasModuleLoader();
    // The module of the application bundle's "PlugIns" folder, loaded into the
    // program; not loaded where the web engine would refuse to start.
    static const WebViewsModule *loadBundledModule(QString *error);
    // Why the web engine would end the program instead of starting, or empty:
    // it does not run as the root user with its sandbox on (the sandbox is off
    // with QTWEBENGINE_DISABLE_SANDBOX, or "--no-sandbox" in
    // QTWEBENGINE_CHROMIUM_FLAGS or the program's arguments).
    static QString webEngineRefusal(unsigned effectiveUser, const QProcessEnvironment &environment,
                                    const QStringList &arguments);
    // The module's file name.
    static const QString kModuleFileName; // "libVelkoraWebViews.so"
    // The name of the module's entry function.
    static const char *const kModuleSymbol; // "velkoraWebViewsModule"

    // The application's shared graphics context, which the web engine draws
    // with: made before the module loads rather than at the program's start, so
    // that a program that never shows a web page never loads a graphics driver.
    // Main thread; the first call makes it, later ones do nothing.
    static void shareGraphicsContexts();

    // Views made by the module (loaded on the first call), or stand-ins that
    // say why web pages cannot be shown.
    static ReleaseNotesView *makeReleaseNotesView(QWidget *parent = nullptr);
    static DiscoverView *makeDiscoverView(QWidget *parent = nullptr);
    // Whether the module was loaded; why not, when it could not be.
    static bool moduleLoaded();
    static QString moduleError();

    // The release-notes view inside a widget (itself or one of its children).
    static ReleaseNotesView *releaseNotesViewIn(QWidget *widget);
};

// A web view watched like a QPointer: null once its widget is gone.
template <class View>
class WebViewPointer {
public:
    WebViewPointer() = default;
    WebViewPointer(View *view) : m_view(view), m_widget(view ? view->widget() : nullptr) {}
    View *get() const { return m_widget ? m_view : nullptr; }
    View *operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    QWidget *widget() const { return m_widget.data(); }

private:
    View *m_view = nullptr;
    QPointer<QWidget> m_widget;
};
