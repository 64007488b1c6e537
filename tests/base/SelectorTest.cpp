// Selector buttons, help popups and the progress bar as the user meets them: real widgets
// built from a dialog template and driven with QTest mouse and key events.
#include "base/GenericClass.h"
#include "base/Resources.h"
#include "base/StatusRow.h"
#include "base/TemplateDialog.h"
#include "support/WidgetTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int kToolId = 2200;
constexpr int kDriveCId = 1702;
// Both template entries for 1900 and 1700 carry the text "&A", so Alt+A is ambiguous between them.
constexpr int kFirstAId = 1900;
constexpr int kSecondAId = 1700;
constexpr int kBarId = 2700;

// The ids here must agree with the constants above, since CreateSelector and Control look a
// control up by its id. An ownerdraw entry serves as the place a selector takes over, and its text
// supplies the mnemonic: "&C" on 1702 makes Alt+C reach that selector.
const char* const kTemplate = R"({
  "name": "TEST", "caption": "Test", "font": {"face": "Helv", "points": 8},
  "x": 0, "y": 0, "width": 200, "height": 80, "style": ["popup", "caption", "sysmenu"],
  "controls": [
    {"id": 2200, "kind": "ownerdraw", "text": "", "x": 4, "y": 4, "width": 14, "height": 14, "style": ["tabstop"]},
    {"id": 1702, "kind": "ownerdraw", "text": "&C", "x": 40, "y": 4, "width": 14, "height": 14, "style": ["tabstop"]},
    {"id": 1900, "kind": "ownerdraw", "text": "&A", "x": 60, "y": 4, "width": 14, "height": 14, "style": ["tabstop"]},
    {"id": 1700, "kind": "ownerdraw", "text": "&A", "x": 80, "y": 4, "width": 14, "height": 14, "style": ["tabstop"]},
    {"id": 2, "kind": "button", "text": "&Quit", "x": 120, "y": 4, "width": 40, "height": 12, "style": ["tabstop"]},
    {"id": 2700, "kind": "frame", "color": "black", "text": "", "x": 4, "y": 40, "width": 100, "height": 8}
  ]})";

// An action that counts what the selector asks of it.
class CountingAction : public CGenericClass
{
public:
    CountingAction(QWidget* parent, QString help, QString title = {})
        : CGenericClass(parent), m_title(std::move(title)), m_help(std::move(help))
    {
    }
    // The counter lives in a shared_ptr, so a test that copied the pointer beforehand can still
    // read the count after the action has been deleted.
    ~CountingAction() override { ++*m_pDestroyed; }

    // Returns 0 without calling the base, whose own Execute brings the window forward and returns
    // -1.
    int Execute() override
    {
        ++m_nExecuted;
        return 0;
    }
    // The caller's string is filled and handed back, so no reference to the member leaves the
    // object.
    CExtString& GetHelpText(CExtString& text) override { return static_cast<CExtString&>(text = m_help); }
    CExtString& GetTitle(CExtString& title) override { return static_cast<CExtString&>(title = m_title); }

    int m_nExecuted = 0;
    std::shared_ptr<int> m_pDestroyed = std::make_shared<int>(0);
    // Public so that a test can change the title after the selector exists, as a new examination
    // of a drive does.
    QString m_title;

private:
    QString m_help;
};

// A dialog that records the keys that reach its own keyboard handling.
class KeyRecordingDialog : public QDialog
{
public:
    QList<int> m_keys;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // QTest sends a separate Shift press before a key clicked with ShiftModifier, and that
        // press can travel up to the dialog. Recording it would make Shift+Space look like a key
        // the selector had passed on.
        if (event->key() != Qt::Key_Shift)
            m_keys.append(event->key());
        // The base call keeps the normal dialog handling of Enter and Escape, so a key that leaks
        // through has its real effect on the window.
        QDialog::keyPressEvent(event);
    }
};

class SelectorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    // The order matters: Build makes the control that CreateSelector then finds by id, and focus
    // and Alt mnemonics work only once the window is active, hence the final wait. A fatal failure
    // here makes gtest skip the test body but still call TearDown, which copes with pointers that
    // are still null.
    void SetUp() override
    {
        const std::optional<CDialogTemplate> dialogTemplate = CDialogTemplate::Parse(kTemplate);
        ASSERT_TRUE(dialogTemplate.has_value());
        m_window = std::make_unique<KeyRecordingDialog>();
        CTemplateDialog::Build(m_window.get(), *dialogTemplate);
        m_tool = std::make_unique<CountingAction>(m_window.get(), QStringLiteral("Refresh disk"));
        m_tool->CreateSelector(QStringLiteral("RefrDsk"), kToolId);
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    void TearDown() override
    {
        // The action goes while its window still exists. ActionMayOutliveTheWindowOfItsSelector
        // covers the opposite order.
        m_tool.reset();
        m_window.reset();
    }

    // Reads the action's pointer afresh on each call; it is null once the window has been
    // destroyed, so Center() needs a living window.
    CSelectorButton* ToolButton() const { return m_tool->m_pButton; }
    QPoint Center() const { return ToolButton()->rect().center(); }

    std::unique_ptr<KeyRecordingDialog> m_window;
    std::unique_ptr<CountingAction> m_tool;
};

TEST_F(SelectorTest, BindsInThePlaceOfTheControlAtItsBitmapSize)
{
    CSelectorButton* button = ToolButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(m_tool->m_nID, kToolId);
    EXPECT_EQ(CTemplateDialog::Control(m_window.get(), kToolId), button);
    // The template gives this control 14 by 14 dialog units, but the size comes from the 32 by 32
    // bitmap.
    EXPECT_EQ(button->size(), QSize(32, 32));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Refresh disk"));
}

