// The storage's reads on pooled connections beside its one writer: a deleted token is refused at
// once on every reading connection, a write of another process on the same file (the
// administration commands) is seen by the next read, reads running while writes go on never
// see the book go back, and the reads of one scope see one moment.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "cloudservice/cloud_auth.h"
#include "cloudservice/cloud_rest_api.h"
#include "cloudservice/cloud_storage.h"

namespace {

constexpr int kReaders = 8;

class StorageReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("cloud.db");
    QString error;
    ASSERT_TRUE(storage.Open(path, &error)) << error.toStdString();
    auto id = storage.AddAccount("op@example.com", CloudAuth::HashSecret("Account-Pass-1", 1000), "USER", "", "", &error);
    ASSERT_TRUE(id);
    account = *id;
  }

  // Runs `body(reader)` on kReaders threads at once and waits for them.
  template <typename Body>
  void onReaders(Body body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) threads.emplace_back([&body, i] { body(i); });
    for (std::thread& t : threads) t.join();
  }

  QTemporaryDir dir;
  QString path;
  TCloudStorage storage;
  TCloudServiceConfig config;
  qint64 account = 0;
};

TEST_F(StorageReaders, ADeletedTokenIsRefusedAtOnceOnEveryReadingConnection) {
  config.hashIterations = 1000;
  TCloudRestApi api(storage, config);
  const QString token = CloudAuth::RandomHex(32);
  const QString digest = CloudAuth::TokenDigest(token);
  ASSERT_TRUE(storage.PutToken(digest, TCloudToken{"access", account, QString(), 4102444800}));
  TRestRequest groups;
  groups.method = "GET";
  groups.path = "/api/groupslite";
  groups.headers.insert("authorization", "Bearer " + token.toLatin1());

  // Every thread holds a reading connection at the same moment, so the pool has several, each
  // with the token's statement prepared and used.
  std::atomic<int> accepted{0};
  std::atomic<int> waiting{kReaders};
  onReaders([&](int) {
    --waiting;
    while (waiting.load() > 0) std::this_thread::yield();
    for (int n = 0; n < 20; ++n)
      if (api.Handle(groups).status == 200) ++accepted;
  });
  EXPECT_EQ(accepted.load(), kReaders * 20);

  ASSERT_TRUE(storage.DeleteToken(digest));
  std::atomic<int> stillAccepted{0};
  onReaders([&](int) {
    for (int n = 0; n < 20; ++n) {
      if (api.Handle(groups).status != 401) ++stillAccepted;
      if (storage.AccountByToken(digest, "access", 0)) ++stillAccepted;
    }
  });
  EXPECT_EQ(stillAccepted.load(), 0);
}

TEST_F(StorageReaders, AWriteOfAnotherProcessIsSeenByTheNextRead) {
  // The reading connections are in use and have read the groups before.
  onReaders([&](int) { EXPECT_TRUE(storage.Groups(account).isEmpty()); });

  TCloudStorage admin;  // as the administration commands open the file beside the service
  QString error;
  ASSERT_TRUE(admin.Open(path, &error)) << error.toStdString();
  auto group = admin.AddGroup(account, "Office");
  ASSERT_TRUE(group);
  ASSERT_TRUE(admin.AddToBook(account, *group, "123456789", "Front desk", ""));
  ASSERT_TRUE(admin.PushToGateway("123456789", "{}", 4102444800));

  onReaders([&](int) {
    const QList<TCloudGroup> groups = storage.Groups(account);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].name, "Office");
    EXPECT_EQ(groups[0].numComputers, 1);
    EXPECT_TRUE(storage.IsInBook(account, "123456789"));
    EXPECT_EQ(storage.GatewayOutboxFor("123456789", 0).size(), 1);
  });
}

TEST_F(StorageReaders, ReadsBesideWritesNeverSeeTheBookGoBack) {
  auto group = storage.AddGroup(account, "Office");
  ASSERT_TRUE(group);
  constexpr int kEntries = 300;
  std::atomic<bool> writing{true};
  std::atomic<int> wrongAnswers{0};
  std::thread writer([&] {
    for (int i = 0; i < kEntries; ++i)
      if (!storage.AddToBook(account, *group, QString::number(100000000 + i), "pc", "")) ++wrongAnswers;
    writing = false;
  });
  // Each reader keeps what it saw last: a read on any connection of the pool sees at least that
  // much, and the count of a group always matches the entries of one and the same moment.
  onReaders([&](int) {
    int seen = 0;
    bool last = false;
    while (!last) {
      last = !writing.load();
      const QList<TCloudGroup> groups = storage.Groups(account);
      const auto found = storage.FindGroup(account, *group);
      const int entries = static_cast<int>(storage.BookEntries(account).size());
      if (groups.size() != 1 || !found) {
        ++wrongAnswers;
        break;
      }
      const int counted = groups[0].numComputers;
      if (counted < seen || found->numComputers < counted || entries < found->numComputers || entries > kEntries)
        ++wrongAnswers;
      seen = entries;
    }
    if (seen != kEntries) ++wrongAnswers;
  });
  writer.join();
  EXPECT_EQ(wrongAnswers.load(), 0);
  // A book entry for a group the account does not have is still refused.
  EXPECT_FALSE(storage.AddToBook(account, *group + 1000, "999999999", "pc", ""));
}

TEST_F(StorageReaders, ReadsInAScopeSeeOneMomentAndTheNextScopeSeesLaterWrites) {
  ASSERT_TRUE(storage.AddGroup(account, "Office"));
  {
    const TCloudStorage::ReadScope scope(storage);
    ASSERT_EQ(storage.Groups(account).size(), 1);
    // A write from another thread (as another request's worker makes it) commits meanwhile.
    std::thread([&] { EXPECT_TRUE(storage.AddGroup(account, "Lab")); }).join();
    EXPECT_EQ(storage.Groups(account).size(), 1);
    EXPECT_FALSE(storage.IsInBook(account, "123456789"));
  }
  EXPECT_EQ(storage.Groups(account).size(), 2);
  onReaders([&](int) {
    const TCloudStorage::ReadScope scope(storage);
    EXPECT_EQ(storage.Groups(account).size(), 2);
  });
}

}  // namespace
