#include "app/desktop_sequential_page_transition.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "shared/theme/app_theme.h"

#include <QEasingCurve>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <utility>
#include <vector>

namespace zarv {

namespace {

constexpr qsizetype kSpares = 2;
// Pages changed one after another reuse the memory; a window left alone
// gives it back.
constexpr int kKeepSparesMs = 5000;
// The height of page a frame draws at most of a picture, about: a picture
// of a page of the usual window takes two frames, of a full screen three.
constexpr int kPartHeight = 360;
constexpr int kMostParts = 4;
// How many parts a page of `height` is drawn, or uncovered, in.
int partsOfHeight(int height) { return std::clamp((height + kPartHeight - 1) / kPartHeight, 1, kMostParts); }
constexpr QWidget::RenderFlags kPictureFlags =
    QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask;

} // namespace

qreal desktopSequentialPageOpacity(qreal animation, qreal coveringAnimation) {
  const qreal entrance = std::clamp((animation - 0.5) / 0.5, 0.0, 1.0);
  const qreal covered = std::clamp(coveringAnimation / 0.5, 0.0, 1.0);
  const qreal in = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(entrance);
  const qreal out = 1.0 - QEasingCurve(QEasingCurve::InCubic).valueForProgress(covered);
  return std::clamp(in * out, 0.0, 1.0);
}

PageFadeCover::PageFadeCover(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-shell-page-fade"));
  // Every pixel is painted: the widgets beneath are left alone.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Clicks during the change reach the page beneath, as without a fade.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  m_dropSpares = new QTimer(this);
  m_dropSpares->setSingleShot(true);
  m_dropSpares->setInterval(kKeepSparesMs);
  connect(m_dropSpares, &QTimer::timeout, this, [this] { m_spares.clear(); });
}

int PageFadeCover::pictureParts(const QWidget *page) {
  if (page == nullptr) {
    return 1;
  }
  return partsOfHeight(page->height());
}

QPixmap PageFadeCover::takeMemoryFor(const QWidget *page) {
  const qsizetype spare = spareFor(page);
  if (spare >= 0) {
    return m_spares.takeAt(spare);
  }
  const qreal ratio = page->devicePixelRatioF();
  QPixmap picture(page->size() * ratio);
  picture.setDevicePixelRatio(ratio);
  return picture;
}

QPixmap PageFadeCover::picturePartOf(QWidget *page) {
  if (page == nullptr) {
    dropPartialPicture();
    return QPixmap();
  }
  const qreal ratio = page->devicePixelRatioF();
  if (m_partialPage != page || m_partial.size() != page->size() * ratio || m_partial.devicePixelRatio() != ratio) {
    dropPartialPicture();
    m_partialPage = page;
    m_partial = takeMemoryFor(page);
    m_partsDrawn = 0;
  }
  const int parts = pictureParts(page);
  const int top = page->height() * m_partsDrawn / parts;
  const int bottom = page->height() * (m_partsDrawn + 1) / parts;
  const QRect part(0, top, page->width(), bottom - top);
  {
    // As QWidget::grab draws, over what the memory held before.
    QPainter clear(&m_partial);
    clear.setCompositionMode(QPainter::CompositionMode_Source);
    clear.fillRect(part, Qt::transparent);
  }
  page->render(&m_partial, part.topLeft(), QRegion(part), kPictureFlags);
  if (++m_partsDrawn < parts) {
    return QPixmap();
  }
  m_partialPage = nullptr;
  m_partsDrawn = 0;
  return std::exchange(m_partial, QPixmap());
}

void PageFadeCover::dropPartialPicture() {
  m_partialPage = nullptr;
  m_partsDrawn = 0;
  keepSpare(std::exchange(m_partial, QPixmap()));
}

qsizetype PageFadeCover::spareFor(const QWidget *page) const {
  const qreal ratio = page->devicePixelRatioF();
  const QSize pixels = page->size() * ratio;
  for (qsizetype i = 0; i < m_spares.size(); ++i) {
    if (m_spares.at(i).size() == pixels && m_spares.at(i).devicePixelRatio() == ratio) {
      return i;
    }
  }
  return -1;
}

bool PageFadeCover::awaitsSpareFor(const QWidget *page) const {
  return page != nullptr && m_makingSpares && m_partialPage != page && spareFor(page) < 0;
}

void PageFadeCover::prepareSpares(const QSize &pageSize, qreal devicePixelRatio) {
  const QSize pixels = pageSize * devicePixelRatio;
  if (pixels.isEmpty() || m_makingSpares) {
    return;
  }
  const auto kept = std::count_if(m_spares.cbegin(), m_spares.cend(), [&](const QPixmap &spare) {
    return spare.size() == pixels && spare.devicePixelRatio() == devicePixelRatio;
  });
  if (kept >= kSpares) {
    m_dropSpares->start();
    return;
  }
  m_makingSpares = true;
  runDetached(makeSpares(QPointer<PageFadeCover>(this), pixels, devicePixelRatio, int(kSpares - kept)),
              QStringLiteral("Page pictures"));
}

QCoro::Task<void> PageFadeCover::makeSpares(QPointer<PageFadeCover> cover, QSize pixels, qreal devicePixelRatio,
                                            int count) {
  std::vector<QImage> made;
  try {
    made = co_await onWorker([pixels, count] {
      std::vector<QImage> images;
      for (int i = 0; i < count; ++i) {
        // The format a picture of a page is drawn in: taken as it is,
        // without a copy, and filled, so that the memory is there.
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        images.push_back(std::move(image));
      }
      return images;
    });
  } catch (...) {
    // Then the pictures are made where they are taken, as without this.
  }
  if (!cover) {
    co_return;
  }
  cover->m_makingSpares = false;
  for (QImage &image : made) {
    if (image.isNull()) {
      continue;
    }
    QPixmap spare = QPixmap::fromImage(std::move(image));
    spare.setDevicePixelRatio(devicePixelRatio);
    cover->keepSpare(std::move(spare));
  }
}

void PageFadeCover::keepSpare(QPixmap picture) {
  if (picture.isNull()) {
    return;
  }
  m_spares.prepend(std::move(picture));
  while (m_spares.size() > kSpares) {
    m_spares.removeLast();
  }
  m_dropSpares->start();
}

void PageFadeCover::setPicture(const QWidget *page, QPixmap picture) {
  m_page = page;
  keepSpare(std::exchange(m_picture, std::move(picture)));
  update();
}

void PageFadeCover::clearPicture() {
  m_page = nullptr;
  keepSpare(std::exchange(m_picture, QPixmap()));
}

void PageFadeCover::setOpacity(qreal opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == m_opacity) {
    return;
  }
  m_opacity = opacity;
  update();
}