TEST_F(SelectorTest, ShowsTheImageOfItsState)
{
    CSelectorButton* button = ToolButton();
    // Both sides are converted to one format because QImage's comparison treats images of
    // different formats as unequal, even when their colours match.
    const auto image = [](char suffix) {
        return QImage(QStringLiteral(":/bitmaps/REFRDSK%1.png").arg(QLatin1Char(suffix))).convertToFormat(QImage::Format_ARGB32);
    };
    const auto shown = [button] { return button->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
    // The focus is taken off the button first, since an active window may have given it to the
    // selector, which would then show F instead of U.
    m_window->setFocus();
    ASSERT_FALSE(button->hasFocus());
    EXPECT_EQ(shown(), image('U'));
    button->setFocus();
    EXPECT_EQ(shown(), image('F'));
    // The button is down and focused at once here, so this also checks that the pressed picture
    // outranks the focused one.
    button->setDown(true);
    EXPECT_EQ(shown(), image('D'));
    button->setDown(false);
    // Qt moves the focus away from a widget that gets disabled. Clearing it beforehand leaves the
    // disabled state as the one change under test.
    m_window->setFocus();
    button->setEnabled(false);
    EXPECT_EQ(shown(), image('X'));
}

TEST_F(SelectorTest, MissingImageGivesWayToTheNextRule)
{
    CSelectorButton* button = ToolButton();
    // A failed load returns false and also leaves the Pressed state without the picture it had, so
    // CurrentImage falls back to the F picture for a button that is both down and focused.
    EXPECT_FALSE(button->LoadImage(CSelectorButton::Pressed, QStringLiteral(":/bitmaps/NOSUCHD.png")));
    button->setFocus();
    button->setDown(true);
    const QImage focused(QStringLiteral(":/bitmaps/REFRDSKF.png"));
    EXPECT_EQ(button->CurrentImage().toImage().convertToFormat(QImage::Format_ARGB32),
              focused.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(SelectorTest, LeftClickRunsTheActionAndFocusesTheButton)
{
    // With the focus on the window, the last check proves that the click itself moved it.
    m_window->setFocus();
    QTest::mouseClick(ToolButton(), Qt::LeftButton, {}, Center());
    EXPECT_EQ(m_tool->m_nExecuted, 1);
    EXPECT_TRUE(ToolButton()->hasFocus());
}

TEST_F(SelectorTest, ReleaseOffTheButtonStillRunsTheAction)
{
    QTest::mousePress(ToolButton(), Qt::LeftButton, {}, Center());
    // The point lies far outside the 32 by 32 button. A plain QAbstractButton would emit no click
    // for such a release, so the action must be run by the selector's own handling.
    QTest::mouseRelease(ToolButton(), Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(m_tool->m_nExecuted, 1);
}

TEST_F(SelectorTest, EnterAndSpaceRunTheActionAndAreNotPassedOn)
{
    struct Key
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Return and the keypad's Enter are different Qt keys, and Enter arrives with KeypadModifier,
    // so both need a case. Space must work with Shift held as well.
    const Key keys[] = {
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_Enter, Qt::KeypadModifier},
        {Qt::Key_Space, Qt::NoModifier},
        {Qt::Key_Space, Qt::ShiftModifier},
    };
    int expected = 0;
    for (const Key& key : keys) {
        ToolButton()->setFocus();
        QTest::keyClick(ToolButton(), key.key, key.modifiers);
        // The expected count grows by one per key, so a key that runs the action twice fails just
        // like one that does nothing.
        EXPECT_EQ(m_tool->m_nExecuted, ++expected) << key.key;
    }
    // An Enter passed on would be recorded here and would then reach QDialog, which may press a
    // default button and close the window.
    EXPECT_TRUE(m_window->m_keys.isEmpty());
    EXPECT_TRUE(m_window->isVisible());

    // The counterpart: a key the selector has no use for must travel on to the dialog, and without
    // Alt it is no mnemonic.
    QTest::keyClick(ToolButton(), Qt::Key_A);
    EXPECT_EQ(m_tool->m_nExecuted, expected);
    EXPECT_EQ(m_window->m_keys, QList<int>{Qt::Key_A});
}

TEST_F(SelectorTest, RightButtonShowsHelpUntilReleased)
{
    // A point off the centre, with different x and y, shows that the popup follows the press and
    // not the button: from (5, 7) it opens at (15, 17) from the button's top left corner.
    const QPoint press(5, 7);
    QTest::mousePress(ToolButton(), Qt::RightButton, {}, press);
    auto* popup = qobject_cast<CGenericInfo*>(ToolButton()->Popup());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->Text(), QStringLiteral("Refresh disk"));
    EXPECT_EQ(popup->geometry().topLeft(), ToolButton()->mapToGlobal(press) + QPoint(10, 10));
    // Sized to its one line of text.
    const auto* label = popup->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(popup->Text()));
    EXPECT_GE(popup->width(), label->width());
    // Less than two text lines high, so the text cannot have been wrapped.
    EXPECT_LT(popup->height(), 2 * label->fontMetrics().height());

    // The left button does nothing while the help is up.
    QTest::mousePress(ToolButton(), Qt::LeftButton, {}, press);
    QTest::mouseRelease(ToolButton(), Qt::LeftButton, {}, press);
    EXPECT_EQ(m_tool->m_nExecuted, 0);
    // The same popup must still be up; comparing pointers also rules out that it was closed and
    // replaced by a new one.
    EXPECT_EQ(ToolButton()->Popup(), popup);

    // The popup is deleted on release, not merely hidden. The QPointer turns null at that moment,
    // whereas the raw pointer must not be used after the release.
    QPointer<CGenericInfo> watch(popup);
    QTest::mouseRelease(ToolButton(), Qt::RightButton, {}, press);
    EXPECT_EQ(ToolButton()->Popup(), nullptr);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(m_tool->m_nExecuted, 0);
}

TEST_F(SelectorTest, DisabledSelectorNeitherRunsNorHelps)
{
    ToolButton()->setEnabled(false);
    QTest::mouseClick(ToolButton(), Qt::LeftButton, {}, Center());
    QTest::mousePress(ToolButton(), Qt::RightButton, {}, Center());
    // Checked between press and release, because the release would close a popup and hide the
    // failure.
    EXPECT_EQ(ToolButton()->Popup(), nullptr);
    QTest::mouseRelease(ToolButton(), Qt::RightButton, {}, Center());
    QTest::keyClick(ToolButton(), Qt::Key_Space);
    EXPECT_EQ(m_tool->m_nExecuted, 0);
}

TEST_F(SelectorTest, MnemonicOfTheTemplateTextRunsTheAction)
{
    // The empty help text is deliberate: it makes the accessible name fall back to the title.
    CountingAction drive(m_window.get(), QString(), QStringLiteral("Drive C:"));
    drive.CreateSelector(QStringLiteral("PartDisk"), kDriveCId);
    ASSERT_NE(drive.m_pButton, nullptr);
    EXPECT_EQ(drive.m_pButton->size(), QSize(24, 24));
    // A drive has no help text: its title names it.
    EXPECT_EQ(drive.m_pButton->accessibleName(), QStringLiteral("Drive C:"));

    // The key goes to the window, not to the selector, so the action can run only through the
    // mnemonic taken over from the template text "&C".
    QTest::keyClick(m_window.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(drive.m_nExecuted, 1);
    EXPECT_TRUE(drive.m_pButton->hasFocus());
}

TEST_F(SelectorTest, SharedMnemonicMovesTheFocusWithoutRunning)
{
    CountingAction floppy(m_window.get(), QString(), QStringLiteral("Floppy A"));
    CountingAction letter(m_window.get(), QString(), QStringLiteral("Drive A:"));
    floppy.CreateSelector(QStringLiteral("FlopDisk"), kFirstAId);
    letter.CreateSelector(QStringLiteral("PartDisk"), kSecondAId);

    m_window->setFocus();
    // When two enabled widgets share a shortcut, Qt reports it as ambiguous and offers it to them
    // in turn on repeated presses. The selector answers that by taking the focus without running
    // its action.
    QTest::keyClick(m_window.get(), Qt::Key_A, Qt::AltModifier);
    QWidget* first = QApplication::focusWidget();
    QTest::keyClick(m_window.get(), Qt::Key_A, Qt::AltModifier);
    QWidget* second = QApplication::focusWidget();
    EXPECT_EQ(floppy.m_nExecuted + letter.m_nExecuted, 0);
    // Either order is accepted, but the two presses must reach two different selectors.
    EXPECT_TRUE((first == floppy.m_pButton && second == letter.m_pButton)
                || (first == letter.m_pButton && second == floppy.m_pButton));
}

TEST_F(SelectorTest, DrawnLabelSitsAtTheBottomInItsColour)
{
    CountingAction drive(m_window.get(), QString(), QStringLiteral("Drive C:"));
    drive.CreateSelector(QStringLiteral("PartDisk"), kDriveCId, QStringLiteral("C"), QColor(255, 0, 0));
    const QImage image = drive.m_pButton->grab().toImage();
    // The unlabelled picture in the grabbed image's own format, so that single pixels of the two
    // can be compared.
    const QImage bare = QImage(QStringLiteral(":/bitmaps/PARTDISKU.png")).convertToFormat(image.format());
    int redTop = 0;
    int redBottom = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The colour limits leave room for smoothed edges of the letter, and the comparison
            // with the bare picture leaves out red that belongs to the bitmap. For an image 24
            // pixels high, rows 0 to 7 count as top and rows 8 to 23 as bottom.
            if (pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60 && image.pixel(x, y) != bare.pixel(x, y))
                ++(y < image.height() / 3 ? redTop : redBottom);
        }
    EXPECT_GT(redBottom, 5);
    EXPECT_EQ(redTop, 0);

    // Passing nullopt removes the label, after which the drawing equals the plain picture again.
    // That holds while the button is up, enabled and unfocused, since bare is the U picture.
    drive.m_pButton->SetLabel(std::nullopt);
    EXPECT_EQ(drive.m_pButton->grab().toImage().convertToFormat(bare.format()), bare);
}

TEST_F(SelectorTest, ActionWithoutParentHasNoSelector)
{
    CountingAction orphan(nullptr, QStringLiteral("help"));
    // Without a parent there is no window to search, yet the id is stored all the same.
    orphan.CreateSelector(QStringLiteral("RefrDsk"), 4242);
    EXPECT_EQ(orphan.m_pButton, nullptr);
    EXPECT_EQ(orphan.m_nID, 4242);

    CountingAction missing(m_window.get(), QStringLiteral("help"));
    // Here the window exists, but its template has no control 4242, so there is no place to bind
    // to and the pointer stays null.
    missing.CreateSelector(QStringLiteral("RefrDsk"), 4242);
    EXPECT_EQ(missing.m_pButton, nullptr);
}

TEST_F(SelectorTest, ActionMayOutliveTheWindowOfItsSelector)
{
    // Copied before the action goes, because the counter is read after its deletion.
    const std::shared_ptr<int> destroyed = m_tool->m_pDestroyed;
    // The help popup is left open on purpose, so the window is destroyed in the middle of a
    // right-button press.
    QTest::mousePress(ToolButton(), Qt::RightButton, {}, Center());
    m_window.reset();
    // The action's pointer clears itself when the window takes the button with it; a dangling one
    // could be used by the action's destructor in the next step.
    EXPECT_EQ(m_tool->m_pButton, nullptr);
    m_tool.reset();
    EXPECT_EQ(*destroyed, 1);
}

TEST_F(SelectorTest, BaseActionBringsItsWindowForward)
{
    // A second window must hold the activation first, or the test window would already be active
    // and the final wait would prove nothing.
    QDialog other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    CGenericClass base(m_window.get());
    EXPECT_EQ(base.Execute(), -1);
    // Activation is granted by the window system some time after the request, so it is waited for
    // and not read at once.
    EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
}

// --- What assistive technologies see and do ------------------------------------------

QAccessibleInterface* AccessibleOf(QWidget* widget)
{
    // Qt keeps the returned interface in its own cache, so callers must not delete it.
    return QAccessible::queryAccessibleInterface(widget);
}

TEST_F(SelectorTest, AccessibilityPressRunsTheActionOnceAsAClickDoes)
{
    QAccessibleInterface* accessible = AccessibleOf(ToolButton());
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    m_window->setFocus();
    // Qt's press action for buttons is an animated click that takes effect a moment later, which
    // is why the count is polled below.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_tool->m_nExecuted > 0; }, 2000));
    // The extra wait gives a second, unwanted run time to happen before the count is compared with
    // 1.
    QTest::qWait(200);
    EXPECT_EQ(m_tool->m_nExecuted, 1);
    EXPECT_TRUE(ToolButton()->hasFocus());

    // A programmatic click, and a mouse click (which Qt also signals as a click): once each.
    ToolButton()->click();
    EXPECT_EQ(m_tool->m_nExecuted, 2);
    QTest::mouseClick(ToolButton(), Qt::LeftButton, {}, Center());
    EXPECT_EQ(m_tool->m_nExecuted, 3);

    ToolButton()->setEnabled(false);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press would act with a delay, so reading the count immediately would pass even if a
    // disabled selector ran its action.
    QTest::qWait(200);
    EXPECT_EQ(m_tool->m_nExecuted, 3);
}

TEST_F(SelectorTest, AccessibleNameIsTheTitleOfTheLastExamination)
{
    CountingAction drive(m_window.get(), QString(), QStringLiteral("C - Unknow"));
    drive.CreateSelector(QStringLiteral("PartDisk"), kDriveCId);
    ASSERT_NE(drive.m_pButton, nullptr);
    QAccessibleInterface* accessible = AccessibleOf(drive.m_pButton);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("C - Unknow"));

    // A drive sets its selector's state after each examination.
    for (const char* title : {"C -   32Mo", "C - Unknow"}) {
        drive.m_title = QString::fromLatin1(title);
        // EnableSelector also refreshes the accessible name. "C -   32Mo" contains "Mo" and
        // enables the selector, "C - Unknow" disables it, and the name must follow in both cases.
        drive.EnableSelector(drive.m_title.contains(QLatin1String("Mo")));
        EXPECT_EQ(accessible->text(QAccessible::Name), drive.m_title);
    }
    // A tool is named by its help text.
    EXPECT_EQ(AccessibleOf(ToolButton())->text(QAccessible::Name), QStringLiteral("Refresh disk"));
}

