/*
 * Makes the release-notes and Discover views through a separately loaded module, and puts a
 * labelled placeholder in their place when that module cannot be had. Both make functions go
 * through module(), which runs the installed loader at most once and keeps the outcome in a shared
 * state that moduleLoaded and moduleError read. A view made before a working loader is set stays a
 * placeholder, even if a later loader succeeds. loadBundledModule can serve as the loader: it asks
 * whether the web engine would refuse to start, prepares the shared graphics context and then
 * opens the library.
 */
#include "UIHelpers/InfoPanels/WebViews.h"

#include "Marlolib/Marlolib/Log.h"
#include "Marlolib/Marlolib/Marlolib.h"
#include "Platform/Bundle.h"
#include "Platform/HookSlot.h"
#include "Platform/LoadableModule.h"
#include "UIHelpers/InfoPanels/ReleaseNotesTarget.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QProcessEnvironment>
#include <QVBoxLayout>
#include <QtGui/private/qopenglcontext_p.h>

#include <unistd.h>

using namespace marlo;

ReleaseNotesView::~ReleaseNotesView() = default;
DiscoverView::~DiscoverView() = default;

const QString WebViews::kModuleFileName = QStringLiteral("libVelkoraWebViews.so");
// Two steps are needed: the outer macro expands its argument before the inner one quotes it. With
// the inner one alone, kModuleSymbol would be "VELKORA_WEB_VIEWS_MODULE_ENTRY" instead of
// "velkoraWebViewsModule".
#define VELKORA_STRINGIFY_(name) #name
#define VELKORA_STRINGIFY(name) VELKORA_STRINGIFY_(name)
const char *const WebViews::kModuleSymbol = VELKORA_STRINGIFY(VELKORA_WEB_VIEWS_MODULE_ENTRY);

