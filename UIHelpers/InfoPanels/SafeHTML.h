// HTML from outside (vendors' release notes, Markdown turned into HTML, texts of
// the App Store and of plain-text files) made safe for the pages the release-notes
// view shows: texts escaped where a page inserts them, vendor markup reduced to a
// list of harmless elements and attributes, and a content policy in every page
// that forbids script except the page's own (by a per-page nonce).
#pragma once

#include <QString>

namespace SafeHTML {

// The text as HTML text or attribute value: & < > " ' become entities ("<" and ">"
// as numeric ones, which no later "&lt;" replacement turns back).
QString escaped(const QString &text);

// Vendor markup rebuilt from what it contains: text kept (entities kept, stray
// "<", ">" and "&" escaped), allowed elements kept with their allowed attributes
// (links and images only to web addresses; images also as data: pictures),
// every other tag dropped, and script, style, frames, objects, forms' fields and
// the like dropped with their contents. Every element it opens is closed before
// the end, so the result can never reach past its place in a page. The result
// holds neither "&lt;" nor "&gt;".
QString sanitized(const QString &html);

// The content policy for a page, as a meta element: no script at all, or only
// scripts carrying the nonce; inline styles; pictures and fonts from the web; no
// frames but empty ones, no plug-ins, forms or base address.
QString contentPolicyElement(const QString &scriptNonce = QString());
// A page with the policy put in right after its opening "<html>" (in front of
// an "<html>" of its own in front of everything else when there is none).
QString withContentPolicy(const QString &page, const QString &scriptNonce = QString());
// A fresh random nonce (base64 text).
QString makeNonce();

} // namespace SafeHTML
