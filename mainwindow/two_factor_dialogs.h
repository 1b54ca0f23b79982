#pragma once
// Two-factor authentication in the main program: the six-digit one-time-code prompt, the
// set-up dialog that shows the QR code of the secret the cloud service issues and confirms it
// with a first code, and the QR symbol itself (libqrencode).

#include <QImage>
#include <QString>
#include <functional>
#include <optional>

#include "mainwindow/dialogs/styled_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class IRemoteMainForm;

// The modules of a QR symbol: one pixel per module, black for dark, with a quiet zone of
// `quietZone` white modules around it. The text is encoded as 8-bit bytes (ISO-8859-1 for
// the set-up URI); null when it cannot be encoded.
QImage MW_QrCodeImage(const QByteArray& data, int quietZone = 1);

// The value of the "secret=" parameter of a set-up text (up to the next "&"), else empty.
QString MW_ExtractSecretParam(const QString& text);

// Where a QR bitmap of bitmapSize goes in a paint box of boxSize: scaled uniformly by the
// width ratio when the box is narrower than high, else by the height ratio, at the top left,
// whole pixels.
QRect MW_QrCodeTarget(const QSize& boxSize, const QSize& bitmapSize);

class TForm_OtpCodeRequest : public TStyledDialog {
 public:
  explicit TForm_OtpCodeRequest(QWidget* owner);

  // Shows or hides the "invalid code" mark (shown after a refused code until the user types).
  void UpdateInvalidCodeMark();
  void SetInstruction(const QString& text);
  QString OtpCode() const { return _otpcode; }

  QLineEdit* scGPEdit_VerificationCode = nullptr;
  QLabel* scGPLabel_MFaIstructionsDown = nullptr;
  QLabel* scGPCharGlyphButton_AccountCheck = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnEnable = nullptr;

 private:
  void codeChanged(const QString& text);
  QString _otpcode;
};

// Asks the code with the real prompt (modal, over `owner`); nothing when cancelled.
std::optional<QString> MW_AskOtpCode(QWidget* owner, const QString& instruction);

// What the set-up dialog needs of the cloud: the set-up text with the cookie pair of its
// session, and the confirmation of the first code. Defaults run the REST calls.
struct TTwoFactorCloud {
  // True with the otpauth set-up text and the cookie pair.
  std::function<bool(QString& setupText, QString& cookieName, QString& cookieValue)> requestSetup;
  std::function<bool(const QString& code, const QString& cookieName, const QString& cookieValue)> enable;
};
TTwoFactorCloud MW_RestTwoFactorCloud();

class TForm_TwoFactorAuth : public TStyledDialog {
 public:
  // `fmain`: the main window (weak), told about the busy bar and the toggle through its
  // call-back interface. `onEnabled`: runs after the cloud accepted the first code.
  TForm_TwoFactorAuth(QWidget* owner, IRemoteMainForm* fmain, TTwoFactorCloud cloud,
                      std::function<void()> onEnabled, std::function<void(const QString& title, const QString& text, bool ok)> notify);

  // Fetches the set-up text (called when shown).
  void LoadSetup();
  void UpdateQrCode(const QString& text);
  static QString ExtractSecretParam(const QString& text) { return MW_ExtractSecretParam(text); }
  // "Enable authentication": confirms the typed code with the cloud.
  void btnOKClick();
  void btnCancelClick();
  const QImage& QRCodeBitmap() const { return QRCodeBitmap_; }
  // The set-up text the cloud issued (holds the secret: never logged).
  QString SetupText() const { return setupText_; }
  // The outcome of the confirmation: nothing until one ran.
  std::optional<bool> Enabled() const { return enabled_; }

  QWidget* scGPPanel_BarCode = nullptr;
  QLabel* scGPLabel_BarCodeCaption = nullptr;
  QWidget* PaintBox_QrCode = nullptr;
  QLabel* scGPLabel_Code = nullptr;
  QLineEdit* scGPEdit_VerificationCode = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnEnable = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  IRemoteMainForm* _fmain;
  TTwoFactorCloud cloud_;
  std::function<void()> onEnabled_;
  std::function<void(const QString&, const QString&, bool)> notify_;
  QImage QRCodeBitmap_;
  QString _cookieNameWF, _cookieValueWF;
  QString setupText_;
  bool loaded_ = false;
  std::optional<bool> enabled_;
};
