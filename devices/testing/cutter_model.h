// A cutter as the device side sees the command protocol: vendor set starts a
// command, status words announce the reply, vendor get fetches it. Shared by
// the USB emulator, the TCP peer and the simulator process. Thread-safe; each
// caller passes a client number so interleaved command sequences show up.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace devices_testing {

struct CutterLogEntry {
  int client;
  char kind;  // 'S' vendor set, 'G' vendor get, 'W' write, 'R' read, 'I' device id
  uint16_t code;
  uint32_t length;
  std::string data;
};

class CutterModel {
 public:
  // The 16-bit reply the multi-process tests expect for a command code.
  static int16_t SequenceReply(uint16_t code) { return static_cast<int16_t>(code * 7 - 30000); }

  // Switches (set before or between requests).
  struct Settings {
    bool bigEndian = false;
    std::string protocolAnswer;  // empty: 01 00 then the marker in the device's order
    uint32_t state = 3;          // status word 0
    int busyPolls = 0;           // status reads with the busy bit after each command
    int silentPolls = 0;         // status reads with a zero reply count after each command
    bool failureBit = false;     // status word 1 carries 0x10
    int shortBy = 0;             // 0x0003 replies this many bytes short
    int idPieceSize = 0;         // identification text read back in pieces of this size
    std::string deviceId = "MFG:Tarvel;CMD:KPL;MDL:TQ;";
    std::string identification = "Tarvel TQ-160";
    std::string rawReply;  // answer of get 0x0100
  };

  Settings& settings() { return settings_; }  // not locked: set while idle
  // Reply bytes (in the device's order) for a command code.
  void SetReply(uint16_t code, std::string bytes);
  void SetReply16(uint16_t code, int16_t value);
  void SetReply32(uint16_t code, const std::vector<int32_t>& values);

  // Device-side requests; false/negative means the request fails.
  bool VendorSet(int client, uint16_t code, const std::string& data);
  bool VendorGet(int client, uint16_t code, uint32_t length, std::string* out);
  uint32_t Write(int client, const std::string& data);
  std::string Read(int client, uint32_t capacity);
  std::string DeviceId(int client);

  std::vector<CutterLogEntry> Log();
  void ClearLog();
  std::string Received();  // all bytes written so far
  int Interleavings();     // commands that ran into another client's sequence

 private:
  std::string Word(uint32_t v) const;

  std::mutex mutex_;
  Settings settings_;
  std::map<uint16_t, std::string> replies_;
  std::vector<CutterLogEntry> log_;
  std::string received_;
  std::string pending_;  // reply of the last command
  int owner_ = -1;       // client whose command is in progress
  int busyLeft_ = 0, silentLeft_ = 0;
  std::string bulkIn_;  // identification text waiting to be read
  int interleavings_ = 0;
};

}  // namespace devices_testing
