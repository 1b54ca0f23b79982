/*
 * Stands in for the client above a peer and turns the callbacks into a list that a test can read
 * afterwards. Nearly every callback ends in add(), which appends one entry under a lock, and
 * received() hands out a copy of the list. Creating a connection is the exception that does real
 * work: it is recorded and then passed to the bound engine library, so the library must be bound
 * first. Peer lookups answer as if no peer were registered.
 */
#pragma once
// An IWebrtcClient that records what its peers report, for tests of the peer layer.

#include "engine/core/kovr_binding.h"
#include "engine/core/peer.h"

#include <mutex>
#include <vector>

class RecordingWebrtcClient : public IWebrtcClient {
 public:
  // One shape serves all callbacks, and a field that a callback doesn't use keeps its default.
  // Check op before reading the others, since their meaning depends on it.
  struct Call {
    QString op;
    QByteArray data{};
    QString text{};
    char listType = 0;
    int chunk = 0, chunkCount = 0, dataLength = 0;
    QString checksum{};
    // MAX is also a state that a peer can report, so it means "no state" only in entries other
    // than StatusChanged.
    TWebrtcState state = TWebrtcState::MAX;
  };
  std::mutex lock;
  std::vector<Call> calls;
  std::function<void(const TPeerRef&, TWebrtcState)> onStatus;

  // Returns a copy taken under the lock, so a test can go through it while further calls arrive.
  // It doesn't grow afterwards; ask again to see later calls.
  std::vector<Call> received() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  void add(Call c) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::move(c));
  }
  void bytes(const char* op, const QByteArray& d) { add(Call{op, d}); }

  void RemovePeer(const QString& id) override { add(Call{"RemovePeer", {}, id}); }
  void ReceiveData(const TPeerRef&, const QString& t) override { add(Call{"ReceiveData", {}, t}); }
  void ReceiveDataByte(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveDataByte", d); }
  void ReceiveFilesList(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveFilesList", d); }
  void ReceiveFilesListFOO(const TPeerRef&, char l, const QByteArray& d) override {
    Call c{"ReceiveFilesListFOO", d};
    c.listType = l;
    add(c);
  }
  void ReceiveFilesToDelete(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveFilesToDelete", d); }
  void ReceiveFilesDeleted(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveFilesDeleted", d); }
  void ReceiveFilesToSend(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveFilesToSend", d); }
  void ReceiveDesktopEvent(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveDesktopEvent", d); }
  void ReceiveClipboard(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveClipboard", d); }
  void ReceiveClipboardEX(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveClipboardEX", d); }
  void ReceiveClipboardHDROP(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveClipboardHDROP", d); }
  void ReceiveChatMessage(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveChatMessage", d); }
  void ReceiveCustomScreenIcon(const TPeerRef&, const QByteArray& d) override { bytes("ReceiveCustomScreenIcon", d); }
  // The entry is stored first and the lock is released before onStatus runs. A handler may
  // therefore call received() and finds this very change in it, whereas calling it under the lock
  // would deadlock.
  void StatusChanged(const TPeerRef& p, TWebrtcState s) override {
    Call c{"StatusChanged"};
    c.state = s;
    add(c);
    if (onStatus) onStatus(p, s);
  }
  void ReceiveFileToPrint(const TPeerRef&, const QString& id, int chunk, int count, int len,
                          const QString& checksum, const QByteArray& d) override {
    Call c{"ReceiveFileToPrint", d, id};
    c.chunk = chunk;
    c.chunkCount = count;
    c.dataLength = len;
    c.checksum = checksum;
    add(c);
  }
  void SdpCreated(const TPeerRef&, kovr_handle) override { add(Call{"SdpCreated"}); }
  void AddRemoteStream(const TPeerRef&, kovr_handle) override { add(Call{"AddRemoteStream"}); }
  void AttachLocalStream(kovr_handle) override { add(Call{"AttachLocalStream"}); }
  void IceCandidateCreated(const TPeerRef&, kovr_handle) override { add(Call{"IceCandidateCreated"}); }
  // This and DrawVideo leave no entry, so a test can't conclude from the list that they weren't
  // called.
  void SetRemoteFrameSize(int, int, QImage*) override {}
  void DrawVideo(bool, const TMRTCFrameRef&) override {}
  kovr_handle CreatePeerConnection(const PeerConnectionCallback* observer) override {
    add(Call{"CreatePeerConnection"});
    return KOVR().rtc_create_peerconnection(0, 0, observer);
  }
  void DoRenderFrame(bool, bool, int, const QString& id, int w, int h) override {
    Call c{"DoRenderFrame", {}, id};
    // The frame's width and height travel in the chunk fields, which otherwise belong to print
    // files.
    c.chunk = w;
    c.chunkCount = h;
    add(c);
  }
  // Leaves the caller's reference untouched and reports failure.
  bool GetPeer(const QString&, TPeerRef&) override { return false; }
  bool ContainPeer(const QString&) override { return false; }
  int32_t CountPeer() override { return 0; }
};