// --- Group boxes -----------------------------------------------------------------------

const char* const kGroupTemplate = R"({
  "name": "GROUPS", "caption": "Groups", "font": {"face": "Helv", "points": 8},
  "x": 0, "y": 0, "width": 240, "height": 120, "style": ["popup", "caption", "sysmenu"],
  "controls": [
    {"id": 2, "kind": "button", "text": "&Quit", "x": 180, "y": 100, "width": 40, "height": 12, "style": ["tabstop"]},
    {"kind": "groupbox", "text": "&Disk", "x": 4, "y": 2, "width": 60, "height": 29},
    {"id": 1900, "kind": "ownerdraw", "text": "&A", "x": 8, "y": 12, "width": 14, "height": 14, "style": ["tabstop", "group"]},
    {"id": 1901, "kind": "ownerdraw", "text": "&B", "x": 22, "y": 12, "width": 14, "height": 14, "style": ["tabstop"]},
    {"id": 1703, "kind": "ownerdraw", "text": "&D", "x": 120, "y": 12, "width": 14, "height": 14, "style": ["tabstop"]},
    {"kind": "groupbox", "text": "&Options", "x": 4, "y": 40, "width": 100, "height": 40},
    {"id": 3001, "kind": "radio", "text": "One", "x": 8, "y": 50, "width": 40, "height": 10, "style": ["tabstop", "group"]},
    {"id": 3002, "kind": "radio", "text": "Two", "x": 8, "y": 62, "width": 40, "height": 10, "style": ["tabstop"]},
    {"kind": "groupbox", "text": "&Empty", "x": 120, "y": 40, "width": 60, "height": 40}
  ]})";

