// The about box with a picture whose every row has its own colour, driven tick by tick:
// what the frame shows after each pause and scroll step, and that a new exposure starts
// the animation again.
#include "app/AboutCls.h"
#include "base/TemplateDialog.h"
#include "base/VersionInfo.h"
#include "support/WidgetTestSupport.h"

#include <QEvent>
#include <QExposeEvent>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The same id goes to the box and to the lookups below, so the tests grab the very control that
// the box draws in.
constexpr int kFrameId = 1001;
constexpr int kPictureWidth = 300;
// More than 256 rows, so one colour byte cannot tell them all apart, and taller than the frame, so
// the picture has to scroll.
constexpr int kPictureHeight = 390;

// Red carries the low byte of the row and green the rest: row 44 gives (44, 40, 200) and row 300
// gives (44, 140, 200). With 390 rows green is either 40 or 140 and blue stays 200, the pattern
// ShowsPicture looks for.
QColor RowColour(int row)
{
    return QColor(row & 0xFF, 40 + 100 * (row >> 8), 200);
}

class AboutBoxTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QImage picture(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
        for (int row = 0; row < kPictureHeight; ++row)
            for (int x = 0; x < kPictureWidth; ++x)
                picture.setPixelColor(x, row, RowColour(row));
        // PNG is lossless, which the exact colour comparisons depend on.
        ASSERT_TRUE(picture.save(PicturePath()));
    }

    QString PicturePath() const { return m_dir.path() + QStringLiteral("/picture.png"); }

    // Calls the timer handler directly, so a test counts ticks instead of waiting for real time.
    static void Tick(CAboutDlg& box, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            box.OnTimer();
    }

    // Checks that the inside of the frame shows the picture from `row` on, one to one.
    static void ExpectPictureFrom(CAboutDlg& box, int row)
    {
        QWidget* frame = CTemplateDialog::Control(&box, kFrameId);
        ASSERT_NE(frame, nullptr);
        // The grab includes the border of one pixel, so the inside starts at 1 and its last column
        // is m_nFrameWidth itself.
        const QImage image = frame->grab().toImage();
        // Stops at the end of the picture too: at the last scroll step the bottom line of the
        // frame falls on row 390, one past the last picture row, and has no colour to compare.
        for (int y = 0; y < box.m_nFrameHeight && row + y < kPictureHeight; y += 7)
            for (int x : {1, box.m_nFrameWidth / 2, box.m_nFrameWidth})
                ASSERT_EQ(image.pixelColor(x, 1 + y), RowColour(row + y)) << "frame row " << y << " x " << x;
    }

    // Whether any pixel inside the frame has a colour of the picture.
    static bool ShowsPicture(CAboutDlg& box)
    {
        // Green modulo 100 is 40 for both 40 and 140, so a pixel from any row of the picture
        // matches.
        const QImage image = CTemplateDialog::Control(&box, kFrameId)->grab().toImage();
        for (int y = 1; y <= box.m_nFrameHeight; ++y)
            for (int x = 1; x <= box.m_nFrameWidth; ++x)
                if (image.pixelColor(x, y).blue() == 200 && image.pixelColor(x, y).green() % 100 == 40)
                    return true;
        return false;
    }

    QTemporaryDir m_dir;
};

