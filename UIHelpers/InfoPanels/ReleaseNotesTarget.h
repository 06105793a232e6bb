// Where the release notes of one opening of the information sheet go: the
// sheet's release-notes view (ReleasenotesWebView.h), or a recorder in tests.
//
// A target stops taking pages once its view shows another opening's notes, so a
// slow answer for an earlier opening never replaces the notes shown now. Every
// page gets the content policy with the target's own script nonce; only the
// combined page of several releases (made by the program) carries scripts with
// that nonce.
#pragma once

#include <QString>

class ReleaseNotesTarget {
public:
    ReleaseNotesTarget();
    virtual ~ReleaseNotesTarget();
    ReleaseNotesTarget(const ReleaseNotesTarget &) = delete;
    ReleaseNotesTarget &operator=(const ReleaseNotesTarget &) = delete;

    // A whole page, loaded with the content policy put in; a page too long for the
    // view is replaced by a short notice.
    void loadPage(const QString &page);
    void enableReadability(bool on);
    void setRemoteHTMLURL(const QString &link);
    void showInformationOverlay(const QString &explanation);

    // Whether the view still shows this opening's notes.
    virtual bool isCurrent() const { return true; }

    // The nonce of the scripts this opening's pages may run.
    const QString scriptNonce;
    // The combined notes of several releases, made for this opening (scripts with
    // the nonce, notes sanitised); null when there are none.
    QString combinedNotes;

    // The most bytes a page may have once percent-encoded for the view.
    static constexpr qsizetype kMaximumEncodedPageBytes = 2 * 1024 * 1024 - 1024;

protected:
    virtual void loadHTMLString(const QString &html) = 0;
    virtual void doEnableReadability(bool on) = 0;
    virtual void doSetRemoteHTMLURL(const QString &link) = 0;
    virtual void doShowInformationOverlay(const QString &explanation) = 0;
};