// In this template, selectors 1900 and 1901 lie inside the Disk box, while 1703 lies outside it
// and shares the letter D. Options holds two radio buttons and Empty holds no control, which gives
// the mnemonic a box with nowhere to send the focus.
class GroupBoxTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        const std::optional<CDialogTemplate> dialogTemplate = CDialogTemplate::Parse(kGroupTemplate);
        ASSERT_TRUE(dialogTemplate.has_value());
        CTemplateDialog::Build(&m_window, *dialogTemplate);
        // The pairs hold the addresses of the unique_ptrs because the elements of an initializer
        // list are copied, which a unique_ptr does not allow.
        for (auto& [action, id] : {std::pair{&m_a, 1900}, std::pair{&m_b, 1901}, std::pair{&m_d, 1703}})
            (*action)->CreateSelector(QStringLiteral("FlopDisk"), id);
        m_window.show();
        m_window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
        // Quit lies outside the group boxes, so a later change of focus must come from a mnemonic.
        Quit()->setFocus();
    }

    QWidget* Quit() const { return CTemplateDialog::Control(&m_window, 2); }
    void Mnemonic(Qt::Key key) { QTest::keyClick(&m_window, key, Qt::AltModifier); }

    // Declared before the actions because they take its address as their parent. Members are
    // destroyed in reverse order, so the actions go first.
    QDialog m_window;
    std::unique_ptr<CountingAction> m_a = std::make_unique<CountingAction>(&m_window, QStringLiteral("A"));
    std::unique_ptr<CountingAction> m_b = std::make_unique<CountingAction>(&m_window, QStringLiteral("B"));
    std::unique_ptr<CountingAction> m_d = std::make_unique<CountingAction>(&m_window, QStringLiteral("D"));
};