TEST_F(AboutBoxTest, TemplateTextsAndFrame)
{
    CAboutDlg box(QStringLiteral("About1"), nullptr, kFrameId, PicturePath());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    QStringList texts;
    const QLabel* icon = nullptr;
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        texts << label->text();
        if (!label->pixmap().isNull())
            icon = label;
    }
    // The program icon, whole, at the standard icon size.
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(32, 32));
    EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
    EXPECT_TRUE(texts.contains(QStringLiteral("SECTORIX")));
    // The version every text of the program names, with its copyright line.
    const std::optional<CVersionInfo> version = CVersionInfo::Load();
    ASSERT_TRUE(version);
    EXPECT_TRUE(texts.contains(version->ProductVersion())) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(version->Copyright()));
    EXPECT_TRUE(texts.contains(QStringLiteral("A Windows NT disk editor")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Full disk capacity handling version")));
    QWidget* frame = CTemplateDialog::Control(&box, kFrameId);
    ASSERT_NE(frame, nullptr);
    // The drawing area leaves a border of one unit on each side, hence the height less 2; the
    // pixel checks above rely on this offset.
    EXPECT_EQ(box.m_rcFrame, frame->rect().adjusted(1, 1, -1, -1));
    EXPECT_EQ(box.m_nFrameHeight, frame->height() - 2);
    EXPECT_EQ(box.m_nBmpHeight, kPictureHeight);
    EXPECT_EQ(box.m_nBmpWidth, kPictureWidth);
    // A picture that fitted the frame would not scroll, and the scroll tests would have no steps
    // to follow.
    ASSERT_LT(box.m_nFrameHeight, kPictureHeight);
}

TEST_F(AboutBoxTest, PausesThenHoldsTheTopThenScrollsRowByRow)
{
    CAboutDlg box(QStringLiteral("About1"), nullptr, kFrameId, PicturePath());
    box.show();
    // Counted from the start, the frame is blank up to tick 25, row 0 appears at 26 and row 2 at
    // 52; from there tick t shows row t - 50. Row 1 is skipped.
    Tick(box, 25);
    EXPECT_EQ(box.ShownRow(), std::nullopt);
    EXPECT_FALSE(ShowsPicture(box));

    Tick(box, 1);
    EXPECT_EQ(box.ShownRow(), 0);
    ExpectPictureFrom(box, 0);
    Tick(box, 25);
    EXPECT_EQ(box.ShownRow(), 0);

    Tick(box, 1);
    EXPECT_EQ(box.ShownRow(), 2);
    ExpectPictureFrom(box, 2);
    Tick(box, 40);
    EXPECT_EQ(box.ShownRow(), 42);
    ExpectPictureFrom(box, 42);

    // The last step shows the bottom of the picture at the bottom of the frame.
    const int lastRow = kPictureHeight + 1 - box.m_nFrameHeight;
    // One row a tick from row 42: a frame 150 high gives lastRow 241 and so 199 ticks.
    Tick(box, lastRow - 42);
    EXPECT_EQ(box.ShownRow(), lastRow);
    Tick(box, 25);
    EXPECT_EQ(box.ShownRow(), lastRow);
    // The next cycle goes straight back to row 0, without the blank pause that opened the first
    // one.
    Tick(box, 1);
    EXPECT_EQ(box.ShownRow(), 0);
}

TEST_F(AboutBoxTest, ExposingTheBoxAgainRestartsWithAPause)
{
    CAboutDlg box(QStringLiteral("About1"), nullptr, kFrameId, PicturePath());
    box.show();
    Tick(box, 60);
    // The restart can be seen only if the box is scrolling by now: 60 - 50 is row 10.
    ASSERT_EQ(box.ShownRow(), 10);

    QEvent activation(QEvent::ActivationChange);
    // sendEvent delivers before it returns, so the checks need no event loop.
    QApplication::sendEvent(&box, &activation);
    EXPECT_EQ(box.ShownRow(), std::nullopt);
    EXPECT_FALSE(ShowsPicture(box));
    Tick(box, 25);
    EXPECT_EQ(box.ShownRow(), std::nullopt);
    Tick(box, 1);
    EXPECT_EQ(box.ShownRow(), 0);

    Tick(box, 30);
    // Row 0 came at tick 26 of the new cycle, so 30 more make tick 56 and row 6.
    ASSERT_EQ(box.ShownRow(), 6);
    QExposeEvent expose(QRegion(0, 0, 10, 10));
    // The expose event goes to the native window, which exists because the box has been shown.
    QApplication::sendEvent(box.windowHandle(), &expose);
    EXPECT_EQ(box.ShownRow(), std::nullopt);
    EXPECT_EQ(box.Scroll().m_nDelay, CAboutScroll::kPauseTicks);

    // Enough ticks to bring row 0 back, so that the blank state afterwards comes from hiding and
    // showing.
    Tick(box, 30);
    box.hide();
    box.show();
    EXPECT_EQ(box.ShownRow(), std::nullopt);
}

TEST_F(AboutBoxTest, MissingPictureDrawsNothing)
{
    CAboutDlg box(QStringLiteral("About1"), nullptr, kFrameId, m_dir.path() + QStringLiteral("/none.png"));
    box.show();
    QWidget* frame = CTemplateDialog::Control(&box, kFrameId);
    const QImage before = frame->grab().toImage();
    // Tick 26 is when a picture would first appear, so the frame must still match the earlier
    // grab.
    Tick(box, 26);
    EXPECT_EQ(frame->grab().toImage(), before);
    EXPECT_EQ(box.m_nBmpHeight, 0);
}

TEST_F(AboutBoxTest, BoxWithOwnerOpensAtTheOwnersClientCorner)
{
    QWidget owner;
    owner.setGeometry(200, 150, 300, 200);
    owner.show();
    CAboutDlg box(QStringLiteral("About1"), &owner, kFrameId, PicturePath());
    const CDialogUnits units = CTemplateDialog::UnitsOf(&box);
    EXPECT_EQ(box.pos(), owner.mapToGlobal(QPoint(units.X(-1), units.Y(-1))));
}

// Runs again with QT_SCALE_FACTOR=2 (see CMakeLists.txt).
TEST_F(AboutBoxTest, PictureOfTheScreensPixelDensityIsShownPixelForPixel)
{
    // The double-density picture: every row of its own pixels has its own colour.
    QImage doubled(2 * kPictureWidth, 2 * kPictureHeight, QImage::Format_RGB32);
    // Green and blue swap roles compared with RowColour, so the standard picture scaled up cannot
    // pass for this one.
    for (int row = 0; row < doubled.height(); ++row)
        for (int x = 0; x < doubled.width(); ++x)
            doubled.setPixelColor(x, row, QColor(row & 0xFF, 200, 40 + 100 * (row >> 8)));
    ASSERT_TRUE(doubled.save(m_dir.path() + QStringLiteral("/picture@2x.png")));

    CAboutDlg box(QStringLiteral("About1"), nullptr, kFrameId, PicturePath());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.m_nBmpHeight, kPictureHeight);
    EXPECT_EQ(box.m_nBmpWidth, kPictureWidth);
    // The blank pause, the held top, the step to row 2 and ten more rows: tick 62, row 12.
    Tick(box, 26 + 25 + 1 + 10);
    ASSERT_EQ(box.ShownRow(), 12);

    const qreal ratio = box.devicePixelRatioF();
    const QImage image = CTemplateDialog::Control(&box, kFrameId)->grab().toImage();
    const int x = qRound(box.m_nFrameWidth / 2 * ratio);
    // Here y counts device pixels, while the frame height and the shown row are in
    // device-independent units.
    for (int y = 0; y < qRound(box.m_nFrameHeight * ratio); y += 5) {
        const int frameRow = qRound(ratio) + y;  // below the frame's one-unit border
        // At ratio 2 row 12 starts at pixel row 24 of the doubled picture; at ratio 1 the standard
        // picture is expected.
        const QColor expected = ratio >= 2 ? doubled.pixelColor(0, 2 * 12 + y) : RowColour(12 + y);
        ASSERT_EQ(image.pixelColor(x, frameRow), expected) << "row " << y << " at ratio " << ratio;
    }
}

}  // namespace
