#pragma once
// Text edits of session descriptions before they leave or enter the engine: the
// chosen codecs' payload types move to the front of their media line, and the
// description applied as the remote one carries the video bit-rate limits and the
// Opus bit rate. Every rewritten text ends each line, the last included, with CR LF.

#include "engine/core/ice_servers.h"

#include <QString>
#include <QStringList>

namespace SdpRewrite {

// Splits on CR LF, lone CR or lone LF; a final line break does not start a new line.
QStringList SplitLines(const QString& sdp);
// Joins with CR LF after every line.
QString JoinLines(const QStringList& lines);

// Moves the payload types whose rtpmap names `codec` to the front of the last
// "m=audio " (audio) or "m=video " line. Unchanged when there is no such line or no
// such payload type.
QString PreferCodec(const QString& sdp, const QString& codec, bool audio);

// Appends ";x-google-start/max/min-bitrate=" (kilobits) to the H264 format lines and
// writes "b=AS:" + max kilobits after every "a=mid:video" line when max is set.
// Values in bits per second, 0 = not set.
QString AddVideoBitrates(const QString& sdp, int startBps, int maxBps, int minBps);

// Sets one bit-rate parameter on the format line(s) of the codec's first payload type:
// "x-google-start-bitrate=" + rate for video, "maxaveragebitrate=" + rate * 1000 for audio
// (rate in kilobits per second). Adds a format line when the payload type has none.
QString SetCodecBitrate(const QString& codec, bool video, const QString& sdp, int rateKbps);

// What drives the edits: the client's codec and bit-rate settings.
struct TSdpRewriteSettings {
  bool VideoCallEnabled = true;
  TVideoCodec VideoCodec = TVideoCodec::VP8;
  bool AudioCallEnabled = true;
  TAudioCodec AudioCodec = TAudioCodec::OPUS;
  int AudioBitrate = 0;  // kilobits per second, 0 = no edit
  TVideoConstraints VideoConstraints;
};

// The edits of a description the local engine created: codec preference only.
QString RewriteLocalSdp(const QString& sdp, const TSdpRewriteSettings& settings);
// The edits of a description applied as the remote one: preference, then limits.
QString RewriteRemoteSdp(const QString& sdp, const TSdpRewriteSettings& settings);

}  // namespace SdpRewrite