TEST_F(GroupBoxTest, MnemonicFocusesTheGroupsFirstEnabledControl)
{
    // 1703 has the mnemonic D too. Disabling it leaves the letter to the Disk box alone, so the
    // press is not ambiguous.
    m_d->EnableSelector(false);
    Mnemonic(Qt::Key_D);
    EXPECT_EQ(QApplication::focusWidget(), m_a->m_pButton);

    m_a->EnableSelector(false);
    Quit()->setFocus();
    Mnemonic(Qt::Key_D);
    EXPECT_EQ(QApplication::focusWidget(), m_b->m_pButton);
    EXPECT_EQ(m_a->m_nExecuted + m_b->m_nExecuted, 0);

    // Nothing enabled in the group: the focus stays where it is.
    m_b->EnableSelector(false);
    Quit()->setFocus();
    Mnemonic(Qt::Key_D);
    EXPECT_EQ(QApplication::focusWidget(), Quit());
    // E belongs to the box without controls, which must leave the focus alone as well.
    Mnemonic(Qt::Key_E);
    EXPECT_EQ(QApplication::focusWidget(), Quit());
}

TEST_F(GroupBoxTest, MnemonicSharedWithASelectorVisitsBothWithoutRunning)
{
    Mnemonic(Qt::Key_D);
    QWidget* first = QApplication::focusWidget();
    Mnemonic(Qt::Key_D);
    QWidget* second = QApplication::focusWidget();
    // The order is fixed here: the box comes first and sends the focus to its first control, then
    // the selector with the same letter gets it.
    EXPECT_EQ(first, m_a->m_pButton);
    EXPECT_EQ(second, m_d->m_pButton);
    EXPECT_EQ(m_a->m_nExecuted + m_d->m_nExecuted, 0);
}

TEST_F(GroupBoxTest, MnemonicOfARadioGroupFocusesTheCheckedButton)
{
    auto* two = CTemplateDialog::Control<QRadioButton>(&m_window, 3002);
    ASSERT_NE(two, nullptr);
    // Two is not the first radio button of its group, so focus on it shows that the checked button
    // is preferred to the first one.
    two->setChecked(true);
    Mnemonic(Qt::Key_O);
    EXPECT_EQ(QApplication::focusWidget(), two);
}

