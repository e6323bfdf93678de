// The VL-12 controller interface as the device library calls it: an object
// whose virtual operations sit at fixed slots. Slots nobody calls here are
// placeholders that keep the used ones in place.
#pragma once

#include <cstdint>

#define VL12_SLOT(n) \
  virtual void Slot##n() {}
#define VL12_SLOTS10(tens)                                                                       \
  VL12_SLOT(tens##0)                                                                             \
  VL12_SLOT(tens##1)                                                                             \
  VL12_SLOT(tens##2)                                                                             \
  VL12_SLOT(tens##3) VL12_SLOT(tens##4) VL12_SLOT(tens##5) VL12_SLOT(tens##6) VL12_SLOT(tens##7) \
      VL12_SLOT(tens##8) VL12_SLOT(tens##9)

namespace vl12 {

class IVL12Controller {
 public:
  virtual bool Start() = 0;  // 0
  VL12_SLOT(1)
  VL12_SLOT(2)
  virtual bool Reconnect() = 0;  // 3
  virtual bool IsOpen() = 0;     // 4
  VL12_SLOT(5)
  VL12_SLOT(6)
  virtual void Release() = 0;                                       // 7
  virtual int ReadFirmwareVersion(char* buffer, int capacity) = 0;  // 8
  virtual int ReadIdentification(char* buffer, int capacity) = 0;   // 9
  virtual int Status() = 0;                                         // 10
  VL12_SLOT(11)
  VL12_SLOT(12)
  VL12_SLOT(13)
  VL12_SLOT(14)
  VL12_SLOT(15)
  VL12_SLOT(16)
  VL12_SLOT(17)
  VL12_SLOT(18)
  VL12_SLOT(19)
  VL12_SLOTS10(2)
  VL12_SLOTS10(3)
  VL12_SLOTS10(4)
  VL12_SLOTS10(5)
  VL12_SLOTS10(6)
  VL12_SLOTS10(7)
  virtual int MediaValue() = 0;  // 80
  VL12_SLOT(81)
  // size[0] = width, size[1] = height.
  virtual bool WorkSize(int32_t* size) = 0;  // 82

 protected:
  ~IVL12Controller() = default;
};

// Entry points of the two libraries, looked up by name.
using GetAPIVersionFn = const char* (*)();
using ControllerApiFn = IVL12Controller* (*)();
using ConverterOpenFn = uint8_t (*)(int media, int width, int height);
using ConverterCloseFn = void (*)();
using ConverterWriteFn = int (*)(const void* data, int count);
using ConverterReadFn = int (*)(void* buffer, int capacity);
using ConverterFlushFn = void (*)();
using ConverterIsFinishedFn = uint8_t (*)();

constexpr const char* kControllerVersion = "V141";
constexpr const char* kConverterFile = "libVL12Converter.so";
constexpr const char* kControllerFile = "libVL12Controller.so";

}  // namespace vl12

#undef VL12_SLOTS10
#undef VL12_SLOT
