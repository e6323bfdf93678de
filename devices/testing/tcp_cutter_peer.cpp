/*
 * Imitates a cutter behind two loopback ports. A control connection loops over frames: read,
 * record, check, let Answer turn the payload into a model call, then frame and send the result. A
 * data connection just collects bytes until it ends. The counters that arm busy and spoiled
 * replies are shared by all control connections.
 */
#include "devices/testing/tcp_cutter_peer.h"

#include <sys/socket.h>

#include "devices/channels/tcp_channel.h"

namespace devices_testing {

bool TcpCutterPeer::Start() {
  // If the second listen fails the first server keeps running until Stop or destruction.
  return control_.ListenLoopback(0, [this](int fd, int c) { ServeControl(fd, c); }) &&
         data_.ListenLoopback(0, [this](int fd, int) { ServeData(fd); });
}

void TcpCutterPeer::Stop() {
  control_.Stop();
  data_.Stop();
}

std::vector<std::string> TcpCutterPeer::Frames() {
  std::lock_guard<std::mutex> g(mutex_);
  return frames_;
}

std::vector<std::string> TcpCutterPeer::DataConnections() {
  std::lock_guard<std::mutex> g(mutex_);
  return data_received_;
}

std::string TcpCutterPeer::Answer(int client, const std::string& p) {
  // ServeControl drops empty payloads, so the first byte exists.
  uint8_t type = static_cast<uint8_t>(p[0]);
  if (type == 1) return std::string(1, '\x01') + model_.Read(client, 1019);
  if (type == 2) {
    model_.Write(client, p.substr(1));
    return std::string(1, '\x02');
  }
  if (type != 0 || p.size() < 4) return {};
  // Type and code are echoed, followed by a status byte. The code is high byte first: 00 10 2A
  // means 0x102A.
  std::string head = p.substr(0, 3);
  uint16_t code =
      static_cast<uint16_t>(static_cast<uint8_t>(p[1]) << 8 | static_cast<uint8_t>(p[2]));
  // Tested after the type, so types 1 and 2 neither see nor use up a busy reply.
  if (busy_ > 0) {
    --busy_;
    return head + '\x02';
  }
  if (p[3] == 0) return head + (model_.VendorSet(client, code, p.substr(4)) ? '\x00' : '\x03');
  // A get has exactly six bytes, the last two being the length: 01 00 asks for 256.
  if (p[3] == 1 && p.size() == 6) {
    uint32_t length =
        static_cast<uint32_t>(static_cast<uint8_t>(p[4]) << 8 | static_cast<uint8_t>(p[5]));
    std::string data;
    if (!model_.VendorGet(client, code, length, &data)) return head + '\x03';
    return head + '\x00' + data + std::string(static_cast<size_t>(extra_.load()), '\x55');
  }
  return head + '\x03';
}

void TcpCutterPeer::ServeControl(int fd, int client) {
  ++openControl_;
  for (;;) {
    uint8_t head[3];
    if (!SocketServer::ReadAll(fd, head, 3)) break;
    // The head 03 00 05 announces five payload bytes; six are read, the last being the checksum.
    size_t n = size_t(head[1]) << 8 | head[2];
    std::string rest(n + 1, '\0');
    if (!SocketServer::ReadAll(fd, rest.data(), rest.size())) break;
    std::string frame = std::string(reinterpret_cast<char*>(head), 3) + rest;
    {
      // Recorded before the check, so rejected frames show up too.
      std::lock_guard<std::mutex> g(mutex_);
      frames_.push_back(frame);
    }
    // Leaving the loop ends the handler, upon which the server closes the connection.
    if (head[0] != 0x03 || !devices::TcpFrameValid(frame) || n == 0) break;
    std::string reply = devices::TcpFrameOf(Answer(client, rest.substr(0, n)));
    if (badChecksum_ > 0) {
      --badChecksum_;
      reply.back() = static_cast<char>(reply.back() + 1);
    }
    if (!SocketServer::WriteAll(fd, reply.data(), reply.size())) break;
  }
  --openControl_;
}

void TcpCutterPeer::ServeData(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  // Stored as one entry at the end, so a connection that sent nothing adds an empty string.
  std::lock_guard<std::mutex> g(mutex_);
  data_received_.push_back(got);
}

}  // namespace devices_testing
