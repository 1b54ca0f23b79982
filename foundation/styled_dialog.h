#pragma once
// The look every dialog of our programs shares: a borderless window with a title panel of
// its own (program icon, title, close glyph) that drags the window, a white body and the
// accent colour of the main window. The message box and the small input dialogs of the main
// program and of the desktop viewer derive from it.

#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QString>

class QLabel;
class QToolButton;
class QWidget;

// Colours of the main window.
namespace MorvaneColours {
inline const QColor kAccent{0xF4, 0x43, 0x0C};    // selected tiles, the busy bar, marks
inline const QColor kOnline{0x4E, 0xDB, 0x24};    // online marks
inline const QColor kUnavailable{0x80, 0x80, 0x80};
inline const QColor kErrorGlyph{0xFF, 0x40, 0x40};
inline const QColor kWarningGlyph{0xF0, 0xD5, 0x0F};
}  // namespace MorvaneColours

// The font of the dialogs ("Roboto" when installed; the platform's fall-back otherwise).
inline constexpr const char* kDialogFontName = "Roboto";

class TStyledDialog : public QDialog {
 public:
  // titlePanelName / closeButtonName: the object names the language files know.
  TStyledDialog(QWidget* parent, const QString& titlePanelName, const QString& closeButtonName, int titleHeight = 30);

  QWidget* TitlePanel() const { return titlePanel_; }
  QLabel* TitleLabel() const { return titleLabel_; }
  QLabel* TitleIcon() const { return titleIcon_; }
  QToolButton* CloseGlyph() const { return closeGlyph_; }
  // The body below the title panel.
  QWidget* Body() const { return body_; }
  void SetTitleText(const QString& text);

  // Centres the dialog on the screen of its parent (or the primary screen).
  void CentreOnScreen();
  // Centres it over a window.
  void CentreOver(const QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* titlePanel_ = nullptr;
  QLabel* titleIcon_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QToolButton* closeGlyph_ = nullptr;
  QWidget* body_ = nullptr;
  bool dragging_ = false;
  QPoint dragOffset_;
};

// A small padlock glyph (drawn: no font is needed for it).
class QPixmap;
QPixmap MU_LockPixmap(int side, const QColor& colour);

// A push button in the dialogs' style (accent filled for the default action).
void MU_StyleButton(QWidget* button, bool primary);
