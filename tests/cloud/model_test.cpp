// Shared records and the address-book model: the record methods, JSON to object, list ownership
// and the received-clipboard holder.

#include <gtest/gtest.h>

#include "cloud/address_book_model.h"
#include "cloud/custom_types.h"

namespace {

// Works on plain in-memory objects, with no server or application object, so the tests share no
// state and can run in any order. Records are filled with telling values, changed through one
// method and read back field by field. JSON text goes in through FromJsonText, whose result is
// used without a null check even for unreadable text. The lists are checked through the index Add
// returns and Get takes.
TEST(SharedRecords, SetErrorCodeFlagsOnlyNonEmptyCodes) {
  const std::vector<std::pair<QString, bool>> table = {{"", false}, {"HNOTF", true}, {" ", true}};
  for (const auto& [code, error] : table) {
    TNewConnectionParam p;
    // Starts from the opposite of the expected flag, so a SetErrorCode that left Error alone would
    // fail. The empty code must clear a true flag, and a single space counts as a code because
    // nothing is trimmed.
    p.Error = !error;
    p.SetErrorCode(code);
    EXPECT_EQ(p.Error, error) << code.toStdString();
    EXPECT_EQ(p.ErrorType, code);
  }
}

TEST(SharedRecords, OperatorResetKeepsTheTokenStart) {
  CT_TOperatorInfo op;
  op.sToken = "T";
  op.sOperatorRole = "ADMIN";
  op.iToken_expires = 3600;
  op.bOperatorIsAdmin = true;
  op.username = "u";
  const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
  op.dToken_start = start;
  op.Reset();
  EXPECT_TRUE(op.sToken.isEmpty());
  EXPECT_TRUE(op.sOperatorRole.isEmpty());
  EXPECT_TRUE(op.username.isEmpty());
  EXPECT_EQ(op.iToken_expires, 0);
  EXPECT_FALSE(op.bOperatorIsAdmin);
  // Reset spares this one field, whereas ResetRestApiInfo below also clears the start to an
  // invalid QDateTime.
  EXPECT_EQ(op.dToken_start, start);

  CT_TTokenRestApiInfo t{"T", 60, start};
  t.ResetRestApiInfo();
  EXPECT_TRUE(t.sToken.isEmpty());
  EXPECT_EQ(t.iToken_expires, 0);
  EXPECT_FALSE(t.dToken_start.isValid());
}

TEST(AddressBookModel, ComputerFromJsonMapsMembersToFields) {
  // The number 1, the string "2" and true all end in integer fields, as 1, 2 and 1. A null becomes
  // 0 or an empty string, and an unknown member is ignored.
  auto c = TComputer2_0::FromJsonText(
      R"({"id_remote":"123456789","name":"Box","is_protected":1,"status":"2","is_host_connected":true,
          "service_remote":null,"unknown_member":"x","mac_address":"aa-bb","password_remote":null})");
  EXPECT_EQ(c->Fid_remote, "123456789");
  EXPECT_EQ(c->Fname, "Box");
  EXPECT_EQ(c->Fis_protected, 1);
  EXPECT_EQ(c->Fstatus, 2);
  EXPECT_EQ(c->Fis_host_connected, 1);
  EXPECT_EQ(c->Fservice_remote, 0);
  EXPECT_EQ(c->Fmac_address, "aa-bb");
  EXPECT_TRUE(c->Fpassword_remote.isEmpty());
  EXPECT_TRUE(c->Fcountry.isEmpty());

  auto broken = TComputer2_0::FromJsonText("not json");
  EXPECT_TRUE(broken->Fid_remote.isEmpty());
}

TEST(AddressBookModel, GroupWithoutCountHasNoComputers) {
  auto g = TGroup2_0::FromJsonText(R"({"id_group":"4","name_group":"Office"})");
  EXPECT_EQ(g->Fid_group, "4");
  EXPECT_EQ(g->Fname_group, "Office");
  EXPECT_EQ(g->Fnum_computers, 0);
  EXPECT_EQ(TGroup2_0::FromJsonText(R"({"num_computers":12})")->Fnum_computers, 12);
}

TEST(AddressBookModel, ListsOwnAndIndexTheirRecords) {
  TClientsSameLanList lan;
  EXPECT_EQ(lan.Add({"1", "m1", "10.0.0.1"}), 0);
  EXPECT_EQ(lan.Add({"2", "m2", "10.0.0.2"}), 1);
  EXPECT_EQ(lan.Add({"3", "m3", "10.0.0.3"}), 2);
  EXPECT_EQ(lan.Get(1)->id_remote, "2");
  // Three records make 0 to 2 the valid indexes, so 3 is the first one past the end.
  EXPECT_EQ(lan.Get(3), nullptr);
  EXPECT_EQ(lan.Get(-1), nullptr);

  TMarketingMessagesList messages;
  TMarketingMessages m;
  m.id = "x";
  EXPECT_EQ(messages.Add(m), 0);
  EXPECT_EQ(messages.Get(0)->id, "x");
}

}  // namespace