void PageFadeCover::uncoverInParts() {
  m_uncoverTimer.stop();
  m_coveredArea = geometry();
  m_uncoverParts = partsOfHeight(m_coveredArea.height());
  m_partsUncovered = 0;
  m_uncoveredTop = 0;
  // A millisecond: the next part goes in a later turn than the drawing of
  // the one before, never in the same.
  m_uncoverTimer.start(1, Qt::PreciseTimer, this);
  uncoverNextPart();
}

void PageFadeCover::uncoverNextPart() {
  if (++m_partsUncovered >= m_uncoverParts) {
    hideNow();
    return;
  }
  m_uncoveredTop = m_coveredArea.height() * m_partsUncovered / m_uncoverParts;
  setGeometry(m_coveredArea.adjusted(0, m_uncoveredTop, 0, 0));
}

void PageFadeCover::hideNow() {
  const bool uncovering = m_uncoverTimer.isActive();
  m_uncoverTimer.stop();
  hide();
  if (uncovering) {
    setGeometry(m_coveredArea);
  }
  m_uncoveredTop = 0;
  m_partsUncovered = 0;
  m_uncoverParts = 0;
  dropPartialPicture();
  clearPicture();
}

void PageFadeCover::timerEvent(QTimerEvent *event) {
  if (event->timerId() != m_uncoverTimer.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  uncoverNextPart();
}

void PageFadeCover::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), AppTheme::dark().background);
  if (!m_picture.isNull() && m_opacity > 0.0) {
    painter.setOpacity(m_opacity);
    // While it goes in parts, the part of the picture still covered.
    painter.drawPixmap(QPoint(0, -m_uncoveredTop), m_picture);
  }
}

} // namespace zarv
