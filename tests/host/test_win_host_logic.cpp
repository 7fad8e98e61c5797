/*
 * Tests the pure helpers of the Windows host with plain values, so they run without any window or
 * registry. The helpers cover DPI scaling of the first window rectangle, the dark-mode attribute
 * chosen from the app theme value, conversion of ARGB colours to Windows COLORREF, which window
 * messages reapply the theme, UTF-16 to UTF-8 conversion, command-line argument extraction and
 * exit codes. Each table-driven slot pairs a _data table of inputs and expected outputs with one
 * call to the helper.
 */
#include "win_host_logic.h"

#include "ui/tavlo_theme.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

// Registering the metatype lets std::optional<quint32> be used as a QTest data column.
Q_DECLARE_METATYPE(std::optional<quint32>)

namespace {

// Builds a string from raw code units, so lone or swapped surrogates can be written that a valid
// literal could not hold.
std::u16string units(std::initializer_list<char16_t> list)
{
    return std::u16string(list);
}

std::u16string fromQString(const QString &text)
{
    return text.toStdU16String();
}

} // namespace

class TestWinHostLogic : public QObject
{
    Q_OBJECT

private slots:
    // Every value scales by dpi/96 with truncation; for example, 100 dpi gives 1700*100/96 =
    // 1770.8, so 1770, and 1000*100/96 = 1041.6, so 1041. A DPI of 0 gives the 96-dpi values.
    void initialRectangleScalesWithTheMonitor_data()
    {
        QTest::addColumn<unsigned>("dpi");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");

        QTest::newRow("100 %") << 96u << 40 << 40 << 1700 << 1000;
        QTest::newRow("125 %") << 120u << 50 << 50 << 2125 << 1250;
        QTest::newRow("150 %") << 144u << 60 << 60 << 2550 << 1500;
        QTest::newRow("175 %") << 168u << 70 << 70 << 2975 << 1750;
        QTest::newRow("200 %") << 192u << 80 << 80 << 3400 << 2000;
        QTest::newRow("odd DPI truncates") << 100u << 41 << 41 << 1770 << 1041;
        QTest::newRow("unanswered query") << 0u << 40 << 40 << 1700 << 1000;
    }

