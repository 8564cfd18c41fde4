// The reading logic on a tree recorded from Chromium showing tests/pages/chat.html
// (tavimor-inspect --record), against the lines written by hand for that page.

#include "accessibility/AXReader.h"
#include "platform/fake/RecordedTree.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace tavimor
{
namespace
{

QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(path);
    return f.readAll();
}

TEST(RecordedChromiumPage, GivesTheLinesWrittenForThePage)
{
    fake::RecordedAccessibility ax;
    ax.applications[1] = fake::fromJson(
        QJsonDocument::fromJson(readFile(TAVIMOR_SOURCE_DIR "/accessibility/tests/data/chat-chromium.json"))
            .object());
    QStringList expected;
    for (const QString &line : QString::fromUtf8(readFile(TAVIMOR_SOURCE_DIR "/tests/pages/chat.expected"))
                                   .split('\n', Qt::SkipEmptyParts))
        expected << QString(line).replace(QChar(0x23CE), '\n');
    ASSERT_EQ(expected.size(), 11);
    EXPECT_EQ(AXReader::readLines(ax, 1), expected);

    const QStringList dump = AXReader::dump(ax, 1).split('\n');
    EXPECT_EQ(dump.value(0), "Finestre trovate: 1");
    EXPECT_EQ(dump.value(1), "AXWindow [AXStandardWindow] titolo=\"Chat di prova\"");
}

} // namespace
} // namespace tavimor
