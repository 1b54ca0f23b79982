#pragma once
// TForm_SessionNote: the note the user may leave on a finished session, asked when the
// viewer closes. Its results are the note (empty when none) and the "do not prompt again"
// choice; the window sends nothing itself except DISNOTE when cancelled with the box checked.

#include <QDialog>

#include "viewer/desktop_view_interface.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;

class TForm_SessionNote : public QDialog {
 public:
  static constexpr int kMaxNoteLength = 1000;

  TForm_SessionNote(QWidget* AOwner, IRemoterdDesktopView* dv, const QString& idSessione, const QString& HostFmt);

  QString note;
  bool disbaleNote = false;

  // Controls, named as the language file knows them.
  QLabel* scGPLabel_TitleNote = nullptr;
  QTextEdit* scRichEdit_SessionNote = nullptr;
  QCheckBox* scGPCheckBox_DoNotPrompt = nullptr;
  QPushButton* btnAnnulla = nullptr;
  QPushButton* btnOK = nullptr;

  void btnOKClick();
  void btnAnnullaClick();

 private:
  IRemoterdDesktopView* fmain_;  // not owned
  QString idsessione_;
  QString hostFmt_;
};