// --- Other screens: font resolutions and pixel densities -------------------------------
// These run again with QT_FONT_DPI=72, QT_FONT_DPI=60 and QT_SCALE_FACTOR=2 (see
// CMakeLists.txt): what they check holds on every screen.

class SelectorDisplayTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    // The main window's template with a selector bound to each of its 40 places.
    void BuildMainWindow()
    {
        ASSERT_TRUE(CTemplateDialog::Build(&m_window, QStringLiteral("MAIN")));
        // The 4 tools here, the 10 ids from 1900 and the 26 ids from 1700 make up the 40 places.
        const std::pair<int, const char*> tools[] = {
            {2200, "RefrDsk"}, {2400, "ScrnDsk"}, {2000, "GenePrt"}, {1000, "AboutCls"}};
        for (const auto& [id, bitmap] : tools)
            Bind(id, QString::fromLatin1(bitmap));
        for (int n = 0; n < 10; ++n)
            Bind(1900 + n, n < 2 ? QStringLiteral("FlopDisk") : QStringLiteral("AtIdDisk"));
        // One id for each drive letter: 1700 is A, 1702 is C and 1725 is Z.
        for (int n = 0; n < 26; ++n)
            Bind(1700 + n, QStringLiteral("PartDisk"));
    }

    void Bind(int id, const QString& bitmap)
    {
        // The bitmap name doubles as the help text. The vector may move its unique_ptrs as it
        // grows, but the actions themselves stay at their addresses.
        m_actions.push_back(std::make_unique<CountingAction>(&m_window, bitmap));
        m_actions.back()->CreateSelector(bitmap, id);
    }

    // From 96 dots per inch upwards a selector has its bitmap's natural size; below that, as with
    // QT_FONT_DPI=72, it is made smaller.
    static bool AtTheDesignResolution() { return QApplication::primaryScreen()->logicalDotsPerInch() >= 96; }

    QDialog m_window;
    std::vector<std::unique_ptr<CountingAction>> m_actions;
};

TEST_F(SelectorDisplayTest, MainWindowSelectorsStayInTheirCells)
{
    BuildMainWindow();
    const QRect client = m_window.rect();
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const CSelectorButton* selector = m_actions[i]->m_pButton;
        ASSERT_NE(selector, nullptr) << m_actions[i]->m_nID;
        // Ids 1700 to 1999 are drives with 24 by 24 pictures; the other ids bound here use 32 by
        // 32.
        const QSize natural = m_actions[i]->m_nID >= 1700 && m_actions[i]->m_nID < 2000 ? QSize(24, 24) : QSize(32, 32);
        if (AtTheDesignResolution())
            EXPECT_EQ(selector->size(), natural) << m_actions[i]->m_nID;
        else
            EXPECT_LT(selector->width(), natural.width()) << m_actions[i]->m_nID;
        EXPECT_TRUE(client.contains(selector->geometry())) << m_actions[i]->m_nID;
        // Comparing with the earlier selectors alone covers each pair once, and their pointers
        // have already been checked for null.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(selector->geometry().intersects(m_actions[j]->m_pButton->geometry()))
                << m_actions[i]->m_nID << " overlaps " << m_actions[j]->m_nID;
    }
}

TEST_F(SelectorDisplayTest, ImagesAreDrawnForTheScreensPixelDensity)
{
    BuildMainWindow();
    m_window.show();
    // The window must be on a screen before its pixel ratio is read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    const qreal ratio = m_window.devicePixelRatioF();
    CSelectorButton* refresh = m_actions.front()->m_pButton;
    // The disabled picture does not depend on which widget got the focus when the window appeared.
    refresh->setEnabled(false);
    const QImage shown = refresh->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The grabbed image counts device pixels: a 32 by 32 selector at ratio 2 gives 64 by 64. This
    // holds at any font resolution, but the pixel comparison below is left out where the selector
    // is smaller than its picture.
    EXPECT_EQ(shown.size(), refresh->size() * ratio);
    if (!AtTheDesignResolution())
        return;
    // One pixel of the screen for each pixel of the picture drawn for its density: a
    // double-density screen shows the picture drawn at 64 x 64, not 32 x 32 doubled.
    const QString file = ratio >= 2 ? QStringLiteral(":/bitmaps/REFRDSKX@2x.png") : QStringLiteral(":/bitmaps/REFRDSKX.png");
    QImage expected = QImage(file).convertToFormat(QImage::Format_ARGB32);
    expected.setDevicePixelRatio(shown.devicePixelRatio());
    EXPECT_EQ(shown, expected) << file.toStdString();
}

