/*
 * Asks for one-time codes in two dialogs that share the code field, the button helper and the
 * six-digit rule. The prompt runs modally through MW_AskOtpCode and reads and clears the error
 * state in GV_NewConnectionParam, which decides whether its mark shows. The set-up dialog queues
 * LoadSetup on its first showing; that fetches the text, draws it as a QR image and keeps the
 * cookie pair. btnOKClick sends this pair back with the typed code, so the fetch has to come
 * first. Both cloud calls go through TTwoFactorCloud, whose functions the caller supplies.
 */
#include "mainwindow/two_factor_dialogs.h"

#include <qrencode.h>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "cloud/cloud_globals.h"
#include "cloud/remote_main_form.h"
#include "cloud/rest_thread.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/startup_init.h"
#include "foundation/identity.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/dialogs/message_unit.h"

namespace {

// The PrevErrorType value that, together with Error, makes the prompt show its mark.
constexpr const char* kMfaInvalid = "MFA_INVALID";
constexpr int kCodeLength = 6;

// Empty text fails the conversion. Keeping typed input to digits is the work of the field's
// validator; this check goes with the length test.
bool isWholeNumber(const QString& text) {
  bool ok = false;
  text.toLongLong(&ok);
  return ok;
}

QLineEdit* codeEdit(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QStringLiteral("scGPEdit_VerificationCode"));
  e->setMaxLength(kCodeLength);
  e->setPlaceholderText(QStringLiteral("Verification code"));
  // The pattern accepts zero to six digits, so a half-typed code counts as acceptable input and
  // Enter still emits returnPressed. The handlers of that signal therefore look at the button's
  // state first.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), e));
  e->setAlignment(Qt::AlignCenter);
  QFont f = e->font();
  f.setPointSize(f.pointSize() + 6);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  e->setFont(f);
  return e;
}

QPushButton* dialogButton(QWidget* parent, const char* name, const QString& text, bool primary) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  MU_StyleButton(b, primary);
  return b;
}

}  // namespace

QImage MW_QrCodeImage(const QByteArray& data, int quietZone) {
  // Version 0 lets libqrencode choose the smallest symbol that holds the data at the lowest error
  // correction level. The length is passed explicitly, so the data needs no terminator, and the
  // deleter frees the symbol on every return.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_L),
      QRcode_free);
  if (!code) return {};
  const int modules = code->width;
  // The quiet zone counts on both sides: 25 modules with a zone of 1 give an image 27 pixels wide,
  // and module (0, 0) lands on pixel (1, 1).
  const int side = modules + 2 * quietZone;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  // The library stores one byte per module, row after row. Only the lowest bit tells dark from
  // light; the higher bits describe the module's role and must be masked off.
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1) image.setPixel(x + quietZone, y + quietZone, qRgb(0, 0, 0));
  return image;
}

