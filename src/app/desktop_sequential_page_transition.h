#pragma once

// Pages change in sequence, never blended: the old page fades out during the
// first half of the change, the new one fades in during the second half.

#include <QBasicTimer>
#include <QList>
#include <QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace zarv {

// A page's opacity for its entrance progress and the progress of a page
// covering it (both 0..1): invisible for the first half of its entrance, then
// easing in (cubic); gone by the middle of being covered (cubic ease-in).
qreal desktopSequentialPageOpacity(qreal animation, qreal coveringAnimation);

// What the user sees of the page area while pages change: a still picture
// of a page, taken once, drawn at an opacity over the shell's background.
// It is opaque, so the pages beneath it are not drawn while it shows: a
// frame of the fade costs one blend of a picture, however much the page
// holds (drawing a page through an opacity effect renders the whole page
// again for every frame).
class PageFadeCover : public QWidget {
  Q_OBJECT
public:
  explicit PageFadeCover(QWidget *parent = nullptr);

  // A picture of `page` as it shows (a hidden page is laid out for it as
  // it would be shown), drawn a part per call, top to bottom, so that no
  // frame of a change draws the whole of a large page: answers the picture
  // with the call that draws its last part, a null picture before. A call
  // for another page, or for the page at another size, starts again. It is
  // drawn into the memory of a picture this cover let go of, when one of
  // the same size is kept: a page-sized picture in new memory costs the
  // window thread a fault on every page of it, two per change of page.
  QPixmap picturePartOf(QWidget *page);
  // How many calls a picture of `page` takes.
  static int pictureParts(const QWidget *page);
  // Lets go of a picture not yet whole.
  void dropPartialPicture();
  // Called as a change of page begins, a frame before its first picture:
  // makes the memory of the change's two pictures on a worker (faults and
  // all) unless pictures of that size are kept, so that the window's
  // thread draws into memory made beforehand. A picture asked for before
  // it is there is made in new memory (the shell waits for it instead, see
  // awaitsSpareFor).
  void prepareSpares(const QSize &pageSize, qreal devicePixelRatio);
  // Whether a picture of `page` now would have to be made in new memory
  // while the memory made for it is still on its way from the worker (a
  // picture begun has its memory).
  bool awaitsSpareFor(const QWidget *page) const;
  qsizetype spareCount() const { return m_spares.size(); }
  // The page shown (null when no picture is held) and its picture.
  void setPicture(const QWidget *page, QPixmap picture);
  const QWidget *picturedPage() const { return m_page; }
  const QPixmap &picture() const { return m_picture; }
  void clearPicture();
  void setOpacity(qreal opacity);
  qreal opacity() const { return m_opacity; }
  // Once the cover shows the page beneath as it is (its picture, whole):
  // goes a part per turn, the top first, so that the page is drawn for
  // real a part per turn rather than the whole of it in the turn that ends
  // the change. The first part goes now; a page of one part, all of it.
  void uncoverInParts();
  bool isUncovering() const { return m_uncoverTimer.isActive(); }
  // Hidden now, its picture let go of (also while it goes in parts).
  void hideNow();

protected:
  void paintEvent(QPaintEvent *event) override;
  void timerEvent(QTimerEvent *event) override;

private:
  // Keeps `picture`'s memory for the next pictures, for a short while.
  void keepSpare(QPixmap picture);
  qsizetype spareFor(const QWidget *page) const;
  QPixmap takeMemoryFor(const QWidget *page);
  void uncoverNextPart();
  static QCoro::Task<void> makeSpares(QPointer<PageFadeCover> cover, QSize pixels, qreal devicePixelRatio,
                                      int count);

  const QWidget *m_page = nullptr;
  // A picture being drawn a part per call, and how many parts are drawn.
  const QWidget *m_partialPage = nullptr;
  QPixmap m_partial;
  int m_partsDrawn = 0;
  QPixmap m_picture;
  // Pictures let go of, at most two (the old page's and the new one's),
  // given back once pages stop changing.
  QList<QPixmap> m_spares;
  QTimer *m_dropSpares = nullptr;
  bool m_makingSpares = false;
  qreal m_opacity = 1.0;
  // While going in parts: the place it covered whole, how many parts are
  // gone, and how far down the part still covered begins.
  QBasicTimer m_uncoverTimer;
  QRect m_coveredArea;
  int m_uncoverParts = 0;
  int m_partsUncovered = 0;
  int m_uncoveredTop = 0;
};

} // namespace zarv
