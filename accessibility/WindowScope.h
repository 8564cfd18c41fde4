#pragma once

#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <QString>
#include <QStringList>

// Which part of an application's accessibility tree is the chat: the frame of the chat's own
// window and, in a browser, only the document that window shows. A browser shows its web-app
// windows, its ordinary windows and their tabs from one process, and everything of that process
// hangs under one application element; reading it whole reads other pages too.
namespace tavimor::AXReader
{

// The application's window ("AXWindows") that is the desktop's window: the one whose title is
// the window's; when several share it, or none has it (a title may change between the two
// reads), the one whose area on screen overlaps the window's most, if it covers at least half
// of their union. None when no window qualifies.
platform::AXElementRef frameOf(platform::AXElement &application, const platform::RunningApp &window);

// The documents ("AXWebArea") a frame shows: the outermost ones that are on screen ("AXShowing"
// not false). A browser keeps the documents of background tabs in its tree, off screen.
// `found` tells whether the frame holds any document at all, shown or not.
platform::AXElementList shownDocuments(platform::AXElement &frame, bool *found = nullptr);

// Whether a document address is on one of the sites: its host is a site or a subdomain of one.
bool isOnSite(const QString &url, const QStringList &sites);

// An application element whose "AXWindows" are only the window's part of the tree: the documents
// its frame shows (only those on the window's documentSites, when it names some), or the frame
// itself when it holds no document; nothing when the frame is not found. Every other attribute
// is the application's. A RunningApp without a window gives the application element as it is.
platform::AXElementRef scopedTo(platform::AXElementRef application, const platform::RunningApp &window);

} // namespace tavimor::AXReader
