// The tests' X selection client against itself on one display: what an owner gives and lists,
// what it refuses, who answers once another client took the selection, and what a requestor
// takes for the answer to its request.

#include <gtest/gtest.h>

#include "tests/support/wait_until.h"
#include "tests/support/x_selection_client.h"

namespace {

using testsupport::XSelectionClient;

constexpr int kLimitMs = 10000;

class XSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner.ok() && requestor.ok()) << "runs under scripts/xvfb-exec";
  }
  // The owner's event loop while the requestor waits.
  std::function<void()> ownerServes() {
    return [this] { owner.serve(); };
  }

  XSelectionClient owner;
  XSelectionClient requestor;
};

TEST_F(XSelection, OwnerGivesEachOfferedFormatAndListsThemUnderTargets) {
  const QByteArray uris = "file:///tmp/a%20b.txt\r\nfile:///tmp/c\r\n";
  const QByteArray text = "caf\xc3\xa9 \xe2\x82\xac";
  ASSERT_TRUE(owner.own({{QStringLiteral("text/uri-list"), uris}, {QStringLiteral("UTF8_STRING"), text}}));
  EXPECT_EQ(requestor.owner(), owner.window());

  EXPECT_EQ(requestor.targets(kLimitMs, ownerServes()),
            (QStringList{QStringLiteral("TARGETS"), QStringLiteral("text/uri-list"), QStringLiteral("UTF8_STRING")}));

  struct Case {
    const char* target;
    QByteArray data;
  };
  for (const Case& c : {Case{"text/uri-list", uris}, Case{"UTF8_STRING", text}}) {
    SCOPED_TRACE(c.target);
    const XSelectionClient::Answer a = requestor.request(QLatin1String(c.target), kLimitMs, ownerServes());
    ASSERT_TRUE(a.answered);
    EXPECT_FALSE(a.refused);
    EXPECT_EQ(a.type, QLatin1String(c.target));
    EXPECT_EQ(a.format, 8);
    EXPECT_EQ(a.data, c.data);
  }

  const XSelectionClient::Answer png = requestor.request(QStringLiteral("image/png"), kLimitMs, ownerServes());
  EXPECT_TRUE(png.answered && png.refused) << "a format it does not hold was given";
}

// More than one read of the property holds: nothing is cut off at a read's size.
TEST_F(XSelection, ALargeAnswerArrivesWhole) {
  QByteArray large(5 * 1024 * 1024 + 3, Qt::Uninitialized);
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = char((i * 7 + i / 4096) & 0xff);
  ASSERT_TRUE(owner.own({{QStringLiteral("application/octet-stream"), large}}));
  const XSelectionClient::Answer a = requestor.request(QStringLiteral("application/octet-stream"), kLimitMs, ownerServes());
  ASSERT_TRUE(a.answered && !a.refused);
  EXPECT_EQ(a.data.size(), large.size());
  EXPECT_TRUE(a.data == large);
}

TEST_F(XSelection, ASelectionNobodyHoldsIsRefusedByTheServer) {
  XSelectionClient unowned(QString(), QStringLiteral("MORVANE_TEST_NOBODYS_SELECTION"));
  ASSERT_TRUE(unowned.ok());
  EXPECT_EQ(unowned.owner(), 0ul);
  const XSelectionClient::Answer a = unowned.request(QStringLiteral("UTF8_STRING"), kLimitMs);
  EXPECT_TRUE(a.answered && a.refused);
  EXPECT_TRUE(unowned.targets(kLimitMs).isEmpty());
}

// Another client's copy takes the selection: the first knows it lost it, and a paste gets the
// new owner's data.
TEST_F(XSelection, AnotherCopyTakesTheSelectionAway) {
  ASSERT_TRUE(owner.own({{QStringLiteral("UTF8_STRING"), QByteArray("first")}}));
  XSelectionClient other;
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.own({{QStringLiteral("UTF8_STRING"), QByteArray("second")}}));
  EXPECT_TRUE(testsupport::waitUntil([&] { return !owner.owns(); })) << "the first owner was not told";
  EXPECT_TRUE(other.owns());
  const XSelectionClient::Answer a = requestor.request(QStringLiteral("UTF8_STRING"), kLimitMs, [&] {
    owner.serve();
    other.serve();
  });
  ASSERT_TRUE(a.answered && !a.refused);
  EXPECT_EQ(a.data, QByteArray("second"));
}

// A program that asks for its own selection is answered by itself while it waits: a client
// waiting for an answer keeps serving what it holds.
TEST_F(XSelection, AnOwnerThatWaitsKeepsAnsweringRequests) {
  ASSERT_TRUE(owner.own({{QStringLiteral("UTF8_STRING"), QByteArray("mine")}}));
  const XSelectionClient::Answer a = owner.request(QStringLiteral("UTF8_STRING"), kLimitMs);
  ASSERT_TRUE(a.answered && !a.refused);
  EXPECT_EQ(a.data, QByteArray("mine"));
}

// An owner that answers late answers a request the requestor already gave up on: that answer
// is not taken for the next request's, nor left to be taken for a later one.
TEST_F(XSelection, ALateAnswerIsNotTakenForAnotherRequest) {
  ASSERT_TRUE(owner.own({{QStringLiteral("text/uri-list"), QByteArray("file:///late\r\n")},
                         {QStringLiteral("UTF8_STRING"), QByteArray("wanted")}}));
  // The owner does not look at its queue: no answer can come.
  const XSelectionClient::Answer gaveUp = requestor.request(QStringLiteral("text/uri-list"), 100);
  EXPECT_FALSE(gaveUp.answered);

  // Now it answers both, the old request first.
  const XSelectionClient::Answer text = requestor.request(QStringLiteral("UTF8_STRING"), kLimitMs, ownerServes());
  ASSERT_TRUE(text.answered && !text.refused);
  EXPECT_EQ(text.type, QStringLiteral("UTF8_STRING"));
  EXPECT_EQ(text.data, QByteArray("wanted"));

  const XSelectionClient::Answer png = requestor.request(QStringLiteral("image/png"), kLimitMs, ownerServes());
  EXPECT_TRUE(png.answered && png.refused) << "an earlier answer was taken for this one: " << png.type.toStdString();
}

}  // namespace
