// The UI-thread cost of one keystroke in the hex dump of a 512-byte sector, with the
// repaint it causes, and of a full repaint, in the offscreen platform. A keystroke is
// the key press and release that QTest delivers as the window system would.
#include "base/TemplateDialog.h"
#include "base/WindowMessage.h"
#include "view/HexEdit.h"

#include <QApplication>
#include <QFrame>
#include <QStyle>
#include <QTest>
#include <array>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kPlaceholderId = 2701;

class CSilentWindow : public QWidget, public CMessageTarget
{
public:
    long SendMessage(unsigned, WPARAM, LPARAM) override { return 1; }
};

// A window with a dump of 20 lines over a sector of varied bytes, focused.
struct ShownDump
{
    CSilentWindow window;
    QFont font;
    std::array<std::uint8_t, 512> data{};
    CHexEdit* edit = nullptr;

    ShownDump()
    {
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        font = QFont(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::TypeWriter);
        font.setPixelSize(16);
        const QFontMetrics metrics(font);
        const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        auto* frame = new QFrame(&window);
        CTemplateDialog::SetControlId(frame, kPlaceholderId);
        frame->setGeometry(4, 4, 4 + scrollBar + 80 * metrics.averageCharWidth(), 20 * metrics.height() + 3);
        window.resize(frame->width() + 8, frame->height() + 8);
        edit = new CHexEdit(&window, &window, kPlaceholderId, &font, 16, data.data(), static_cast<int>(data.size()));
        window.show();
        window.activateWindow();
        m_bActive = QTest::qWaitForWindowActive(&window);
        edit->setFocus();
    }

    bool Ready() const { return m_bActive && edit->hasFocus() && edit->isVisible(); }

    bool m_bActive = false;
};

void BM_TypeDigit(benchmark::State& state)
{
    ShownDump dump;
    if (!dump.Ready()) {
        state.SkipWithError("the dump has no focus");
        return;
    }
    dump.edit->m_nCaretMode = HexAttr::CaretHigh;
    dump.edit->SetSelection(3 * 16, 0, true);
    int keys = 0;
    for (auto _ : state) {
        QTest::keyClick(dump.edit, Qt::Key_7);
        // Back to line 3 now and then, so the caret stays on lines in view as when editing.
        if (++keys % 64 == 0) {
            state.PauseTiming();
            dump.edit->SetSelection(3 * 16, 0, true);
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(dump.data[48]);
}
BENCHMARK(BM_TypeDigit)->Unit(benchmark::kMicrosecond);

void BM_MoveCaretRight(benchmark::State& state)
{
    ShownDump dump;
    if (!dump.Ready()) {
        state.SkipWithError("the dump has no focus");
        return;
    }
    dump.edit->m_nCaretMode = HexAttr::CaretHigh;
    dump.edit->SetSelection(0, 0, true);
    int keys = 0;
    for (auto _ : state) {
        QTest::keyClick(dump.edit, Qt::Key_Right);
        if (++keys % 256 == 0) {
            state.PauseTiming();
            dump.edit->SetSelection(0, 0, true);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_MoveCaretRight)->Unit(benchmark::kMicrosecond);

// Down and up over two lines: each key repaints the line left and the line reached.
void BM_MoveCaretDownUp(benchmark::State& state)
{
    ShownDump dump;
    if (!dump.Ready()) {
        state.SkipWithError("the dump has no focus");
        return;
    }
    dump.edit->SetSelection(5 * 16 + 3, 0, true);
    bool down = true;
    for (auto _ : state) {
        QTest::keyClick(dump.edit, down ? Qt::Key_Down : Qt::Key_Up);
        down = !down;
    }
}
BENCHMARK(BM_MoveCaretDownUp)->Unit(benchmark::kMicrosecond);

// A key that scrolls the view: the whole dump is repainted at once, and the scroll bar
// repaints itself from the event loop, counted here too.
void BM_ScrollOneLine(benchmark::State& state)
{
    ShownDump dump;
    if (!dump.Ready()) {
        state.SkipWithError("the dump has no focus");
        return;
    }
    bool down = true;
    for (auto _ : state) {
        QTest::keyClick(dump.edit, down ? Qt::Key_PageDown : Qt::Key_PageUp);
        QCoreApplication::processEvents();
        down = !down;
    }
}
BENCHMARK(BM_ScrollOneLine)->Unit(benchmark::kMicrosecond);

// Every line of the dump changed (a new sector shown): all of them are drawn again.
void BM_FullPaintOfNewData(benchmark::State& state)
{
    ShownDump dump;
    if (!dump.Ready()) {
        state.SkipWithError("the dump has no focus");
        return;
    }
    std::uint8_t fill = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dump.data.fill(++fill);
        state.ResumeTiming();
        dump.edit->SetSelection(0, 0, true);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FullPaintOfNewData)->Unit(benchmark::kMicrosecond);

// The dump painted again with nothing changed, as when the window is uncovered.
void BM_FullPaint(benchmark::State& state)
{
    ShownDump dump;
    if (!dump.Ready()) {
        state.SkipWithError("the dump has no focus");
        return;
    }
    for (auto _ : state)
        dump.edit->repaint();
}
BENCHMARK(BM_FullPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