// A plain, case-sensitive search for the first "secret=", with no percent-decoding. In
// "a?secret=ABC&b=1" the key is at 2, the value starts at 9 and the "&" is at 12, so the result is
// "ABC". Without a following "&" the value runs to the end of the text.
QString MW_ExtractSecretParam(const QString& text) {
  static const QString key = QStringLiteral("secret=");
  const int at = text.indexOf(key);
  if (at < 0) return {};
  const int start = at + int(key.size());
  const int end = text.indexOf(QLatin1Char('&'), start);
  return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

// The shorter side of the box sets the scale, which fits because QR bitmaps are square: 25 by 25
// in a box of 100 by 200 gives a scale of 4 and a rectangle of 100 by 100. An empty bitmap returns
// first, which also avoids a division by zero.
QRect MW_QrCodeTarget(const QSize& box, const QSize& bitmap) {
  if (bitmap.isEmpty()) return {};
  const double scale = box.width() < box.height() ? double(box.width()) / bitmap.width()
                                                  : double(box.height()) / bitmap.height();
  return QRect(0, 0, int(bitmap.width() * scale), int(bitmap.height() * scale));
}

// ===================================================================== code prompt ===

TForm_OtpCodeRequest::TForm_OtpCodeRequest(QWidget* owner)
    : TStyledDialog(owner, QStringLiteral("scGPPanel_Title"), QStringLiteral("scGPCharGlyphButton_Close")) {
  setObjectName(QStringLiteral("TForm_OtpCodeRequest"));
  SetTitleText(LF_TradStr(QStringLiteral("Verification code")));
  setFixedSize(500, 197);
  auto* l = new QVBoxLayout(Body());
  scGPLabel_MFaIstructionsDown = new QLabel(
      LF_TradStr(QStringLiteral("Remote client requires two-factor authentication. Type Verification code")), Body());
  scGPLabel_MFaIstructionsDown->setObjectName(QStringLiteral("scGPLabel_MFaIstructionsDown"));
  scGPLabel_MFaIstructionsDown->setWordWrap(true);
  // The caller may replace this text through SetInstruction; plain text format keeps any markup in
  // it from being interpreted.
  scGPLabel_MFaIstructionsDown->setTextFormat(Qt::PlainText);
  scGPEdit_VerificationCode = codeEdit(Body());
  scGPCharGlyphButton_AccountCheck = new QLabel(Body());
  scGPCharGlyphButton_AccountCheck->setObjectName(QStringLiteral("scGPCharGlyphButton_AccountCheck"));
  scGPCharGlyphButton_AccountCheck->setEnabled(false);
  auto* codeRow = new QHBoxLayout();
  codeRow->addWidget(scGPEdit_VerificationCode, 1);
  codeRow->addWidget(scGPCharGlyphButton_AccountCheck);
  btnCancel = dialogButton(Body(), "btnCancel", LF_TradStr(QStringLiteral("Cancel")), false);
  btnEnable = dialogButton(Body(), "btnEnable", LF_TradStr(QStringLiteral("Ok")), true);
  btnEnable->setEnabled(false);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnEnable);
  l->addWidget(scGPLabel_MFaIstructionsDown);
  l->addLayout(codeRow);
  l->addLayout(buttons);

  const TNewConnectionParam& p = GV_NewConnectionParam;
  if (p.Error) {
    GF_Log(QStringLiteral("[TForm_OtpCodeRequest.create] GV_NewConnectionParam.Error = true"));
    GF_Log(QStringLiteral("[TForm_OtpCodeRequest.create] ErrorType ") + p.ErrorType + QStringLiteral(" PrevErrorType ") +
           p.PrevErrorType);
  }
  // Runs before the text signal is connected, so the mark reflects the state left by the previous
  // attempt until the first edit clears it.
  UpdateInvalidCodeMark();

  QObject::connect(scGPEdit_VerificationCode, &QLineEdit::textChanged, this,
                   [this](const QString& text) { codeChanged(text); });
  QObject::connect(scGPEdit_VerificationCode, &QLineEdit::returnPressed, this, [this]() {
    if (btnEnable->isEnabled()) btnEnable->click();
  });
  QObject::connect(btnEnable, &QPushButton::clicked, this, [this]() {
    // The code is copied before the dialog ends, so OtpCode() gives the accepted text and stays
    // empty after a cancel.
    _otpcode = scGPEdit_VerificationCode->text();
    done(mrOk);
  });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this]() {
    // Cancel also forgets the earlier refusal, so the mark does not come back in a later prompt
    // until PrevErrorType is set again.
    GV_NewConnectionParam.PrevErrorType.clear();
    done(mrAbort);
  });
  // Removes every connection from the glyph to this dialog, so that a click has just the outcome
  // set below. It must come before the new connect, which has the same receiver and would be
  // removed too.
  QObject::disconnect(CloseGlyph(), nullptr, this, nullptr);
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this]() { done(mrAbort); });
}

void TForm_OtpCodeRequest::SetInstruction(const QString& text) { scGPLabel_MFaIstructionsDown->setText(text); }

// Both conditions count: clearing PrevErrorType alone is enough to take the mark away, even while
// Error stays set.
void TForm_OtpCodeRequest::UpdateInvalidCodeMark() {
  const TNewConnectionParam& p = GV_NewConnectionParam;
  QLabel* mark = scGPCharGlyphButton_AccountCheck;
  if (p.Error && p.PrevErrorType == QLatin1String(kMfaInvalid)) {
    mark->setText(LF_TradStr(QStringLiteral("invalid code")));
    mark->setStyleSheet(QStringLiteral("color: #F4430C;"));
  } else {
    mark->setText(QString());
    mark->setStyleSheet(QStringLiteral("color: transparent;"));
  }
}

