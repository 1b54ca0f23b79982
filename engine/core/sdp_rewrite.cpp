/*
 * Rewrites session descriptions as plain text. RewriteLocalSdp and RewriteRemoteSdp both start
 * with applyPreference, which runs PreferCodec for the enabled media; the remote path then passes
 * that result through AddVideoBitrates and SetCodecBitrate. Each editing step splits the text into
 * lines, changes the list and joins it again, so the steps can be chained and keep no state
 * between calls.
 */
#include "engine/core/sdp_rewrite.h"

#include <QRegularExpression>

namespace SdpRewrite {

namespace {

const QString kRtpmapPrefix = QStringLiteral("a=rtpmap:");
const QString kFmtpPrefix = QStringLiteral("a=fmtp:");

// Captures the payload type of an rtpmap line: "VP9" against "a=rtpmap:98 VP9/90000" gives "98".
// The match is case-sensitive and open at the end, so the clock rate may follow the name.
QRegularExpression rtpmapPattern(const QString& codec) {
  return QRegularExpression(QStringLiteral("^a=rtpmap:(\\d+) ") +
                            QRegularExpression::escape(codec));
}

// The payload type of a format line must match whole: the line of 111 is not a line of 11.
QRegularExpression fmtpPattern(const QString& payload) {
  return QRegularExpression(QStringLiteral("^a=fmtp:") + QRegularExpression::escape(payload) +
                            QStringLiteral("(?!\\d)"));
}

// VP8 leaves the switch and shares the final return, so a value outside the enumeration also gives
// a usable name.
const char* codecName(TVideoCodec codec) {
  switch (codec) {
    case TVideoCodec::H264: return "H264";
    case TVideoCodec::VP9: return "VP9";
    case TVideoCodec::VP8: break;
  }
  return "VP8";
}

// Of the audio codecs only ISAC causes a move; with another choice the audio line keeps the order
// it came with. The video codec is moved to the front whichever it is.
QString applyPreference(QString sdp, const TSdpRewriteSettings& s) {
  if (s.AudioCallEnabled && s.AudioCodec == TAudioCodec::ISAC)
    sdp = PreferCodec(sdp, QStringLiteral("ISAC"), true);
  if (s.VideoCallEnabled) sdp = PreferCodec(sdp, QString::fromLatin1(codecName(s.VideoCodec)), false);
  return sdp;
}

}  // namespace

QStringList SplitLines(const QString& sdp) {
  // CR LF must come first in the alternation; otherwise each CR LF would count as two breaks and
  // leave an empty line between.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = sdp.split(lineBreak);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QString JoinLines(const QStringList& lines) {
  QString out;
  for (const QString& line : lines) {
    out += line;
    out += QStringLiteral("\r\n");
  }
  return out;
}

// With H264 mapped to 102, "m=video 9 UDP/TLS/RTP/SAVPF 96 98 102" becomes "m=video 9
// UDP/TLS/RTP/SAVPF 102 96 98". The rtpmap lines of the whole description are gathered first,
// whatever section they stand in.
QString PreferCodec(const QString& sdp, const QString& codec, bool audio) {
  const QString mediaPrefix = audio ? QStringLiteral("m=audio ") : QStringLiteral("m=video ");
  const QRegularExpression pattern = rtpmapPattern(codec);
  QStringList lines = SplitLines(sdp);
  qsizetype mediaIndex = -1;
  QStringList preferred;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line.startsWith(mediaPrefix)) {
      mediaIndex = i;
    } else if (line.startsWith(kRtpmapPrefix)) {
      const QRegularExpressionMatch m = pattern.match(line);
      if (m.hasMatch() && m.capturedLength(0) > 0 && !preferred.contains(m.captured(1)))
        preferred.append(m.captured(1));
    }
  }
  // The text goes back exactly as it came here, while every later return has its line ends turned
  // into CR LF.
  if (mediaIndex < 0 || preferred.isEmpty()) return sdp;

  // The first three fields are the media kind, the port and the protocol; the payload types start
  // at index 3.
  const QStringList fields = lines[mediaIndex].split(QLatin1Char(' '));
  if (fields.size() <= 3) return JoinLines(lines);
  const QStringList formats = fields.mid(3);
  QStringList rebuilt = fields.mid(0, 3);
  // Only payload types the line already offers move; one of another media section
  // would name a format this section has no rtpmap for.
  for (const QString& p : preferred)
    if (formats.contains(p)) rebuilt.append(p);
  // The other payload types follow in their old relative order, so none is lost.
  for (const QString& f : formats)
    if (!preferred.contains(f)) rebuilt.append(f);
  lines[mediaIndex] = rebuilt.join(QLatin1Char(' '));
  return JoinLines(lines);
}