// --- Help window base --------------------------------------------------------------

class HelpArea : public CHelpWnd
{
public:
    explicit HelpArea(QWidget* parent) : CHelpWnd(parent)
    {
        m_pHelpParent = parent;
        // Selects the help string by number; 1602 must stay the id of the text that the test below
        // expects.
        m_nHelpID = 1602;
        setGeometry(10, 60, 80, 20);
    }
};

TEST_F(SelectorTest, HelpWindowShowsItsStringWhileTheRightButtonIsHeld)
{
    // A child of the window on the stack: it is destroyed at the end of the test, before TearDown
    // deletes the window, and so is not deleted twice.
    HelpArea area(m_window.get());
    area.show();
    QTest::mousePress(&area, Qt::RightButton, {}, QPoint(3, 4));
    ASSERT_NE(area.m_pHelpPopup, nullptr);
    EXPECT_EQ(area.m_pHelpPopup->Text(), QStringLiteral("Address Hexa/Decimal: Click on adress column"));
    EXPECT_EQ(area.m_pHelpPopup->geometry().topLeft(), area.mapToGlobal(QPoint(3, 4)) + QPoint(10, 10));
    QTest::mouseRelease(&area, Qt::RightButton, {}, QPoint(3, 4));
    EXPECT_EQ(area.m_pHelpPopup, nullptr);
}

// --- Progress bar --------------------------------------------------------------------

TEST_F(SelectorTest, ProgressBarFillsInProportion)
{
    // The bar replaces the template's frame 2700 and belongs to the window, which deletes it. The
    // third argument is the maximum that the positions below are measured against.
    auto* bar = new CStatusRow(m_window.get(), kBarId, 100, QColor(255, 0, 0));
    ASSERT_EQ(CTemplateDialog::Control(m_window.get(), kBarId), bar);
    EXPECT_EQ(bar->m_rcBar, bar->rect());
    const int width = bar->width();
    ASSERT_GT(width, 20);
    const QColor background = m_window->palette().color(QPalette::Window);

    struct Case
    {
        unsigned position;
        unsigned stored;
        int filled;  // pixels of red from the left
        QColor rest;
    };
    // The filled width is width * position / maximum, rounded down: a bar 122 pixels wide shows 61
    // at position 50 and 1 at position 1. Position 0 is a case apart, because the whole bar is
    // then white instead of showing the window's background. Positions above 100 are stored as
    // 100.
    const Case cases[] = {
        {0, 0, 0, Qt::white},
        {50, 50, width / 2, background},
        {1, 1, width / 100, background},
        {100, 100, width, background},
        {150, 100, width, background},  // above the maximum: full
        {0xFFFFFFFFu, 100, width, background},
    };
    for (const Case& c : cases) {
        bar->SetPos(c.position);
        EXPECT_EQ(bar->m_nPos, c.stored);
        const QImage image = bar->grab().toImage();
        const int y = image.height() / 2;
        // Checking every pixel of the row fixes the exact column where red ends, not just the
        // colours at both ends.
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(image.pixelColor(x, y), x < c.filled ? QColor(255, 0, 0) : c.rest)
                << "position " << c.position << " x " << x;
    }
}

TEST(StatusRowArithmetic, FilledWidthDoesNotOverflow)
{
    // The product 300 * 0x80000000 is about 644 thousand million, far beyond 32 bits, so it needs
    // a wider type; divided by 0xFFFFFFFF it gives 150.
    EXPECT_EQ(CStatusRow::FilledWidth(300, 0x80000000u, 0xFFFFFFFFu), 150);
    // 122 * 33 = 4026, and 4026 / 100 is rounded down to 40.
    EXPECT_EQ(CStatusRow::FilledWidth(122, 33, 100), 40);
    // A maximum of 0 gives an empty bar instead of a division by zero.
    EXPECT_EQ(CStatusRow::FilledWidth(122, 5, 0), 0);
}

}  // namespace
