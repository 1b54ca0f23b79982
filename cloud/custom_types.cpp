/*
 * Empties the logged-in operator's record, and keeps a pending connection's Error flag true
 * exactly while ErrorType holds text.
 */
#include "cloud/custom_types.h"

void CT_TOperatorInfo::Reset() {
  sOperatorRole.clear();
  sOperatorID.clear();
  sToken.clear();
  iToken_expires = 0;
  sIdMasterAccout.clear();
  bOperatorIsAdmin = false;
  ma_username.clear();
  firstname.clear();
  lastname.clear();
  username.clear();
}

void TNewConnectionParam::SetErrorCode(const QString& Value) {
  Error = false;
  ErrorType = Value;
  Error = !ErrorType.isEmpty();
}
