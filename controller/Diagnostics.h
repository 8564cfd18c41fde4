#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The diagnostics report: what the program reads from the chat window, next to the raw tree.
namespace tavimor::diagnostics
{

// The report's text, to the byte: UTF-8 without a byte-order mark when written.
QString report(const QString &displayName, const QDateTime &when, const QStringList &lines,
               const QString &dump);

// Where the report for a chat application goes inside the given Desktop folder.
QString filePath(const QString &desktopDir, const QString &displayName);

} // namespace tavimor::diagnostics
