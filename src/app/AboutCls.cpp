#include "app/AboutCls.h"

#include "base/DialogTemplate.h"
#include "base/OwnedDialog.h"
#include "base/Resources.h"
#include "base/TemplateDialog.h"

#include <QEvent>
#include <QFile>
#include <QPainter>
#include <QTimerEvent>
#include <QWindow>

namespace {

constexpr unsigned kAboutHelpText = 1002;
constexpr int kFrameControlId = 1001;
constexpr const char* kSoundPath = ":/sounds/ABOUTSOUND.wav";

}  // namespace

// The inside of the picture frame. Transparent while no picture is shown, so the texts
// beneath it stay visible; once the picture is shown it covers them.
class CAboutPicture : public QWidget
{
public:
    CAboutPicture(CAboutDlg* dialog, QWidget* frame) : QWidget(frame), m_pDialog(dialog)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_pDialog->PaintPicture(painter);
    }

private:
    const CAboutDlg* m_pDialog;
};

// --- CAboutCls -------------------------------------------------------------------

CAboutCls::CAboutCls(QWidget* parent) : CGenericClass(parent) {}

int CAboutCls::Execute()
{
    EnableSelector(false);
    {
        COwnedDialog<CAboutDlg> box(QStringLiteral("About1"), m_pParent, kFrameControlId);
        box.Exec();
        if (box.Gone())
            return 0;
    }
    EnableSelector(true);
    return 0;
}

CExtString& CAboutCls::GetHelpText(CExtString& text)
{
    return text.Load(kAboutHelpText);
}

// --- CAboutDlg -------------------------------------------------------------------

CAboutDlg::CAboutDlg(const QString& templateName, QWidget* owner, int frameId, const QString& picturePath)
    : QDialog(owner), m_nFrameID(frameId), m_sound(QLatin1String(kSoundPath))
{
    if (const std::optional<CDialogTemplate> dialogTemplate = CDialogTemplate::Load(templateName)) {
        CTemplateDialog::Build(this, *dialogTemplate);
        // A box with an owner is placed relative to the owner's client area.
        const CDialogUnits units = CTemplateDialog::UnitsOf(this);
        const QPoint offset(units.X(dialogTemplate->rect.x()), units.Y(dialogTemplate->rect.y()));
        move(owner ? owner->mapToGlobal(offset) : offset);
    }
    PlaySound();
    // On a screen of twice the pixel density the picture drawn for it, when there is one.
    const QStringList pictures = CResources::ImageFiles(picturePath);
    if (!pictures.isEmpty())
        m_bmpPicture.load(devicePixelRatioF() > 1.0 ? pictures.last() : pictures.first());
    OnInitDialog();
}

CAboutDlg::~CAboutDlg()
{
    m_timer.stop();
}

void CAboutDlg::PlaySound()
{
    // Without the sound or a sound device the box simply stays silent.
    if (!QFile::exists(QLatin1String(kSoundPath)))
        return;
    m_sound.Play();
}

void CAboutDlg::OnInitDialog()
{
    if (QWidget* frame = CTemplateDialog::Control(this, m_nFrameID)) {
        m_rcFrame = frame->rect().adjusted(1, 1, -1, -1);
        m_pPicture = new CAboutPicture(this, frame);
        m_pPicture->setGeometry(m_rcFrame);
    }
    m_nFrameHeight = m_rcFrame.height();
    m_nFrameWidth = m_rcFrame.width();
    // In the units of the window: a double-density picture counts as its normal size.
    const QSizeF pictureSize = m_bmpPicture.deviceIndependentSize();
    m_nBmpHeight = qRound(pictureSize.height());
    m_nBmpWidth = qRound(pictureSize.width());
    m_scroll.SetHeights(m_nFrameHeight, m_nBmpHeight);
    m_timer.start(kTimerPeriodMs, this);
}

void CAboutDlg::OnTimer()
{
    const std::optional<int> row = m_scroll.Tick();
    if (!row)
        return;
    m_nShownRow = row;
    if (m_pPicture)
        m_pPicture->repaint();
}

void CAboutDlg::PaintPicture(QPainter& painter) const
{
    if (!m_nShownRow || m_bmpPicture.isNull())
        return;
    // The whole width of the picture, stretched to the frame; rows are copied one to one.
    // The source rectangle counts the picture's own pixels.
    const qreal ratio = m_bmpPicture.devicePixelRatio();
    painter.drawPixmap(QRectF(0, 0, m_nFrameWidth, m_nFrameHeight), m_bmpPicture,
                       QRectF(0, *m_nShownRow * ratio, m_nBmpWidth * ratio, m_nFrameHeight * ratio));
}

void CAboutDlg::RestartAnimation()
{
    m_scroll.Restart();
    m_nShownRow.reset();
    update();
    if (m_pPicture)
        m_pPicture->update();
}

void CAboutDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        OnTimer();
    else
        QDialog::timerEvent(event);
}

void CAboutDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    RestartAnimation();
}

void CAboutDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Activation and deactivation repaint the caption.
    if (event->type() == QEvent::ActivationChange)
        RestartAnimation();
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Uncovered by another window (or restored): the frame is painted again.
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        RestartAnimation();
    return QDialog::eventFilter(watched, event);
}
