// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/coretestmain.h"

#include "core/valueforms.h"
#include "core/wildcard.h"

#include <climits>

using namespace vurn;

class TestValueForms : public QObject
{
    Q_OBJECT
private slots:
    void toggleEncoding()
    {
        QCOMPARE(encodeToggle(true), QStringLiteral(" 1"));
        QCOMPARE(encodeToggle(false), QStringLiteral(" 0"));
    }
    void toggleDecoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("on");
        QTest::newRow("stored on") << " 1" << true;
        QTest::newRow("no blank") << "1" << true;
        QTest::newRow("minus one") << "-1" << true;
        QTest::newRow("two") << "2" << true;
        QTest::newRow("many blanks") << "   7" << true;
        QTest::newRow("trailing text") << "1abc" << true;
        QTest::newRow("fraction") << "0.5" << true;
        QTest::newRow("stored off") << " 0" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("letters") << "abc" << false;
        QTest::newRow("zeros") << "000" << false;
        QTest::newRow("minus zero") << "-0" << false;
        QTest::newRow("letter first") << "x1" << false;
    }
    void toggleDecoding()
    {
        QFETCH(QString, text);
        QFETCH(bool, on);
        QCOMPARE(decodeToggle(text), on);
    }
    void counts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("stored") << " 5" << 5;
        QTest::newRow("stored off") << " 0" << 0;
        QTest::newRow("no blank") << "12" << 12;
        QTest::newRow("trailing text") << " 3 tries" << 3;
        QTest::newRow("negative") << "-2" << 0;
        QTest::newRow("too large") << "99999999999" << INT_MAX;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("letters") << "five" << -1;
        QTest::newRow("sign alone") << "-" << -1;
    }
    void counts()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        // -1 stands for what the caller gives for text that is no number.
        QCOMPARE(decodeCount(text, -1), count);
        if (count >= 0 && count < INT_MAX)
            QCOMPARE(decodeCount(encodeCount(count), -1), count);
    }
    void countEncoding()
    {
        QCOMPARE(encodeCount(5), QStringLiteral(" 5"));
        QCOMPARE(encodeCount(0), QStringLiteral(" 0"));
    }
    void patternLists()
    {
        QCOMPARE(splitPatternList(QStringLiteral("*.gif;*.jpg;")), QStringList({"*.gif", "*.jpg"}));
        QCOMPARE(splitPatternList(QStringLiteral("*.gif;;*.jpg;")), QStringList({"*.gif", "", "*.jpg"}));
        QCOMPARE(splitPatternList(QStringLiteral("*.gif;tail")), QStringList({"*.gif"}));
        QCOMPARE(splitPatternList(QString()), QStringList());
        QCOMPARE(joinPatternList({"*.gif", "", "*.jpg"}), QStringLiteral("*.gif;;*.jpg;"));
        QCOMPARE(joinPatternList({}), QString());
    }
    void wildcards_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("match");
        QTest::newRow("all") << "*.*" << "README" << true;
        QTest::newRow("all dotted") << "*.*" << "a.b.c" << true;
        QTest::newRow("case") << "*.GIF" << "logo.gif" << true;
        QTest::newRow("case 2") << "*.gif" << "LOGO.GIF" << true;
        QTest::newRow("other ext") << "*.gif" << "logo.jpg" << false;
        QTest::newRow("suffix only") << "*.htm" << "page.html" << false;
        QTest::newRow("question") << "?.txt" << "a.txt" << true;
        QTest::newRow("question too few") << "?.txt" << ".txt" << false;
        QTest::newRow("list") << "*.gif;*.jpg;" << "a.jpg" << true;
        QTest::newRow("list miss") << "*.gif;*.jpg;" << "a.png" << false;
        QTest::newRow("empty list") << "" << "a.png" << false;
        QTest::newRow("stars") << "a*b*c*d" << "aXbYcZd" << true;
        QTest::newRow("stars miss") << "a*b*c*d" << "aXbYcZ" << false;
        QTest::newRow("accents") << "*.ÉTÉ" << "x.été" << true;
    }
    void wildcards()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, match);
        QCOMPARE(WildcardList(pattern).matches(name), match);
    }
    void joiningPaths()
    {
        QCOMPARE(joinPath(QStringLiteral("/"), QStringLiteral("a")), QStringLiteral("/a"));
        QCOMPARE(joinPath(QStringLiteral("/x/y"), QStringLiteral("a")), QStringLiteral("/x/y/a"));
        QCOMPARE(normalFolder(QStringLiteral("/x/y/")), QStringLiteral("/x/y"));
        QCOMPARE(normalFolder(QStringLiteral("/")), QStringLiteral("/"));
    }
};

VURN_CORE_TEST_MAIN(TestValueForms)
#include "tst_valueforms.moc"
