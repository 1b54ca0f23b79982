/*
 * Reads and builds the session's text commands, whose parts are separated by bars. Parse cuts a
 * command into elements, the argument getters turn them into numbers through the decimal helpers,
 * and Build does the reverse. A missing or malformed number yields the caller's fallback instead
 * of an error.
 */
#include "engine/session/text_command.h"

#include <limits>

// Takes an optional sign and the digits 0 to 9, no spaces. The limit of 20 characters just fits
// "-9223372036854775808". On failure value is left untouched.
bool ParseDecimal(const QString& text, int64_t& value) {
  const int n = int(text.size());
  if (n == 0 || n > 20) return false;
  int i = 0;
  bool negative = false;
  if (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')) {
    negative = text[0] == QLatin1Char('-');
    i = 1;
    if (n == 1) return false;
  }
  // Accumulated as a negative number so that the smallest value fits.
  int64_t result = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return false;
    const int digit = int(c - u'0');
    // Tests before multiplying, so nothing overflows. At -922337203685477580 the bound for digit 8
    // is that same number and it passes; for digit 9 the bound is one higher and it is refused.
    if (result < (std::numeric_limits<int64_t>::min() + digit) / 10) return false;
    result = result * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" without a minus gets this far, but its positive value does not fit.
    if (result == std::numeric_limits<int64_t>::min()) return false;
    result = -result;
  }
  value = result;
  return true;
}

// A valid number outside 32 bits, such as "3000000000", gives the fallback too; it is not cut
// down.
int32_t DecimalOr(const QString& text, int32_t fallback) {
  int64_t v = 0;
  if (!ParseDecimal(text, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return fallback;
  return int32_t(v);
}

int64_t Decimal64Or(const QString& text, int64_t fallback) {
  int64_t v = 0;
  return ParseDecimal(text, v) ? v : fallback;
}

TTextCommand TTextCommand::Parse(const QString& data) {
  TTextCommand command;
  command.text_ = data;
  // Empty parts keep the positions fixed: "|A|1||2" gives "", "A", "1", "", "2", so the word is
  // element 1 and an empty argument keeps its place.
  command.elements_ = data.split(QLatin1Char('|'), Qt::KeepEmptyParts);
  return command;
}

QString TTextCommand::element(int n) const {
  // An index out of range reads as an empty string, which ParseDecimal refuses.
  if (n < 0 || n >= elements_.size()) return QString();
  return elements_.at(n);
}

int32_t TTextCommand::intArg(int n, int32_t fallback) const { return DecimalOr(arg(n), fallback); }

int64_t TTextCommand::int64Arg(int n, int64_t fallback) const { return Decimal64Or(arg(n), fallback); }

// Word A with arguments 1 and 2 gives "|A|1|2|" with closingBar and "|A|1|2" without. With no
// arguments both give "|A|".
QString TTextCommand::Build(const QString& word, const QStringList& args, bool closingBar) {
  QString text = QLatin1Char('|') + word + QLatin1Char('|');
  for (int i = 0; i < args.size(); ++i) {
    text += args.at(i);
    if (closingBar || i + 1 < args.size()) text += QLatin1Char('|');
  }
  return text;
}

const std::vector<TDispatchWord>& DispatcherWordList() {
  using namespace MRTCWords;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<TDispatchWord> words = {
      {kChangeActiveMonitor, false}, {kPowerOFFMon, true},  {kPowerONMon, true},     {kCHMon, false},
      {kReq, false},                 {kInfo, false},        {kRMonRes, true},        {kMonRes, false},
      {kMonCHA, false},              {kCHSRes, true},       {kICHMonRes, true},      {kHeartBeat, false},
      {kImAlive, false},             {kRERIGHTS, true},     {kCORIGHTS, true},       {kNoGUI, false},
      {kGUI, false},                 {kQGUIS, false},       {kUAreFreezed, false},   {kCClose, false},
      {kCCloseTU, false},            {kCCloseTR, false},    {kCCloseIS, false},      {kCCloseDS, false},
      {kCCloseRS, false},            {kCCloseCI, false},    {kRHostInfo, false},     {kIHostInfo, false},
      {kExec, false},                {kMouse, false},       {kGListFile, false},     {kGListFileOO, false},
      {kRFile, false},               {kFDeleted, false},    {kFsDeleted, false},     {kDFile, false},
      {kMkDir, false},               {kDCreated, false},    {kCRMFTP, false},        {kCSMFTP, false},
      {kAFTP, false},                {kERFTP, false},       {kSendMeFile, false},    {kSendMeDir, false},
      {kReceiveFile, false},         {kFileLocked, true},   {kInfoFile, false},      {kSendMeChunk, false},
      {kCheckusum10OK, false},       {kFileComplete, false}, {kCheckingFile, false}, {kVerFFailed, false},
      {kStopTransferFile, false},    {kIsVerifyEnded, false}, {kFileError, false},   {kSendFile, false},
      {kProgFile, true},             {kRCPFILE, true},      {kDropPath, false},      {kSTDDFI, true},
      {kSTRECLI, true},              {kSTCLFI, true},       {kGetClip, false},       {kGetClipHDROP, false},
      {kRECBR, false},               {kACSPEPASTE, false},  {kDOSPEPASTE, false},    {kCVQuality, true},
      {kCREMAB, true},
  };
  return words;
}