    void initialRectangleScalesWithTheMonitor()
    {
        QFETCH(unsigned, dpi);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, width);
        QFETCH(int, height);
        const WinHostLogic::Rect rect = WinHostLogic::scaledInitialRect(dpi);
        QCOMPARE(rect.x, x);
        QCOMPARE(rect.y, y);
        QCOMPARE(rect.width, width);
        QCOMPARE(rect.height, height);
    }

    void darkModeFollowsTheAppTheme_data()
    {
        QTest::addColumn<std::optional<quint32>>("appsUseLightTheme");
        QTest::addColumn<std::optional<quint32>>("attribute");

        // A theme value of 0 asks for dark mode (attribute 1), any other value asks for light (0),
        // and a missing value yields no attribute at all.
        QTest::newRow("dark apps") << std::optional<quint32>(0) << std::optional<quint32>(1);
        QTest::newRow("light apps") << std::optional<quint32>(1) << std::optional<quint32>(0);
        QTest::newRow("any other value is light") << std::optional<quint32>(7) << std::optional<quint32>(0);
        QTest::newRow("unreadable: leave the frame alone") << std::optional<quint32>() << std::optional<quint32>();
    }

    void darkModeFollowsTheAppTheme()
    {
        QFETCH(std::optional<quint32>, appsUseLightTheme);
        QFETCH(std::optional<quint32>, attribute);
        QCOMPARE(WinHostLogic::darkModeAttribute(appsUseLightTheme), attribute);
    }

    void frameColours_data()
    {
        QTest::addColumn<quint32>("argb");
        QTest::addColumn<quint32>("colorRef");

        // COLORREF is laid out as 0x00BBGGRR, so ARGB 0xFF0B1B3A (red 0B, green 1B, blue 3A)
        // becomes 0x003A1B0B, and the alpha byte is dropped.
        QTest::newRow("seed navy") << quint32(0xFF0B1B3A) << quint32(0x003A1B0B);
        QTest::newRow("white") << quint32(0xFFFFFFFF) << quint32(0x00FFFFFF);
        QTest::newRow("alpha is dropped") << quint32(0x80112233) << quint32(0x00332211);
        QTest::newRow("pure red") << quint32(0xFFFF0000) << quint32(0x000000FF);
    }

    void frameColours()
    {
        QFETCH(quint32, argb);
        QFETCH(quint32, colorRef);
        QCOMPARE(WinHostLogic::colorRefFromArgb(argb), colorRef);
    }

    void frameUsesTheApplicationsSeedColour()
    {
        // The frame uses the app's seed colour converted the same way, with white caption text.
        QCOMPARE(WinHostLogic::kSeedColorArgb, quint32(TavloTheme::kSeedColor));
        QCOMPARE(WinHostLogic::kFrameColorRef, quint32(0x003A1B0B));
        QCOMPARE(WinHostLogic::kCaptionTextColorRef, quint32(0x00FFFFFF));
    }

    void themeMessages_data()
    {
        QTest::addColumn<unsigned>("message");
        QTest::addColumn<bool>("reapplies");

        // Only colorization and setting changes reapply the theme; paint, DPI and font messages do
        // not.
        QTest::newRow("WM_DWMCOLORIZATIONCOLORCHANGED") << 0x0320u << true;
        QTest::newRow("WM_SETTINGCHANGE") << 0x001Au << true;
        QTest::newRow("WM_PAINT") << 0x000Fu << false;
        QTest::newRow("WM_DPICHANGED") << 0x02E0u << false;
        QTest::newRow("WM_FONTCHANGE") << 0x001Du << false;
    }

    void themeMessages()
    {
        QFETCH(unsigned, message);
        QFETCH(bool, reapplies);
        QCOMPARE(WinHostLogic::reappliesTheme(message), reapplies);
    }

    void utf16ToUtf8_data()
    {
        QTest::addColumn<QList<quint16>>("input");
        QTest::addColumn<QByteArray>("utf8");

        // The QTest column holds a QList<quint16>, so each UTF-16 string is copied unit by unit.
        const auto list = [](const std::u16string &text) {
            QList<quint16> out;
            for (char16_t unit : text)
                out.append(unit);
            return out;
        };
        QTest::newRow("empty") << QList<quint16>() << QByteArray();
        QTest::newRow("ASCII") << list(u"--config") << QByteArray("--config");
        QTest::newRow("Korean path") << list(fromQString(QStringLiteral("C:\\사용자\\영상.mp4")))
                                     << QStringLiteral("C:\\사용자\\영상.mp4").toUtf8();
        QTest::newRow("two-byte and three-byte") << list(u"\u00E9\u20AC") << QByteArray("\xC3\xA9\xE2\x82\xAC");
        // D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which takes four UTF-8
        // bytes; DBFF DFFF gives U+10FFFF, the last code point.
        QTest::newRow("surrogate pair") << list(units({0xD83D, 0xDE00})) << QByteArray("\xF0\x9F\x98\x80");
        QTest::newRow("highest code point") << list(units({0xDBFF, 0xDFFF})) << QByteArray("\xF4\x8F\xBF\xBF");
        // Any malformed surrogate, wherever it appears, makes the whole result empty rather than a
        // partial string.
        QTest::newRow("lone high surrogate") << list(units({u'a', 0xD83D, u'b'})) << QByteArray();
        QTest::newRow("high surrogate at the end") << list(units({u'a', 0xD83D})) << QByteArray();
        QTest::newRow("lone low surrogate") << list(units({0xDE00, u'a'})) << QByteArray();
        QTest::newRow("swapped pair") << list(units({0xDE00, 0xD83D})) << QByteArray();
    }

    void utf16ToUtf8()
    {
        QFETCH(QList<quint16>, input);
        QFETCH(QByteArray, utf8);
        std::u16string text;
        // Rebuilds the UTF-16 string from the list before converting it.
        for (quint16 unit : input)
            text.push_back(char16_t(unit));
        QCOMPARE(QByteArray::fromStdString(WinHostLogic::utf8FromUtf16(text)), utf8);
    }

    void entryArgumentsDropTheProgramAndKeepTheOrder()
    {
        // The first element, the program path, is dropped and the order is kept; the element with
        // a lone high surrogate becomes an empty string in its own place, and the empty element
        // stays empty.
        const std::vector<std::u16string> commandLine{
            u"C:\\Program Files\\TAVLO\\tavlo_pc_uploader.exe",
            u"--config",
            fromQString(QStringLiteral("D:\\가족\\tavlo.json")),
            units({u'x', 0xD800}),
            u"",
            u"--verbose",
        };
        const std::vector<std::string> expected{"--config", QStringLiteral("D:\\가족\\tavlo.json").toStdString(), "",
                                                "", "--verbose"};
        QCOMPARE(WinHostLogic::entryArguments(commandLine), expected);
        // A command line holding only the program, or nothing at all, yields no arguments.
        QVERIFY(WinHostLogic::entryArguments({u"tavlo_pc_uploader.exe"}).empty());
        QVERIFY(WinHostLogic::entryArguments({}).empty());
    }

    void exitCodes()
    {
        // Success maps to exit code 0 and failure to 1.
        QCOMPARE(WinHostLogic::exitCode(true), 0);
        QCOMPARE(WinHostLogic::exitCode(false), 1);
    }
};

QTEST_GUILESS_MAIN(TestWinHostLogic)
#include "test_win_host_logic.moc"