// Any edit makes the earlier refusal out of date. The shared state is cleared first, because
// UpdateInvalidCodeMark reads it to decide what to show.
void TForm_OtpCodeRequest::codeChanged(const QString& text) {
  GV_NewConnectionParam.PrevErrorType.clear();
  UpdateInvalidCodeMark();
  // "Ok" only with six digits: a code cleared at once must not leave it enabled.
  btnEnable->setEnabled(text.size() == kCodeLength && isWholeNumber(text));
}

// An empty instruction keeps the prompt's default text, and a null owner skips the centring. The
// dialog lives on the stack, so the code is returned as a string of its own.
std::optional<QString> MW_AskOtpCode(QWidget* owner, const QString& instruction) {
  TForm_OtpCodeRequest dialog(owner);
  if (!instruction.isEmpty()) dialog.SetInstruction(instruction);
  if (owner) dialog.CentreOver(owner->window());
  if (dialog.exec() != mrOk || dialog.OtpCode().isEmpty()) return std::nullopt;
  return dialog.OtpCode();
}

// ===================================================================== set-up dialog ===

TTwoFactorCloud MW_RestTwoFactorCloud() {
  // Each function makes its own request thread, starts it and waits while messages are pumped. The
  // calling window can therefore receive events during the call, and callers must guard against
  // being entered again.
  TTwoFactorCloud c;
  c.requestSetup = [](QString& text, QString& cookieName, QString& cookieValue) {
    auto t = std::make_unique<TRestThread>(oRequestEnableMFA);
    // Without a system database the request goes out with an empty device identifier instead of
    // failing here.
    t->SetDeviceGuid(GV_SystemDB ? GV_SystemDB->GetConfigValueS(QString::fromLatin1(kCfgDeviceGuid)) : QString());
    t->SetIdRemote(GV_IDRemote());
    t->Start();
    t->WaitPumpingMessages();
    // On failure the three output arguments stay as the caller passed them; they are filled only
    // after the result is known to be good.
    if (!t->get_result()) {
      GF_Log(QStringLiteral("[TForm_TwoFactorAuth.FormShow] no set-up text: ") + t->get_msg_err(), true);
      return false;
    }
    text = t->ConnstrbarcodeMFA();
    cookieName = t->CookieNameRT();
    cookieValue = t->CookieValueRT();
    return true;
  };
  // The cookie pair has to be the one requestSetup returned, since it ties this code to the set-up
  // already begun. Parameters are set before Start.
  c.enable = [](const QString& code, const QString& cookieName, const QString& cookieValue) {
    auto t = std::make_unique<TRestThread>(oEnableMFA);
    t->setAuthcodeMFA(code);
    t->setCookieNameRT(cookieName);
    t->setCookieValueRT(cookieValue);
    t->Start();
    t->WaitPumpingMessages();
    return t->get_result();
  };
  return c;
}

namespace {
// Paints the QR bitmap scaled into the paint box.
class TQrPaintBox : public QWidget {
 public:
  // Keeps a pointer to the dialog's bitmap, not a copy: a newly assigned image shows at the next
  // repaint, and the bitmap must exist for as long as the box can paint.
  TQrPaintBox(QWidget* parent, const QImage* bitmap) : QWidget(parent), bitmap_(bitmap) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (bitmap_->isNull()) return;
    // Without smoothing the module edges stay sharp instead of blending into grey, which helps a
    // scanner. The white fill above covers whatever the scaled image leaves free.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(MW_QrCodeTarget(size(), bitmap_->size()), *bitmap_);
  }

 private:
  const QImage* bitmap_;
};
}  // namespace

