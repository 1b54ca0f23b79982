#pragma once
// Every built-in key and pass phrase of the program, in one place.
//
// Each has a default (the value that peers, older files and other programs of the system
// expect) and can be overridden without a rebuild: by the environment variable
// "MORVANE_SECRET_<NAME>" (name in upper case) or by the key <name> in section [Secrets] of
// "secrets.ini" below $MORVANE_HOME. The environment wins over the file. Values are never
// logged.

#include <QByteArray>
#include <QString>

namespace MorvaneSecrets {

// A named secret: the override when there is one, else defaultValue.
QString value(const QString& name, const QString& defaultValue);

// The 20-character pass phrase of values written by an older program version.
QString defaultPassPhrase();
// The 8-byte table of XorHexEncode/XorHexDecode, shared with peers and the cloud service.
// An override is given as 16 hexadecimal digits; anything else keeps the default.
QByteArray scrambleTable();
// The 2-character suffix of the machine-bound pass phrase.
QString machineBoundSuffix();

// Forgets the cached "secrets.ini" so the next read sees a changed file or $MORVANE_HOME.
void reloadForTesting();

}  // namespace MorvaneSecrets

namespace MorvaneSecrets {
// The 10-character pass phrase of the local databases' page encryption; the main program and
// the desktop viewer of one installation must use the same.
QString databasePassPhrase();
}  // namespace MorvaneSecrets

namespace MorvaneSecrets {
// The separator and the suffix of the check value that asks the cloud service to switch the
// two-factor protection of a computer off: SHA256Hex(device GUID + separator + ID + suffix).
// Shared with the cloud service.
QString mfaDisableCheckSeparator();
QString mfaDisableCheckSuffix();
}  // namespace MorvaneSecrets

namespace MorvaneSecrets {
// The 17-character key of the "morvaneremote" command links; shared with the web console
// that produces them.
QString consoleCommandKey();
// The 17-character key of session invitations; the same in every installation and in the
// invitation inbox program.
QString invitationKey();
// The 21-character key of the rebranding resource; the same for the tool that writes it.
QString rebrandingKey();
}  // namespace MorvaneSecrets

namespace MorvaneSecrets {
// The 17-character constant mixed into the "control" digest of the gateway's join; the same in
// every installation and in the cloud service. It only tells our installations from other
// clients: anyone who reads the program can compute it, so it is no credential.
QString gatewayProofConstant();
}  // namespace MorvaneSecrets