namespace {

Platform::HookSlot<WebViews::ModuleLoader> &moduleLoader()
{
    // Built on first use, so a loader can be set even while other static objects are still being
    // constructed.
    static Platform::HookSlot<WebViews::ModuleLoader> slot;
    return slot;
}

// With tried false nothing has been asked yet; with tried true and a null module the attempt
// failed and error holds the reason.
struct ModuleState {
    bool tried = false;
    const WebViewsModule *module = nullptr;
    QString error;
};

ModuleState &moduleState()
{
    static ModuleState state;
    return state;
}

const WebViewsModule *module()
{
    ModuleState &state = moduleState();
    if (!state.tried) {
        // Set before the loader runs, so a failure is remembered and later views get their
        // placeholder without another attempt.
        state.tried = true;
        if (const WebViews::ModuleLoader load = moduleLoader().get()) state.module = load(&state.error);
        else state.error = QStringLiteral("this program has no web views");
        if (!state.module) xq_log_level(3, "Error: web pages cannot be shown: %@", state.error);
    }
    return state.module;
}

// In place of a web view when there is none: says why, shows nothing else.
class UnavailableWebView : public QWidget, public ReleaseNotesView, public DiscoverView {
public:
    explicit UnavailableWebView(QWidget *parent) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        // The reason is read once, here, so module() must have run before; both make functions see
        // to that.
        auto *label = new QLabel(localized(QStringLiteral("Web pages cannot be shown: %1")).arg(WebViews::moduleError()), this);
        label->setObjectName(QStringLiteral("webViewUnavailableLabel"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    QWidget *widget() override { return this; }
    void enableReadability(bool) override {}
    bool loadReleaseNotesHTML(const QString &) override { return false; }
    bool loadReleaseNotesURL(const QUrl &) override { return false; }
    void loadHTMLString(const QString &) override {}
    std::shared_ptr<ReleaseNotesTarget> makeReleaseNotesTarget(std::function<void(const QString &)>) override
    {
        // Callers get a real target whose pages go nowhere, so they need no null check. The
        // overlay callback is dropped.
        return std::make_shared<NoTarget>();
    }
    void setVelkoraWebsite(const QString &) override {}
    void loadURL(const QUrl &) override {}
    void setAlphaValue(double) override {}

private:
    class NoTarget : public ReleaseNotesTarget {
    protected:
        void loadHTMLString(const QString &) override {}
        void doEnableReadability(bool) override {}
        void doSetRemoteHTMLURL(const QString &) override {}
        void doShowInformationOverlay(const QString &) override {}
    };
};

} // namespace

void WebViews::setModuleLoader(ModuleLoader loader)
{
    moduleLoader().set(std::move(loader));
    // A module once loaded stays; a failed or missing one is tried again with the new loader.
    if (!moduleState().module) moduleState() = ModuleState();
}

bool WebViews::hasModuleLoader() { return moduleLoader().isSet(); }

// Works on its parameters alone. For user 0 with the flags "--disable-gpu --no-sandbox", the split
// gives two words, the second matches and the answer is empty, meaning no refusal.
QString WebViews::webEngineRefusal(unsigned effectiveUser, const QProcessEnvironment &environment, const QStringList &arguments)
{
    if (effectiveUser != 0) return {};
    const QString noSandbox = QStringLiteral("--no-sandbox");
    // The presence of the variable is enough; its value is not looked at.
    if (environment.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"))) return {};
    if (environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(noSandbox))
        return {};
    // The first argument is the program's own name, so it is left out of the search.
    if (arguments.mid(1).contains(noSandbox)) return {};
    return QStringLiteral("the web engine does not run as the root user with its sandbox on");
}

const WebViewsModule *WebViews::loadBundledModule(QString *error)
{
    // The web engine ends the whole program when it refuses to start.
    const QString refusal = webEngineRefusal(unsigned(::geteuid()), QProcessEnvironment::systemEnvironment(),
                                             QCoreApplication::arguments());
    if (!refusal.isEmpty()) {
        if (error) *error = refusal;
        return nullptr;
    }
    const QString folder = Platform::Bundle::main()->builtInPlugInsPath();
    if (folder.isEmpty()) {
        if (error) *error = QStringLiteral("the program is not inside its application bundle");
        return nullptr;
    }
    // Must come before the library is opened, because the web engine looks for the shared context.
    // Its outcome is not checked: without a context the module is loaded all the same.
    shareGraphicsContexts();
    using Entry = const WebViewsModule *(*)();
    const auto entry = reinterpret_cast<Entry>(
        Platform::loadableModuleSymbol(folder + QLatin1Char('/') + kModuleFileName, kModuleSymbol, error));
    return entry ? entry() : nullptr;
}

void WebViews::shareGraphicsContexts()
{
    // Without a GUI application there is nothing to share with, and an existing context, whoever
    // made it, is kept.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || QOpenGLContext::globalShareContext()) return;
    // What the web engine and Qt's own views check for. Qt warns that it belongs
    // before the application object; here it comes later on purpose, so that
    // one warning is left out.
    static QtMessageHandler previous = nullptr;
    // A message handler is a plain function pointer, so the lambda cannot capture; that is why the
    // earlier handler sits in a static variable. Other messages are passed on to it.
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (!message.contains(QLatin1String("AA_ShareOpenGLContexts"))) previous(type, context, message);
    });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
    auto *context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        xq_log_level(4, "Warning: no shared graphics context; web pages are drawn without the graphics card");
        delete context;
        return;
    }
    qt_gl_set_global_share_context(context);
    // Gone with the application, while its platform still is.
    qAddPostRoutine([] {
        // The global pointer is cleared before the delete, so nothing can pick up a context that
        // is being destroyed.
        QOpenGLContext *shared = QOpenGLContext::globalShareContext();
        qt_gl_set_global_share_context(nullptr);
        delete shared;
    });
}

ReleaseNotesView *WebViews::makeReleaseNotesView(QWidget *parent)
{
    // The factory pointer is tested as well as the module, so a module that offers just one kind
    // of view still gets a placeholder for the other.
    if (const WebViewsModule *loaded = module(); loaded && loaded->makeReleaseNotesView) return loaded->makeReleaseNotesView(parent);
    return new UnavailableWebView(parent);
}

DiscoverView *WebViews::makeDiscoverView(QWidget *parent)
{
    if (const WebViewsModule *loaded = module(); loaded && loaded->makeDiscoverView) return loaded->makeDiscoverView(parent);
    return new UnavailableWebView(parent);
}

// Reads the state without starting a load, so it answers false until a first view has been asked
// for.
bool WebViews::moduleLoaded() { return moduleState().module != nullptr; }

QString WebViews::moduleError() { return moduleState().error; }

ReleaseNotesView *WebViews::releaseNotesViewIn(QWidget *widget)
{
    if (!widget) return nullptr;
    if (auto *view = dynamic_cast<ReleaseNotesView *>(widget)) return view;
    // The view interface is not a QObject type, so findChildren cannot search for it; widgets at
    // any depth are listed and cast one by one. A placeholder counts as a match too.
    for (QWidget *child : widget->findChildren<QWidget *>())
        if (auto *view = dynamic_cast<ReleaseNotesView *>(child)) return view;
    return nullptr;
}