// Only builds and connects the controls; the cloud is not called until the dialog is shown. The
// main window pointer and the functions may be empty, as each is tested before use.
TForm_TwoFactorAuth::TForm_TwoFactorAuth(QWidget* owner, IRemoteMainForm* fmain, TTwoFactorCloud cloud,
                                         std::function<void()> onEnabled,
                                         std::function<void(const QString&, const QString&, bool)> notify)
    : TStyledDialog(owner, QStringLiteral("scGPPanel_Title"), QStringLiteral("scGPCharGlyphButton_Close")),
      _fmain(fmain),
      cloud_(std::move(cloud)),
      onEnabled_(std::move(onEnabled)),
      notify_(std::move(notify)) {
  setObjectName(QStringLiteral("TForm_TwoFactorAuth"));
  SetTitleText(LF_TradStr(QStringLiteral("Enable Two-Factor Authentication")));
  setFixedSize(646, 349);
  auto* main = new QHBoxLayout(Body());
  scGPPanel_BarCode = new QWidget(Body());
  scGPPanel_BarCode->setObjectName(QStringLiteral("scGPPanel_BarCode"));
  scGPPanel_BarCode->setFixedWidth(250);
  auto* bar = new QVBoxLayout(scGPPanel_BarCode);
  scGPLabel_BarCodeCaption = new QLabel(LF_TradStr(QStringLiteral("Generating barcode ..")), scGPPanel_BarCode);
  scGPLabel_BarCodeCaption->setAlignment(Qt::AlignCenter);
  PaintBox_QrCode = new TQrPaintBox(scGPPanel_BarCode, &QRCodeBitmap_);
  PaintBox_QrCode->setObjectName(QStringLiteral("PaintBox_QrCode"));
  PaintBox_QrCode->setFixedSize(227, 227);
  scGPLabel_Code = new QLabel(scGPPanel_BarCode);
  scGPLabel_Code->setObjectName(QStringLiteral("scGPLabel_Code"));
  scGPLabel_Code->setTextFormat(Qt::PlainText);
  // Selectable, so that the secret can be copied into an app by hand when scanning is not
  // possible.
  scGPLabel_Code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scGPLabel_Code->setAlignment(Qt::AlignCenter);
  QFont codeFont = scGPLabel_Code->font();
  codeFont.setPointSizeF(codeFont.pointSizeF() * 0.8);
  scGPLabel_Code->setFont(codeFont);
  bar->addWidget(scGPLabel_BarCodeCaption);
  bar->addWidget(PaintBox_QrCode, 0, Qt::AlignHCenter);
  bar->addWidget(scGPLabel_Code);
  main->addWidget(scGPPanel_BarCode);

  auto* right = new QVBoxLayout();
  auto* scan = new QLabel(
      LF_TradStr(QStringLiteral("Scan the QR code on the page using an app such as Google Authenticator, 2 FAS, "
                                "Microsoft Authenticator, Twilio Authy. ")),
      Body());
  scan->setWordWrap(true);
  auto* enter = new QLabel(LF_TradStr(QStringLiteral("To enable two-factor authentication, enter the generated OTP code "
                                                     "in the box below and click Enable.")),
                           Body());
  enter->setWordWrap(true);
  scGPEdit_VerificationCode = codeEdit(Body());
  btnCancel = dialogButton(Body(), "btnCancel", LF_TradStr(QStringLiteral("Cancel")), false);
  btnEnable = dialogButton(Body(), "btnEnable", LF_TradStr(QStringLiteral("Enable authentication")), true);
  btnEnable->setEnabled(false);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnEnable);
  right->addWidget(scan);
  right->addWidget(enter);
  right->addStretch(1);
  right->addWidget(scGPEdit_VerificationCode);
  right->addLayout(buttons);
  main->addLayout(right, 1);

  // The button follows the code on every change (a code cleared at once disables it too).
  QObject::connect(scGPEdit_VerificationCode, &QLineEdit::textChanged, this, [this](const QString& text) {
    btnEnable->setEnabled(text.size() == kCodeLength && isWholeNumber(text));
  });
  QObject::connect(scGPEdit_VerificationCode, &QLineEdit::returnPressed, this, [this]() {
    if (btnEnable->isEnabled()) btnOKClick();
  });
  QObject::connect(btnEnable, &QPushButton::clicked, this, [this]() { btnOKClick(); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this]() { btnCancelClick(); });
  // The glyph is rerouted to btnCancelClick, so closing the dialog also resets the main window's
  // toggle and drops the bitmap.
  QObject::disconnect(CloseGlyph(), nullptr, this, nullptr);
  QObject::connect(CloseGlyph(), &QToolButton::clicked, this, [this]() { btnCancelClick(); });
}