QString AddVideoBitrates(const QString& sdp, int startBps, int maxBps, int minBps) {
  QString suffix;
  // Integer division drops the remainder: 1200000 gives 1200, and 999 gives 0.
  if (startBps > 0) suffix += QStringLiteral(";x-google-start-bitrate=") + QString::number(startBps / 1000);
  if (maxBps > 0) suffix += QStringLiteral(";x-google-max-bitrate=") + QString::number(maxBps / 1000);
  if (minBps > 0) suffix += QStringLiteral(";x-google-min-bitrate=") + QString::number(minBps / 1000);
  const QStringList lines = SplitLines(sdp);
  QStringList out;
  out.reserve(lines.size() + 2);
  for (const QString& line : lines) {
    if (line.startsWith(kFmtpPrefix) && line.contains(QStringLiteral("level-asymmetry-allowed")))
      out.append(line + suffix);
    else
      out.append(line);
    if (maxBps > 0 && line.startsWith(QStringLiteral("a=mid:video")))
      out.append(QStringLiteral("b=AS:") + QString::number(maxBps / 1000));
  }
  return JoinLines(out);
}

// With opus at payload type 111 and a rate of 32, "a=fmtp:111 minptime=10" becomes "a=fmtp:111
// minptime=10; maxaveragebitrate=32000".
QString SetCodecBitrate(const QString& codec, bool video, const QString& sdp, int rateKbps) {
  QStringList lines = SplitLines(sdp);
  const QRegularExpression pattern = rtpmapPattern(codec);
  qsizetype rtpmapIndex = -1;
  QString payload;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].startsWith(kRtpmapPrefix)) continue;
    const QRegularExpressionMatch m = pattern.match(lines[i]);
    if (m.hasMatch()) {
      rtpmapIndex = i;
      payload = m.captured(1);
      break;
    }
  }
  if (rtpmapIndex < 0) return sdp;

  // The product is widened to 64 bits because an int would overflow from 2147484 kilobits upwards.
  const QString parameter = video ? QStringLiteral("x-google-start-bitrate=") + QString::number(rateKbps)
                                  : QStringLiteral("maxaveragebitrate=") +
                                        QString::number(qint64(rateKbps) * 1000);
  const QRegularExpression fmtp = fmtpPattern(payload);
  bool found = false;
  for (QString& line : lines) {
    if (line.startsWith(kFmtpPrefix) && fmtp.match(line).hasMatch()) {
      line += QStringLiteral("; ") + parameter;
      found = true;
    }
  }
  // The loop above changes texts but not the number of lines, so rtpmapIndex still points at the
  // rtpmap line and the new format line lands directly below it.
  if (!found) lines.insert(rtpmapIndex + 1, kFmtpPrefix + payload + QLatin1Char(' ') + parameter);
  return JoinLines(lines);
}

QString RewriteLocalSdp(const QString& sdp, const TSdpRewriteSettings& settings) {
  return applyPreference(sdp, settings);
}

QString RewriteRemoteSdp(const QString& sdp, const TSdpRewriteSettings& settings) {
  QString out = applyPreference(sdp, settings);
  const TVideoConstraints& vc = settings.VideoConstraints;
  if (settings.VideoCallEnabled && (vc.StartBitRate > 0 || vc.MaxBitRate > 0 || vc.MinBitRate > 0))
    out = AddVideoBitrates(out, vc.StartBitRate, vc.MaxBitRate, vc.MinBitRate);
  // The name is lower case because the rtpmap match is case-sensitive. The rate is written for
  // Opus even when ISAC is the preferred codec.
  if (settings.AudioCallEnabled && settings.AudioBitrate > 0)
    out = SetCodecBitrate(QStringLiteral("opus"), false, out, settings.AudioBitrate);
  return out;
}

}  // namespace SdpRewrite
