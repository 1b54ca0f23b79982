#pragma once
// Reading a viewer's state line from a screenshot: the viewer draws its state as one line of
// text over the empty panel once no screen is shown.

#include <QImage>
#include <QList>
#include <QRect>

namespace e2e {

// The words of the one line of text a viewer shows over its empty panel once no screen is
// shown (its state): the dark pixels of the middle half of the window, away from its edges,
// projected on the columns; ink closer than a word space belongs to one word.
inline QList<QRect> statusWords(const QImage& image) {
  QList<QRect> words;
  if (image.isNull()) return words;
  const int top = image.height() / 4, bottom = image.height() * 3 / 4;
  const int left = image.width() / 20, right = image.width() - image.width() / 20;
  auto ink = [&](int x, int y) { return x >= left && x < right && qGray(image.pixel(x, y)) < 96; };
  int inkTop = -1, inkBottom = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (ink(x, y)) {
        if (inkTop < 0) inkTop = y;
        inkBottom = y;
        break;
      }
  if (inkTop < 0) return words;
  const int lineHeight = inkBottom - inkTop + 1;
  const int space = qMax(7, lineHeight * 3 / 10);
  int start = -1, last = -1;
  for (int x = left; x < right; ++x) {
    bool column = false;
    for (int y = inkTop; y <= inkBottom && !column; ++y) column = ink(x, y);
    if (!column) continue;
    if (start < 0) {
      start = x;
    } else if (x - last - 1 >= space) {
      words << QRect(start, inkTop, last - start + 1, lineHeight);
      start = x;
    }
    last = x;
  }
  if (start >= 0) words << QRect(start, inkTop, last - start + 1, lineHeight);
  return words;
}

// The viewer shows "Disconnected by the remote client": five words, the first the widest
// and "by" the narrowest, whatever the font. The states of a lost link read otherwise
// ("Screencast problem. Trying to reconnect...", "Remote client disconnected. Trying to
// reconnect...", "Reconnection in progress...").
inline bool showsDisconnectedByTheHost(const QImage& viewer) {
  const QList<QRect> words = statusWords(viewer);
  if (words.size() != 5) return false;
  int widest = 0, narrowest = 0;
  for (int i = 1; i < words.size(); ++i) {
    if (words[i].width() > words[widest].width()) widest = i;
    if (words[i].width() < words[narrowest].width()) narrowest = i;
  }
  return widest == 0 && narrowest == 1;
}

}  // namespace e2e