// Loads once, however often the dialog is shown. The zero timer puts the fetch after the current
// event, so the dialog can appear before the wait for the cloud begins.
void TForm_TwoFactorAuth::showEvent(QShowEvent* event) {
  TStyledDialog::showEvent(event);
  if (loaded_) return;
  loaded_ = true;
  scGPLabel_BarCodeCaption->setVisible(true);
  QPointer<TForm_TwoFactorAuth> guard(this);
  QTimer::singleShot(0, this, [guard]() {
    if (guard) guard->LoadSetup();
  });
}

// Runs from a timer, so standard exceptions are logged here and not passed into the event loop. A
// failed or empty answer leaves the caption visible and the code label blank.
void TForm_TwoFactorAuth::LoadSetup() {
  try {
    if (_fmain) _fmain->ShowThreadBar();
    QString text;
    // The cookie pair goes straight into the members, where btnOKClick finds it later.
    if (cloud_.requestSetup && cloud_.requestSetup(text, _cookieNameWF, _cookieValueWF) && !text.isEmpty()) {
      setupText_ = text;
      UpdateQrCode(text);
      scGPLabel_Code->setText(ExtractSecretParam(text));
      scGPLabel_BarCodeCaption->setVisible(false);
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TForm_TwoFactorAuth.FormShow] EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TForm_TwoFactorAuth::UpdateQrCode(const QString& text) {
  // The set-up text holds the secret: it is never logged.
  GF_Log(QStringLiteral("[TForm_TwoFactorAuth.UpdateQrCode] QR code updated"));
  // A text that cannot be encoded gives a null image, which the paint box shows as plain white.
  // The box is not told of the assignment, so the repaint has to be requested.
  QRCodeBitmap_ = MW_QrCodeImage(text.toLatin1(), 1);
  PaintBox_QrCode->update();
}

void TForm_TwoFactorAuth::btnOKClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The controls are disabled before the cloud call because that call may pump messages: a second
  // click or a cancel during the wait would otherwise enter the dialog again.
  btnEnable->setEnabled(false);
  btnCancel->setEnabled(false);
  CloseGlyph()->setEnabled(false);
  const QString code = scGPEdit_VerificationCode->text();
  hide();
  bool ok = false;
  try {
    // A missing function or a standard exception leaves ok false, so both end the same way as a
    // refused code.
    ok = cloud_.enable && cloud_.enable(code, _cookieNameWF, _cookieValueWF);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TForm_TwoFactorAuth.btnOKClick] EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
  if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  // The outcome and the dialog result are set before the call-backs run, so one that reads
  // Enabled() sees the finished state.
  enabled_ = ok;
  done(ok ? mrOk : mrAbort);
  if (ok) {
    if (onEnabled_) onEnabled_();
    if (notify_) notify_(QStringLiteral("Success"), QStringLiteral("Two-factor Authentication enabled"), true);
    // Success marks the saved login and the toggle with 1; a failure below sets just the toggle
    // back to 0 and leaves the saved login as it was.
    if (_fmain) {
      _fmain->EnableDisable2FASavedLogin(1);
      _fmain->EnableDisableToggleEnable2FA(1);
    }
  } else {
    if (notify_)
      notify_(QStringLiteral("Warning"), QStringLiteral("Two-factor Authentication not enabled. Please try again"), false);
    if (_fmain) _fmain->EnableDisableToggleEnable2FA(0);
  }
  // The bitmap encodes the secret, so it is dropped once the attempt is over, whatever the
  // outcome.
  QRCodeBitmap_ = QImage();
}

// Ends with mrAbort, as a refused code does, but leaves enabled_ alone; an empty Enabled() tells a
// cancel from a refusal.
void TForm_TwoFactorAuth::btnCancelClick() {
  if (_fmain) _fmain->EnableDisableToggleEnable2FA(0);
  QRCodeBitmap_ = QImage();
  done(mrAbort);
}
